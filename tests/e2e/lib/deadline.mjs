// Time bounds for waits that could otherwise never end: a test that waits forever must fail the
// run, not hang it.

// Gives what promise gives, or fails naming what once ms have passed.
export async function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Ends this test file's process with status 1 if it still runs after ms, so that the runner
// reports it as failed. Ending the process stops the browser (Playwright kills it on exit) and
// every `quorvel dev` still running (lib/dev.mjs stops those on exit).
export function endFileAfter(ms, file) {
  setTimeout(() => {
    console.error(`${file} still runs after ${ms / 1000} s: ending it`);
    process.exit(1);
  }, ms).unref();
}

// Closes each of the things given (anything with close(), or undefined), every one of them
// even when another fails or times out; then fails with the first failure.
export async function closeAll(...things) {
  const results = await Promise.allSettled(things.map((t) => t?.close()));
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) throw failed.reason;
}

// Child processes still running when this process ends get SIGTERM, so that a test file ended
// early (its deadline, an uncaught error) leaves no server behind.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGTERM');
});
export function stopOnExit(child) {
  running.add(child);
  child.on('exit', () => running.delete(child));
  return child;
}

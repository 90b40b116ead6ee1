// `quorvel dev` against hostile readers and apps: whatever runs, SIGTERM and
// Ctrl-C end the tool within a bound, "Stopping development server" is the
// last line it prints, and a reader's output is held within a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { appFolder, fixtureApp, startDev, until } from './lib/dev.mjs';

const STOPPED = /Stopping development server\n$/;
// Far above the second or two a stop takes, far below the hangs it replaces.
const STOP_BOUND_MS = 10000;

async function stopWithin(dev, signal) {
  const start = Date.now();
  const { status } = await dev.stop(signal);
  const took = Date.now() - start;
  assert.equal(status, 0);
  assert.ok(took < STOP_BOUND_MS, `stopped after ${took} ms`);
  assert.match(dev.stdout, STOPPED);
  assert.equal(dev.stdout.match(/Stopping development server/g).length, 1);
}

// Module code that runs only in the reader.
function readerDoes(code) {
  return `if sys.argv[1:2] == ["read"]:\n${code.replace(/^/gm, '    ')}\n`;
}

// A helper that outlives the reader and keeps its output open.
const HELPER = `import subprocess
subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
`;

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} while a reader hangs with a helper holding its output: the reader is killed, nothing of it is printed`, async () => {
    const extra = readerDoes(`${HELPER}open(os.path.join(_here, "reading"), "w").close()
import time
time.sleep(600)`);
    const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
    const dev = await startDev(dir);
    try {
      await until(() => fs.existsSync(path.join(dir, 'reading')), { what: 'the reader' });
    } finally {
      await stopWithin(dev, signal);
    }
    assert.doesNotMatch(dev.stdout, /error occurred|Waiting for changes/);
  });
}

test('a reader that leaves a helper holding its output is not waited for: the app starts', async () => {
  const dir = appFolder({ 'app.py': fixtureApp({ extra: readerDoes(HELPER) }) });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/Started app\.py:App\n/);
  } finally {
    await stopWithin(dev, 'SIGTERM');
  }
});

test('a reader that writes without end: the tool holds a bounded part of it and prints none after the stop', async () => {
  // The reader counts what it wrote, so that the test knows how much the tool took.
  const extra = readerDoes(`chunk = "x" * 65536
written = 0
while True:
    sys.stdout.write(chunk)
    written += len(chunk)
    if written % (64 << 20) == 0:
        with open(os.path.join(_here, "written.part"), "w") as f:
            f.write(str(written))
        os.replace(os.path.join(_here, "written.part"), os.path.join(_here, "written"))`);
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const dev = await startDev(dir);
  let rssKiB;
  try {
    const written = path.join(dir, 'written');
    await until(() => fs.existsSync(written) && Number(fs.readFileSync(written, 'utf8')) >= 1 << 30, {
      what: '1 GiB written by the reader',
      timeoutMs: 60000,
    });
    const status = fs.readFileSync(`/proc/${dev.child.pid}/status`, 'utf8');
    rssKiB = Number(status.match(/^VmRSS:\s+(\d+)/m)[1]);
  } finally {
    await stopWithin(dev, 'SIGTERM');
  }
  assert.ok(rssKiB < 256 * 1024, `resident ${rssKiB} KiB after the reader wrote 1 GiB`);
  assert.ok(dev.stdout.length < 1 << 20, `printed ${dev.stdout.length} bytes`);
});

test('an app that prints without end: nothing of it is relayed after the stop line', async () => {
  const extra = `if sys.argv[1:2] == ["run"]:
    while True:
        print("spam " * 40)
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/app\.py:App│spam/);
  } finally {
    await stopWithin(dev, 'SIGTERM');
  }
});

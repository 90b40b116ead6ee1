// `quorvel dev` against hostile readers and apps: whatever runs, SIGTERM and
// Ctrl-C end the tool within a bound, "Stopping development server" is the
// last line it prints, and a reader's output is held within a bound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { alive, appFolder, fixtureApp, request, startDev, until } from './lib/dev.mjs';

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

test('a reader that writes without end is stopped, helpers and all, once its output passes 64 MiB', async () => {
  const extra = readerDoes(`open(os.path.join(_here, "reader.pid"), "w").write(str(os.getpid()))
${HELPER}chunk = "x" * 65536
while True:
    sys.stdout.write(chunk)`);
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/An error occurred while reading the app definition of app\.py:App: output larger than 64 MiB\n/, {
      // Under AddressSanitizer the tool reads far slower, the more so beside
      // other tests on a small machine.
      timeoutMs: process.env.QV_SANITIZER ? 120000 : 30000,
    });
    await dev.waitFor(/Waiting for changes/);
    const reader = fs.readFileSync(path.join(dir, 'reader.pid'), 'utf8');
    await until(() => !alive(reader), { what: 'the reader to end' });
    const status = fs.readFileSync(`/proc/${dev.child.pid}/status`, 'utf8');
    const rssKiB = Number(status.match(/^VmRSS:\s+(\d+)/m)[1]);
    // AddressSanitizer's quarantine keeps up to 256 MiB of freed memory resident.
    const limitKiB = (process.env.QV_SANITIZER === 'address' ? 768 : 256) * 1024;
    assert.ok(rssKiB < limitKiB, `resident ${rssKiB} KiB after the reader wrote past its bound`);
  } finally {
    await stopWithin(dev, 'SIGTERM');
  }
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

test('a definition far over 64 KiB loads, and SIGTERM does not wait for a session query in flight', async () => {
  // 20,000 elements: some 1.4 MB of definition, and a session query that takes a while.
  const elements = `    box = qv.Container("Box", **{"t%d" % i: qv.Text("T%d" % i, default="x") for i in range(20000)})`;
  const dir = appFolder({ 'app.py': fixtureApp({ elements }) });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/Started app\.py:App\n/, { timeoutMs: 60000 });
    const query = '{ toolSession(id: "0") { id allElements { __typename id name label graphContext { parent { id } } } } }';
    request(dev.port, {
      method: 'POST',
      path: '/query',
      headers: { 'Content-Type': 'application/json', Host: `localhost:${dev.port}` },
      body: JSON.stringify({ query }),
    }).catch(() => {});
    await new Promise((r) => setTimeout(r, 1000));
  } finally {
    await stopWithin(dev, 'SIGTERM');
  }
});

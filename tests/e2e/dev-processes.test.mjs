// `quorvel dev` and the processes around it: a terminal that does not read,
// the app's helper processes, the signals that end it, the port it is given
// and running out of memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { stopOnExit, within } from './lib/deadline.mjs';
import { BIN, run, stripFeedback } from './lib/run.mjs';
import { PYTHON, alive, appFolder, fixtureApp, freePort, gql, startDev, until } from './lib/dev.mjs';

// Far above the second or two a stop takes, far below a hang.
const STOP_BOUND_MS = 10000;
// What a stop takes at most with a stream nobody reads: the app's grace
// and the terminal's half second, with room for a loaded machine.
const STOP_MS = 2000;

// Each of the tool's streams, left unread while something floods it: saves
// are still acted on, requests answered, and SIGTERM ends the tool.
const floods = {
  // The app prints some 8 MB, far more than the pipe and the tool's queue
  // hold, and says so once it is done.
  stdout: {
    args: [],
    extra: `if sys.argv[1:2] == ["run"]:
    for i in range(40000):
        print("line %d " % i + "x" * 200)
    open(os.path.join(_here, "printed.%d" % len(open(os.path.join(_here, "app.pid")).read().split())), "w").close()
`,
    flood: (dir) => until(() => fs.existsSync(path.join(dir, 'printed.1')), { what: 'the app to print its lines', timeoutMs: 30000 }),
    restarted: (dir) => until(() => fs.existsSync(path.join(dir, 'printed.2')), { what: 'the restarted app', timeoutMs: 30000 }),
  },
  // A client's mutations log a record for each event the session sends
  // (some 4 MB in all, its client ID long), logged by the server's threads.
  stderr: {
    args: ['--log-level', 'info'],
    extra: '',
    flood: async (dir, port) => {
      await until(() => fs.existsSync(path.join(dir, 'started.json')), { what: 'the app to start', timeoutMs: 30000 });
      const updates = Array.from({ length: 100 }, (_, i) => `u${i}: elementUpdate(toolSessionId: "0", clientId: $c, element: { elementID: "0", textValue: "v${i}" }) { id }`);
      const query = `mutation($c: ID!) { ${updates.join(' ')} }`;
      for (let i = 0; i < 40; ++i) {
        const answer = await within(gql({ port }, query, { c: 'c'.repeat(1000) }), 10000, `mutation ${i} to be answered`);
        assert.equal(answer.json?.data?.u99?.id, '0', answer.text.slice(0, 200));
      }
    },
    restarted: (dir) => until(() => fs.readFileSync(path.join(dir, 'app.pid'), 'utf8').split('\n').filter(Boolean).length === 2, { what: 'the restarted app', timeoutMs: 30000 }),
  },
};

for (const [stream, { args, extra, flood, restarted }] of Object.entries(floods)) {
  test(`${stream} nobody reads holds nothing: saves are acted on and SIGTERM ends the tool`, async () => {
    const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
    // A FIFO opened for reading and writing by the test, and never read.
    const fifo = path.join(dir, `${stream}.fifo`);
    execFileSync('mkfifo', [fifo]);
    const unread = fs.openSync(fifo, 'r+');
    const port = await freePort();
    const child = spawn(BIN, ['dev', 'app.py:App', '--python', PYTHON, '--port', String(port), ...args], {
      cwd: dir,
      stdio: ['ignore', stream === 'stdout' ? unread : 'ignore', stream === 'stderr' ? unread : 'pipe'],
    });
    stopOnExit(child);
    fs.closeSync(unread);
    const exited = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
    try {
      await flood(dir, port);
      // A save restarts the app: the tool's loop still runs.
      fs.appendFileSync(path.join(dir, 'app.py'), '\n# saved\n');
      await restarted(dir);
    } finally {
      const start = Date.now();
      child.kill('SIGTERM');
      const { status } = await within(exited, STOP_BOUND_MS, 'quorvel dev to end on SIGTERM').catch((e) => {
        child.kill('SIGKILL');
        throw e;
      });
      assert.equal(status, 0);
      assert.ok(Date.now() - start < STOP_MS, `the stop took ${Date.now() - start} ms`);
    }
  });
}

test("the app's helpers end with each restart and with the tool, and the tool's descriptors do not grow", async () => {
  const extra = `if sys.argv[1:2] == ["run"]:
    import subprocess
    helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
    with open(os.path.join(_here, "helpers.log"), "a") as f:
        f.write(str(helper.pid) + "\\n")
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const helpers = () =>
    fs.existsSync(path.join(dir, 'helpers.log')) ? fs.readFileSync(path.join(dir, 'helpers.log'), 'utf8').split('\n').filter(Boolean) : [];
  const fds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
  const dev = await startDev(dir);
  // Each app is counted once it is running against the API, its connection open.
  const running = (n) => until(() => helpers().length === n && (dev.stdout.match(/App is running/g) ?? []).length === n, { what: `app ${n} running`, timeoutMs: 15000 });
  const save = (n) => fs.appendFileSync(path.join(dir, 'app.py'), `\n# save ${n}\n`);
  let first;
  try {
    await running(1);
    save(2);
    await running(2);
    first = fds(dev.child.pid);
    for (let n = 3; n <= 5; ++n) {
      save(n);
      await running(n);
    }
    const all = helpers();
    await until(() => all.slice(0, -1).every((pid) => !alive(pid)), { what: 'the helpers of the killed apps to end' });
    assert.ok(alive(all.at(-1)), 'the running app keeps its helper');
    await until(() => fds(dev.child.pid) <= first, {
      what: `the tool's descriptors (${first} at the start) to come back`,
    });
  } finally {
    const { status } = await dev.stop('SIGTERM');
    assert.equal(status, 0);
  }
  await until(() => helpers().every((pid) => !alive(pid)), { what: 'every helper to end with the tool' });
});

// The tool's children that have ended and nobody reaped.
function zombieChildren(pid) {
  const zombies = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (state === 'Z' && Number(ppid) === pid) zombies.push(entry);
  }
  return zombies;
}

test('helpers that leave their group end with the reader, each restart and the tool, and none is left a zombie', async () => {
  // Each helper is in a session of its own (setsid) with a child of its own,
  // and tells both pids; the reader waits until its helper has.
  const extra = `import subprocess, time
_HELPER = """
import os, subprocess, sys, time
child = subprocess.Popen(["sleep", "120"])
with open(sys.argv[1] + ".part", "w") as f:
    f.write("%d %d\\\\n" % (os.getpid(), child.pid))
os.rename(sys.argv[1] + ".part", sys.argv[1])
time.sleep(120)
"""
def _leave_group(name):
    n = len([f for f in os.listdir(_here) if f.startswith(name + ".")])
    log = os.path.join(_here, "%s.%d" % (name, n + 1))
    subprocess.Popen([sys.executable, "-c", _HELPER, log], start_new_session=True)
    while not os.path.exists(log):
        time.sleep(0.01)
if sys.argv[1:2] == ["read"]:
    _leave_group("reader-helper")
if sys.argv[1:2] == ["run"]:
    _leave_group("app-helper")
    # An orphan of the app's that ends by itself: the tool adopts and reaps it.
    middle = os.fork()
    if middle == 0:
        if os.fork() == 0:
            os._exit(0)
        os._exit(0)
    os.waitpid(middle, 0)
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const helpers = (name, n) => fs.readFileSync(path.join(dir, `${name}.${n}`), 'utf8').split(/\s+/).filter(Boolean);
  const dev = await startDev(dir);
  const running = (n) => until(() => fs.existsSync(path.join(dir, `app-helper.${n}`)) && (dev.stdout.match(/App is running/g) ?? []).length === n, { what: `app ${n} running`, timeoutMs: 15000 });
  const gone = (pids, what) => until(() => pids.every((pid) => !alive(pid)), { what });
  try {
    await running(1);
    await gone(helpers('reader-helper', 1), "the first reader's helpers to end with it");
    assert.ok(helpers('app-helper', 1).every(alive), 'the running app keeps its helpers');
    fs.appendFileSync(path.join(dir, 'app.py'), '\n# saved\n');
    await running(2);
    await gone(helpers('app-helper', 1), "the first app's helpers to end with it");
    await gone(helpers('reader-helper', 2), "the second reader's helpers to end with it");
    await until(() => zombieChildren(dev.child.pid).length === 0, { what: 'no zombie left below the tool' });
  } finally {
    const { status } = await dev.stop('SIGTERM');
    assert.equal(status, 0);
  }
  await gone(helpers('app-helper', 2), "the last app's helpers to end with the tool");
});

test('SIGHUP ends the session as SIGTERM does: the stop line last, status 0', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir);
  await dev.waitFor(/Started app\.py:App\n/);
  const start = Date.now();
  const { status, signal } = await dev.stop('SIGHUP');
  assert.equal(signal, null);
  assert.equal(status, 0);
  assert.ok(Date.now() - start < STOP_BOUND_MS);
  assert.match(dev.stdout, /Stopping development server\n$/);
});

test('a port the server cannot be told to its app is refused before anything starts', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  for (const port of ['0', '00', '-1', '99999']) {
    const r = await run(['dev', 'app.py:App', '--python', PYTHON, '--port', port], { cwd: dir });
    assert.equal(r.status, 1, port);
    assert.equal(
      stripFeedback(r.stdout),
      `Starting app.py:App app at http://localhost:${port}\n` +
        `Could not start the development server: listen tcp: address 127.0.0.1:${port}: invalid port\n`,
    );
    assert.ok(!fs.existsSync(path.join(dir, 'app.pid')), `${port}: an app was started`);
  }
});

test('out of memory: a message that names what ran out, never a signal', { skip: process.env.QV_SANITIZER ? 'sanitizers reserve more address space than the limit' : false }, async () => {
  // 64 MB of small values: the reader's output, its copy and the values the
  // parse may build within its budget take more than the limit leaves (past
  // some 620 MB the parse would stop at its budget instead).
  const extra = `if sys.argv[1:2] == ["read"]:
    sys.stdout.write('{"app": [' + '0,' * 32000000 + '0]}')
    sys.stdout.flush()
    sys.exit(0)
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const port = await freePort();
  const child = spawn('prlimit', ['--as=450000000', BIN, 'dev', 'app.py:App', '--python', PYTHON, '--port', String(port)], {
    cwd: dir,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  stopOnExit(child);
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  // Where the parse fails and frees what it built the session carries on;
  // where freeing needs memory too the tool ends.
  let ended = false;
  exited.then(() => (ended = true));
  const carriedOn = until(() => ended || /reading the app definition of app\.py:App: out of memory\n/.test(stdout), {
    what: 'the out-of-memory message',
    timeoutMs: 120000,
  });
  const first = await Promise.race([exited, carriedOn.then(() => (ended ? exited : 'carried on'))]);
  if (first === 'carried on') {
    child.kill('SIGTERM');
    const { status } = await within(exited, STOP_BOUND_MS, 'quorvel dev to end on SIGTERM');
    assert.equal(status, 0);
    return;
  }
  assert.equal(first.signal, null, stderr);
  assert.equal(first.status, 1, stderr);
  assert.match(stderr, /^quorvel dev: out of memory in the worker that reads the app definition: the session ends\n$/m);
  assert.doesNotMatch(stderr, /bad_alloc|terminate called/);
  assert.ok(!fs.existsSync(path.join(dir, 'app.pid')), 'an app was started');
});

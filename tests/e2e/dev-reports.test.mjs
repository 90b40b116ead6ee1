// `quorvel dev` reporting failures: those of the fields it does not
// implement (the failure's text, an empty line, a stack) go through the log's
// queue, so that a standard error nobody reads holds no operation, and one
// operation reports each text once, within a few KiB; an app's error too
// long for the terminal's queue shows its start and end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { stopOnExit, within } from './lib/deadline.mjs';
import { BIN } from './lib/run.mjs';
import { PYTHON, appFolder, fixtureApp, freePort, gql, request, startDev, until } from './lib/dev.mjs';

// A query of n aliases of stub fields, each of which fails.
function stubs(n) {
  const fields = [];
  for (let i = 0; i < n; ++i) fields.push(i % 2 ? `p${i}: publicTools { __typename }` : `t${i}: tool(id: "x") { id }`);
  return `{ ${fields.join(' ')} }`;
}

// A GET of another site's page: it needs no preflight.
function crossSiteGet(port, query) {
  return request(port, {
    path: `/query?query=${encodeURIComponent(query)}`,
    headers: { Host: `localhost:${port}`, Origin: 'http://attacker.example' },
  });
}

// Starts `quorvel dev` in dir with standard output and error on the
// descriptors given; the test closes its own copies.
async function spawnDev(dir, stdout, stderr) {
  const port = await freePort();
  const child = spawn(BIN, ['dev', 'app.py:App', '--python', PYTHON, '--port', String(port)], {
    cwd: dir,
    stdio: ['ignore', stdout, stderr],
  });
  stopOnExit(child);
  for (const fd of [stdout, stderr]) if (typeof fd === 'number') fs.closeSync(fd);
  const exited = new Promise((resolve) => child.on('exit', (status) => resolve(status)));
  const stop = async () => {
    child.kill('SIGTERM');
    assert.equal(await within(exited, 10000, 'quorvel dev to end on SIGTERM'), 0);
  };
  return { port, stop };
}

test('a standard error nobody reads holds no operation: stub fields answer, and so does a probe', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  // A FIFO opened for reading and writing by the test, and never read.
  const fifo = path.join(dir, 'stderr.fifo');
  execFileSync('mkfifo', [fifo]);
  const { port, stop } = await spawnDev(dir, 'ignore', fs.openSync(fifo, 'r+'));
  try {
    await until(() => gql({ port }, '{ __typename }').then((r) => r.json?.data?.__typename === 'Query', () => false), {
      what: 'the server',
    });
    // Far more than the pipe holds if every field wrote a stack: 8 pages'
    // GETs of 2 KB, twice the server's operation threads.
    const query = stubs(80);
    assert.ok(query.length < 2500);
    const gets = Array.from({ length: 8 }, () => crossSiteGet(port, query));
    const answers = await within(Promise.all(gets), 10000, 'the stub fields to be answered');
    for (const a of answers) {
      const json = JSON.parse(a.text);
      assert.equal(json.errors.length, 80);
      assert.ok(json.errors.every((e) => e.message === 'internal system error'));
    }
    const probe = await within(gql({ port }, '{ __typename }'), 5000, 'a probe on another connection');
    assert.equal(probe.json.data.__typename, 'Query');
  } finally {
    await stop();
  }
});

test('one operation reports each failure text once, with a bounded stack', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/Started app\.py:App\n/);
    const before = dev.stderr.length;
    // Some 45 KB of aliases, as they travel.
    const answer = await within(crossSiteGet(dev.port, stubs(1000)), 10000, 'the GET');
    assert.equal(JSON.parse(answer.text).errors.length, 1000, answer.text.slice(0, 300));
    const tool = 'not implemented: Tool - tool\n\n';
    const publicTools = 'not implemented: PublicTools - publicTools\n\n';
    // Another operation's report comes after all of the first one's.
    await crossSiteGet(dev.port, '{ job(id: "x") { id } }');
    await until(() => dev.stderr.includes('not implemented: Job - job\n\n', before), { what: 'the second report' });
    const written = dev.stderr.slice(before, dev.stderr.indexOf('not implemented: Job - job', before));
    assert.equal(written.split(tool).length - 1, 1, written.slice(0, 2000));
    assert.equal(written.split(publicTools).length - 1, 1);
    // Each text is followed by an empty line and the lines of a stack.
    assert.match(written, /not implemented: Tool - tool\n\n(.+\n)+/);
    assert.ok(written.length < 20000, `one operation wrote ${written.length} bytes`);
  } finally {
    await dev.stop();
  }
});

test("an app's error longer than the terminal's queue shows its start and end, and why the rest is cut", async () => {
  // Some 2 MB of traceback, twice the queue, written to a file: a file
  // always keeps up, so nothing is dropped.
  const extra = `if sys.argv[1:2] == ["read"]:
    lines = ["Traceback (most recent call last):"] + ['  File "app.py", line %d, in f%d' % (i, i) for i in range(60000)] + ["RuntimeError: the end"]
    sys.stdout.write(json.dumps({"error": {"unknown": {"typename": "RuntimeError", "traceback": "\\n".join(lines)}}}))
    sys.exit(0)
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const file = path.join(dir, 'stdout.txt');
  const { stop } = await spawnDev(dir, fs.openSync(file, 'w'), 'ignore');
  let out;
  try {
    out = await until(() => {
      const text = fs.readFileSync(file, 'utf8');
      return /Waiting for changes/.test(text) && text;
    }, { what: 'the error and the wait', timeoutMs: 30000 });
  } finally {
    await stop();
  }
  assert.doesNotMatch(out, /dropped/);
  assert.match(out, /An unhandled exception of type 'RuntimeError' was raised loading 'app\.py'\n│Traceback \(most recent call last\):\n│  File "app\.py", line 0, in f0\n/);
  assert.match(out, /│  File "app\.py", line 59999, in f59999\n│RuntimeError: the end\n/);
  const cut = out.match(/\n\.\.\. (\d+) lines \((\d+) bytes\) left out: a message over 256 KiB shows only its start and end\n/);
  assert.ok(cut, out.slice(0, 500));
  assert.ok(Number(cut[1]) > 40000, cut[0]);
  assert.ok(out.length < 300 * 1024, `printed ${out.length} bytes`);
});

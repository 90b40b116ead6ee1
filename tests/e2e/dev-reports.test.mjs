// `quorvel dev` reporting the failures of fields it does not implement: each
// report (the failure's text, an empty line, a stack) goes through the log's
// queue, so that a standard error nobody reads holds no operation, and one
// operation reports each text once, within a few KiB.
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

test('a standard error nobody reads holds no operation: stub fields answer, and so does a probe', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  // A FIFO opened for reading and writing by the test, and never read.
  const fifo = path.join(dir, 'stderr.fifo');
  execFileSync('mkfifo', [fifo]);
  const unread = fs.openSync(fifo, 'r+');
  const port = await freePort();
  const child = spawn(BIN, ['dev', 'app.py:App', '--python', PYTHON, '--port', String(port)], {
    cwd: dir,
    stdio: ['ignore', 'ignore', unread],
  });
  stopOnExit(child);
  fs.closeSync(unread);
  const exited = new Promise((resolve) => child.on('exit', (status) => resolve(status)));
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
    child.kill('SIGTERM');
    assert.equal(await within(exited, 10000, 'quorvel dev to end on SIGTERM'), 0);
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

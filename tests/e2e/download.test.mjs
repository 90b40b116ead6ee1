// quorvel download against the fake platform: the sources streamed into the
// target folder, the question before an existing folder, hostile archives,
// broken and interrupted downloads, and every failure text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, watch } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import http from 'node:http';
import { join } from 'node:path';
import { run, stripFeedback } from './lib/run.mjs';
import { runOnPty } from './lib/pty.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import {
  errorMessage,
  manifest,
  opName,
  RESET,
  taskError,
  taskOK,
  taskStart,
  tarStream,
  tempDir,
  writeTree,
  YELLOW,
} from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

const TOKEN = 'token-of-the-test';
const env = { QUORVEL_ACCESS_TOKEN: TOKEN, QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
const download = async (args, cwd) => {
  const r = await run(['download', ...args], { cwd, env });
  return { ...r, out: stripFeedback(r.stdout) };
};

const SOURCES = [
  { name: 'app.py', data: 'print("downloaded")\n' },
  { name: 'pkg', type: '5', mode: 0o700 },
  { name: 'pkg/mod.py', data: 'x = 1\n', mode: 0o600 },
];

function scenario({ graphql = {}, entries = SOURCES, storage = {} } = {}) {
  return {
    graphql: {
      app: { data: { id: 'a1', defaultDeployment: { current: { appVersion: { id: 'v-9' } } } } },
      appVersionDownloadURL: { data: { url: '{{base}}/storage/download/src.tar' } },
      ...graphql,
    },
    storage: { files: { 'src.tar': { base64: tarStream(entries).toString('base64') } }, ...storage },
  };
}

const LOCATING = 'Locating app version for acme/my-app';

test('download into a new folder named by --app, streamed from storage without the token', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario(scenario());
  const r = await download(['--organization', 'acme', '--app', 'my-app'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, taskOK(LOCATING) + taskOK('Downloading app source into "my-app"'));
  assert.equal(r.stderr, '');
  assert.equal(readFileSync(join(cwd, 'my-app/app.py'), 'utf8'), 'print("downloaded")\n');
  assert.equal(readFileSync(join(cwd, 'my-app/pkg/mod.py'), 'utf8'), 'x = 1\n');
  assert.equal(statSync(join(cwd, 'my-app/pkg')).mode & 0o777, 0o755, "a folder entry's own bits are not used");

  const http = fake.requests().http;
  assert.deepEqual(http.map((h) => (h.kind === 'graphql' ? opName(h) : `${h.method} ${h.path}`)), [
    'App',
    'AppVersionDownloadURL',
    'GET /storage/download/src.tar',
  ]);
  assert.deepEqual(http[0].variables, { orgSlug: 'acme', appSlug: 'my-app' });
  assert.match(http[0].query, /defaultDeployment \{\s*current \{\s*appVersion \{\s*id/);
  assert.deepEqual(http[1].variables, { appVersionID: 'v-9' });
  assert.equal(http[0].headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(http[2].headers.authorization, undefined, 'the storage address gets no token');
});

test('download asks before writing into an existing folder; without an answer it writes nothing', async (t) => {
  const cwd = tempDir(t);
  writeTree(cwd, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), 'app.py': 'local\n' });
  for (const args of [[], [cwd]]) {
    fake.setScenario(scenario());
    const r = await download(args, cwd);
    assert.equal(r.status, 0, r.out);
    assert.ok(r.out.startsWith(taskOK(LOCATING)), r.out);
    assert.ok(r.out.endsWith(errorMessage('Download interrupted', '')), r.out);
    assert.doesNotMatch(r.out, /Downloading app source/);
    assert.equal(readFileSync(join(cwd, 'app.py'), 'utf8'), 'local\n');
    assert.equal(fake.requests().http.filter((h) => h.kind === 'storage').length, 0);
  }
});

test('download never writes outside the target folder', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario(
    scenario({
      entries: [
        { name: '/abs.txt', data: 'absolute names land inside\n' },
        { name: 'run.sh', data: '#!/bin/sh\n', mode: 0o6755 },
        { name: 'sticky', type: '5', mode: 0o1777 },
        { name: 'sl', type: '2', linkname: '/etc/passwd' },
        { name: 'hard', type: '1', linkname: '/etc/passwd' },
        { name: 'deep/../../evil.txt', data: 'must not be written\n' },
        { name: 'after.txt', data: 'not reached\n' },
      ],
    }),
  );
  const r = await download(['-o', 'acme', '-a', 'my-app'], cwd);
  assert.equal(r.status, 1, r.out);
  assert.ok(r.out.startsWith(taskOK(LOCATING) + taskError('Downloading app source into "my-app"')), r.out);
  assert.ok(
    r.out.endsWith(
      errorMessage('Error downloading app source', 'Details: tar entry "deep/../../evil.txt" lies outside the target folder "my-app"') +
        'Written whole and kept: 2 files and 2 folders.\n',
    ),
    r.out,
  );
  const target = join(cwd, 'my-app');
  assert.deepEqual(readdirSync(target).sort(), ['abs.txt', 'run.sh', 'sticky']);
  assert.equal(statSync(join(target, 'run.sh')).mode & 0o7000, 0, 'no set-user-ID, set-group-ID or sticky bit');
  assert.equal(statSync(join(target, 'sticky')).mode & 0o7000, 0);
  assert.deepEqual(readdirSync(cwd), ['my-app'], 'nothing beside the target');
});

test('download: failures of each step', async (t) => {
  const cases = [
    {
      name: 'an app without a default deployment',
      graphql: { app: { data: { id: 'a1', defaultDeployment: null } } },
      locating: false,
      error: errorMessage('Error occurred for app "acme/my-app"', 'Details: app is not deployed'),
    },
    {
      name: 'an unknown app',
      graphql: { app: { error: 'app not found' } },
      locating: false,
      error: errorMessage('App not found', 'The app "acme/my-app" cannot be found. Did you specify the correct organization and app slug?'),
    },
    {
      name: 'access denied for the download address',
      graphql: { appVersionDownloadURL: { error: 'access denied' } },
      locating: false,
      error: errorMessage(
        'Access denied.',
        'Hint: You may have specified an organization name instead of an organization slug.\n' +
          'Is the organization slug "acme" and the app slug "my-app" correct?',
      ),
    },
    {
      name: 'another failure of the download address',
      graphql: { appVersionDownloadURL: { http: { status: 502, body: 'bad gateway', contentType: 'text/plain' } } },
      locating: false,
      errorRe: /Error getting app download URL\x1b\[0m\n\x1b\[33mDetails: .*502 Bad Gateway/,
    },
    {
      name: 'storage answers 403',
      storage: { downloadStatus: 403 },
      error: errorMessage('Error downloading app source', 'Details: download failed'),
    },
    {
      name: 'storage answers 404',
      graphql: { appVersionDownloadURL: { data: { url: '{{base}}/storage/download/missing.tar' } } },
      error: errorMessage('Error downloading app source', 'Details: download failed'),
    },
    {
      name: 'a download address that is not http',
      graphql: { appVersionDownloadURL: { data: { url: 'file:///etc/passwd' } } },
      error: errorMessage('Error downloading app source', 'Details: refusing the download address "file:///etc/passwd": not http or https'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const cwd = tempDir(t);
      fake.setScenario(scenario({ graphql: c.graphql, storage: c.storage }));
      const r = await download(['-o', 'acme', '-a', 'my-app'], cwd);
      assert.equal(r.status, 1, r.out);
      const head =
        c.locating === false ? taskError(LOCATING) : taskOK(LOCATING) + taskError('Downloading app source into "my-app"');
      assert.ok(r.out.startsWith(head), r.out);
      if (c.error) assert.equal(r.out, head + c.error);
      if (c.errorRe) assert.match(r.out, c.errorRe);
      assert.deepEqual(readdirSync(cwd), [], 'nothing is written');
    });
  }
});

test('download: a connection cut in the middle keeps the files written whole, never a fragment', async (t) => {
  const cwd = tempDir(t);
  const big = 'x'.repeat(8192);
  fake.setScenario(scenario({ entries: [{ name: 'first.txt', data: 'one\n' }, { name: 'big.bin', data: big }], storage: { downloadCutAfter: 3000 } }));
  const r = await download(['-o', 'acme', '-a', 'my-app'], cwd);
  assert.equal(r.status, 1, r.out);
  assert.match(r.out, /Error downloading app source\x1b\[0m\n\x1b\[33mDetails: Get "http:\/\/127\.0\.0\.1:\d+\/storage\/download\/src\.tar": /);
  assert.ok(r.out.endsWith(`${RESET}Written whole and kept: 1 file and 1 folder; the partial "my-app/big.bin" was removed.\n`), r.out);
  assert.equal(readFileSync(join(cwd, 'my-app/first.txt'), 'utf8'), 'one\n');
  assert.deepEqual(readdirSync(join(cwd, 'my-app')), ['first.txt']);
});

test('download: an empty body or an archive without its end is a truncated download', async (t) => {
  const whole = tarStream(SOURCES);
  const cases = [
    { name: 'an empty 200 body', body: Buffer.alloc(0), why: 'the archive is empty', left: '', written: [] },
    {
      name: 'an archive cut at an entry boundary, with a matching length',
      body: whole.subarray(0, whole.length - 1024),
      why: 'the archive ends without its end blocks',
      left: 'Written whole and kept: 2 files and 2 folders.\n',
      written: ['my-app'],
    },
    {
      name: 'one end block of two',
      body: whole.subarray(0, whole.length - 512),
      why: 'the archive ends without its end blocks',
      left: 'Written whole and kept: 2 files and 2 folders.\n',
      written: ['my-app'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const cwd = tempDir(t);
      fake.setScenario(scenario({ storage: { files: { 'src.tar': { base64: c.body.toString('base64') } } } }));
      const r = await download(['-o', 'acme', '-a', 'my-app'], cwd);
      assert.equal(r.status, 1, r.out);
      assert.equal(
        r.out,
        taskOK(LOCATING) +
          taskError('Downloading app source into "my-app"') +
          errorMessage('Error downloading app source', `Details: truncated tar stream: ${c.why}`) +
          c.left,
      );
      assert.deepEqual(readdirSync(cwd), c.written);
      // What was written whole is the platform's whole version.
      if (c.written.length) assert.equal(readFileSync(join(cwd, 'my-app/pkg/mod.py'), 'utf8'), 'x = 1\n');
    });
  }
});

test('download: the app cannot be identified', async (t) => {
  const cwd = tempDir(t);
  const invalid = tempDir(t);
  writeTree(invalid, { 'quorvel.toml': manifest({ deploy: { org: 'Acme Inc', app: 'my-app' } }) });
  const cases = [
    {
      args: ['--app', 'my-app'],
      cwd,
      error: errorMessage(
        'Missing app slug.',
        'An app slug must be given as either a command flag, or in the "deploy" section of the app manifest.',
      ),
    },
    { args: [invalid], error: errorMessage('Invalid organization "Acme Inc".', 'Must contain only lower-case alphanumerical characters and dashes.') },
  ];
  for (const c of cases) {
    fake.setScenario(scenario());
    const r = await download(c.args, c.cwd);
    assert.equal(r.status, 1, r.out);
    assert.equal(r.out, c.error);
    assert.equal(fake.requests().http.length, 0);
  }
});

// Runs download on a terminal of its own and types `keys` at its question.
async function downloadOnTerminal(args, cwd, keys) {
  const r = await runOnPty(['download', ...args], { cwd, env, steps: [{ expect: 'Continue?' }, { send: keys }], timeout: 20 });
  assert.equal(r.failed, null, r.output);
  return { status: r.status, out: r.output };
}

test('download asks on the terminal before writing into an existing folder', async (t) => {
  const cases = [
    { name: 'yes writes the sources on top of the local files', keys: 'y\r', written: true },
    { name: 'no', keys: 'n\r', written: false },
    { name: 'Enter takes the default, no', keys: '\r', written: false },
    { name: 'an interrupt is no', keys: '\x03', written: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const cwd = tempDir(t);
      writeTree(cwd, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), 'app.py': 'local\n', 'mine.txt': 'kept\n' });
      fake.setScenario(scenario());
      const r = await downloadOnTerminal([], cwd, c.keys);
      assert.equal(r.status, 0, r.out);
      assert.ok(r.out.includes(`The directory ${JSON.stringify(cwd)} already exists, so downloading the app source may overwrite local files. Continue?`), r.out);
      assert.equal(readFileSync(join(cwd, 'app.py'), 'utf8'), c.written ? 'print("downloaded")\n' : 'local\n');
      assert.equal(readFileSync(join(cwd, 'mine.txt'), 'utf8'), 'kept\n');
      if (c.written) {
        assert.ok(r.out.includes('Downloading app source into ""'), r.out);
      } else {
        assert.ok(r.out.includes('Download interrupted'), r.out);
        assert.equal(fake.requests().http.filter((h) => h.kind === 'storage').length, 0);
      }
    });
  }

  await t.test('a link already in the target is not written through', async (t) => {
    const cwd = tempDir(t);
    const outside = tempDir(t, 'qv-outside-');
    const target = join(cwd, 'dest');
    mkdirSync(target);
    symlinkSync(outside, join(target, 'lnk'));
    fake.setScenario(scenario({ entries: [{ name: 'ok.txt', data: 'ok\n' }, { name: 'lnk/x.txt', data: 'through the link\n' }] }));
    const r = await downloadOnTerminal(['-o', 'acme', '-a', 'my-app', target], cwd, 'y\r');
    assert.equal(r.status, 1, r.out);
    assert.match(r.out, /Error downloading app source[\s\S]*Details: refusing to extract through the symbolic link /);
    assert.deepEqual(readdirSync(outside), []);
    assert.equal(readFileSync(join(target, 'ok.txt'), 'utf8'), 'ok\n');
  });
});

// A storage peer of the test's own on loopback: `respond(res)` answers each
// GET; it serves at most `limit` requests, and what it still holds is cut
// when the test ends.
async function storagePeer(t, respond, limit = 2) {
  let served = 0;
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    if (++served > limit) return res.writeHead(503, { 'Content-Length': 0 }).end();
    respond(res);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return `http://127.0.0.1:${server.address().port}/src.tar`;
}

// Resolves once the download has started a file under its temporary name in
// `dir`: the file's header and content are then being written. The watch
// ends with the test at the latest.
function whenWritingIn(t, dir) {
  return new Promise((resolve) => {
    const writing = () => readdirSync(dir).some((name) => name.startsWith('.quorvel-download-'));
    const watcher = watch(dir, () => {
      if (writing()) watcher.close(), resolve();
    });
    t.after(() => watcher.close());
    if (writing()) watcher.close(), resolve();
  });
}

// The user's folder with an app.py of their own, and an archive whose app.py
// is the platform's; `cut` ends 700 bytes into the archive's app.py.
function brokenDownloadSetup(t) {
  const cwd = tempDir(t);
  const mine = '# the user\'s own version\n'.repeat(376); // 9,400 bytes
  writeTree(cwd, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), 'app.py': mine });
  const archive = tarStream([
    { name: 'first.txt', data: 'whole\n' },
    { name: 'app.py', data: 'p'.repeat(1024 * 1024) },
  ]);
  return { cwd, mine, archive, cut: 512 * 3 + 700 };
}

function expectUserFilesKept(cwd, mine, out) {
  assert.equal(readFileSync(join(cwd, 'app.py'), 'utf8'), mine, 'the user\'s app.py is as it was');
  assert.equal(readFileSync(join(cwd, 'first.txt'), 'utf8'), 'whole\n');
  assert.deepEqual(readdirSync(cwd).sort(), ['app.py', 'first.txt', 'quorvel.toml'], 'no fragment or temporary file');
  assert.ok(out.includes('Written whole and kept: 1 file; "app.py" is as it was before the download.\r\n'), out);
}

test('download: a broken download after "Continue?" leaves the user\'s own file whole', async (t) => {
  // Each sends the archive up to 700 bytes into app.py; the last two end the
  // connection once the download is writing app.py.
  const cases = [
    {
      name: 'a Content-Length that ends inside app.py',
      short: true,
      details: 'Details: truncated tar stream: the archive ends inside an entry',
    },
    { name: 'a body shorter than its Content-Length', end: (socket) => socket.destroy(), details: 'Details: Get "' },
    { name: 'a reset', end: (socket) => socket.resetAndDestroy(), details: 'Details: Get "' },
  ];
  for (const c of cases) {
    await t.test(c.name, { timeout: 30000 }, async (t) => {
      const setup = brokenDownloadSetup(t);
      const url = await storagePeer(t, (res) => {
        const part = setup.archive.subarray(0, setup.cut);
        res.writeHead(200, { 'Content-Length': c.short ? part.length : setup.archive.length });
        if (c.short) return res.end(part);
        res.write(part);
        whenWritingIn(t, setup.cwd).then(() => c.end(res.socket));
      });
      fake.setScenario(scenario({ graphql: { appVersionDownloadURL: { data: { url } } } }));
      const r = await downloadOnTerminal([], setup.cwd, 'y\r');
      assert.equal(r.status, 1, r.out);
      assert.ok(r.out.includes(`Error downloading app source${RESET}\r\n${YELLOW}${c.details}`), r.out);
      expectUserFilesKept(setup.cwd, setup.mine, r.out);
    });
  }
});

test('download: Ctrl-C or SIGTERM while the storage peer holds the body leaves every file whole', async (t) => {
  const cases = [
    { name: 'Ctrl-C', stop: { send: '\x03' }, signal: 'SIGINT' },
    { name: 'SIGTERM', stop: { signal: 'SIGTERM' }, signal: 'SIGTERM' },
  ];
  for (const c of cases) {
    await t.test(c.name, { timeout: 30000 }, async (t) => {
      const setup = brokenDownloadSetup(t);
      // 64 KiB of app.py sent, the rest held for ever.
      const url = await storagePeer(t, (res) => {
        res.writeHead(200, { 'Content-Length': setup.archive.length });
        res.write(setup.archive.subarray(0, 512 * 3 + 64 * 1024));
      });
      fake.setScenario(scenario({ graphql: { appVersionDownloadURL: { data: { url } } } }));
      const fifo = join(tempDir(t, 'qv-fifo-'), 'go');
      execFileSync('mkfifo', [fifo]);
      const done = runOnPty(['download'], {
        cwd: setup.cwd,
        env,
        steps: [{ expect: 'Continue?' }, { send: 'y\r' }, { wait: fifo }, c.stop],
        timeout: 20,
      });
      const early = done.then((r) => assert.fail(`it ended before writing: ${r.output}`));
      await Promise.race([whenWritingIn(t, setup.cwd), early]);
      await writeFile(fifo, 'go');
      const r = await done;
      assert.equal(r.failed, null, r.output);
      assert.equal(r.signal, c.signal, 'it ends as the signal does');
      assert.ok(r.output.includes(`Error downloading app source${RESET}\r\n${YELLOW}Details: interrupted`), r.output);
      expectUserFilesKept(setup.cwd, setup.mine, r.output);
    });
  }
});

test('download: a break in a repeated name says the file is the earlier entry, not the user\'s', async (t) => {
  const setup = brokenDownloadSetup(t);
  const archive = tarStream([
    { name: 'app.py', data: 'first entry\n' },
    { name: 'app.py', data: 'p'.repeat(1024 * 1024) },
  ]);
  const url = await storagePeer(t, (res) => {
    const part = archive.subarray(0, 512 * 3 + 700);
    res.writeHead(200, { 'Content-Length': part.length });
    res.end(part);
  });
  fake.setScenario(scenario({ graphql: { appVersionDownloadURL: { data: { url } } } }));
  const r = await downloadOnTerminal([], setup.cwd, 'y\r');
  assert.equal(r.status, 1, r.out);
  assert.equal(readFileSync(join(setup.cwd, 'app.py'), 'utf8'), 'first entry\n');
  assert.ok(r.out.includes('Written whole and kept: 1 file; "app.py" keeps an earlier entry of its name, whole.\r\n'), r.out);
});

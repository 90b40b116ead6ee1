// The platform commands' HTTP requests against a stalled or hostile peer: a
// peer that never answers, a refusal with an enormous body, a reply of
// many strings, and replies in content encodings other than gzip.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import zlib from 'node:zlib';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import { startKeyring } from './lib/keyring.mjs';
import { deployScenario, manifest, tempDir, writeTree } from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

const env = { QUORVEL_ACCESS_TOKEN: 'tok', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
const APP = ['--organization', 'acme', '--app', 'my-app'];
const MiB = 1024 * 1024;

// A loopback peer that runs `onConnection(socket)` for each connection, and
// destroys what is left of them when closed.
async function peer(onConnection) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    onConnection(socket);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Takes what is sent and never answers.
const silent = (socket) => socket.resume();

// Answers every request with the head and body given, then closes.
const answering = (head, body) => (socket) => {
  let seen = '';
  socket.on('data', (d) => {
    seen += d.toString('latin1');
    if (!seen.includes('\r\n\r\n')) return;
    socket.end(Buffer.concat([Buffer.from(`${head}Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`), body]));
  });
};

// The silences' shipped bounds (a minute each) are tested at their value in
// virtual time (lib/http/silence_test.cpp); here the tool runs with them
// shortened through the override a test sets (QUORVEL_TEST_TIME_BOUND_MS),
// so that the run takes seconds.
const BOUND_MS = 2000;

test('a peer that never answers ends each command after its silence bound, naming it', async (t) => {
  const stall = await peer(silent);
  t.after(() => stall.close());
  const keyring = await startKeyring();
  t.after(() => keyring.stop());
  const dir = tempDir(t);
  writeTree(dir, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), 'app.py': 'print(1)\n' });
  // One scenario serves all at once: the GraphQL requests of `download` and
  // `deploy` are answered, and their storage addresses stall.
  fake.setScenario(deployScenario({
    graphql: {
      app: { data: { id: 'app-1', defaultDeployment: { current: { appVersion: { id: 'v-9' } } } } },
      appVersionDownloadURL: { data: { url: `${stall.url}/download` } },
      appVersionUploadURL: { data: { url: `${stall.url}/upload` } },
    },
  }));
  const shortened = { ...env, QUORVEL_TEST_TIME_BOUND_MS: String(BOUND_MS) };
  const atStall = { ...shortened, QUORVEL_GRAPHQL_HTTP_URL: `${stall.url}/query` };
  const cases = [
    ['token revoke', ['token', 'revoke', '--id', 't'], atStall, /no reply within 2 s of the request/],
    ['delete', ['delete', ...APP], atStall, /no reply within 2 s of the request/],
    ['download', ['download', ...APP], shortened, /no reply within 2 s of the request/],
    ['deploy', ['deploy', dir], shortened, /no reply within 2 s of the request/],
    // A proxy that never answers the tunnel's CONNECT to the identity provider.
    ['login', ['login'], { ...keyring.env, QUORVEL_TEST_TIME_BOUND_MS: String(BOUND_MS), QUORVEL_ACCESS_TOKEN: '', https_proxy: stall.url, HTTPS_PROXY: stall.url, no_proxy: '' },
      /Error getting device code[\s\S]*no connection within 2 s/],
  ];
  const results = await Promise.all(cases.map(([, args, caseEnv]) =>
    run(args, { env: caseEnv, cwd: tempDir(t), input: '\n', timeoutMs: 30000 })));
  results.forEach((r, i) => {
    const [name, , , reason] = cases[i];
    const out = stripFeedback(r.stdout);
    assert.equal(r.signal, null, `${name} still ran after 30 s`);
    assert.equal(r.status, 1, `${name}: ${out}`);
    assert.match(out, reason, name);
    assert.doesNotMatch(out, /Access your app at/, name);
  });
});

test('a refusal with 63 MiB of control bytes is quoted by its head, in bounded memory', async (t) => {
  const body = '\x07'.repeat(63 * MiB);
  fake.setScenario({ graphql: { appDelete: { http: { status: 500, body, contentType: 'text/plain', gzip: true } } } });
  const r = await run(['delete', ...APP], { env, cwd: tempDir(t), peakMemory: true, timeoutMs: 60000 });
  const out = stripFeedback(r.stdout);
  assert.equal(r.signal, null);
  assert.equal(r.status, 1, out.slice(0, 500));
  assert.ok(out.includes('\\a'.repeat(4096) + `"… (${63 * MiB} bytes)`), out.slice(0, 500));
  assert.ok(out.length < 64 * 1024, `${out.length} bytes printed`);
  assert.ok(r.peakBytes < 128 * MiB, `${r.peakBytes / MiB} MiB at the peak`);
});

test('a reply of many short strings is refused within its budget', async (t) => {
  const strings = `"${'s'.repeat(30)}",`.repeat(Math.floor(60 * MiB / 33));
  const body = `{"data":{"personalAccessTokenRevoke":{"__typename":"x","junk":[${strings}""]}}}`;
  fake.setScenario({ graphql: { personalAccessTokenRevoke: { http: { body } } } });
  const r = await run(['token', 'revoke', '--id', 't'], { env, cwd: tempDir(t), peakMemory: true, timeoutMs: 60000 });
  const out = stripFeedback(r.stdout);
  assert.equal(r.signal, null);
  assert.equal(r.status, 1, out);
  assert.match(out, /JSON value needs more memory than its size allows/);
  // The reply itself (60 MiB), values within 16 MiB + 2 bytes a byte, and
  // what any run of the tool takes.
  assert.ok(r.peakBytes < 60 * MiB + 16 * MiB + 120 * MiB + 32 * MiB, `${r.peakBytes / MiB} MiB at the peak`);
});

test('a reply in another content encoding than one layer of gzip fails', async (t) => {
  const reply = Buffer.from('{"data":{"appDelete":{"__typename":"AppDeleted"}}}');
  const cases = [
    ['deflate', 'deflate', zlib.deflateSync(reply)],
    ['gzip twice', 'gzip, gzip', zlib.gzipSync(zlib.gzipSync(reply))],
    ['brotli', 'br', zlib.brotliCompressSync(reply)],
  ];
  for (const [name, encoding, body] of cases) {
    const p = await peer(answering(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: ${encoding}\r\n`, body));
    const r = await run(['delete', ...APP], { env: { ...env, QUORVEL_GRAPHQL_HTTP_URL: `${p.url}/query` }, cwd: tempDir(t) });
    await p.close();
    const out = stripFeedback(r.stdout);
    assert.equal(r.status, 1, `${name}: ${out}`);
    assert.ok(out.includes(`the reply's content encoding "${encoding}" is not gzip`), `${name}: ${out}`);
    assert.doesNotMatch(out, /Deleted app/, name);
  }
  const gzip = await peer(answering('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n', zlib.gzipSync(reply)));
  t.after(() => gzip.close());
  const r = await run(['delete', ...APP], { env: { ...env, QUORVEL_GRAPHQL_HTTP_URL: `${gzip.url}/query` }, cwd: tempDir(t) });
  assert.equal(r.status, 0, r.stdout);
  assert.match(r.stdout, /Deleted app acme\/my-app/);
});

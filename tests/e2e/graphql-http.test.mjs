// The GraphQL library's HTTP transports over its test server: the
// graphql-http audit suite and the behaviour that the audits do not cover.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { serverAudits } from 'graphql-http';
import { startTestServer, post } from './lib/testserver.mjs';

let server;
before(async () => {
  server = await startTestServer();
});
after(async () => server.close());

// SHOULD audits the server does not pass, with the reason.
const SHOULD_EXCEPTIONS = {};

test('graphql-http audit: every MUST passes, every SHOULD passes or is listed', async () => {
  const failures = [];
  const audits = serverAudits({ url: server.url });
  assert.ok(audits.filter((a) => a.name.startsWith('MUST')).length >= 10);
  for (const audit of audits) {
    const result = await audit.fn();
    if (result.status === 'ok') continue;
    if (audit.name.startsWith('MAY')) continue;
    if (audit.name.startsWith('SHOULD') && SHOULD_EXCEPTIONS[audit.id]) continue;
    failures.push(`${audit.id} ${audit.name}: ${result.reason}`);
  }
  assert.deepEqual(failures, []);
});

test('OPTIONS, HEAD and unsupported methods', async () => {
  const options = await fetch(server.url, { method: 'OPTIONS' });
  assert.equal(options.status, 200);
  assert.equal(options.headers.get('allow'), 'OPTIONS, GET, POST');
  assert.equal((await fetch(server.url, { method: 'HEAD' })).status, 405);
  const put = await fetch(server.url, { method: 'PUT', body: '{}' });
  assert.equal(put.status, 400);
  assert.deepEqual(await put.json(), { errors: [{ message: 'transport not supported' }] });
  const text = await post(server.url, '{ hello }', { 'content-type': 'text/plain' });
  assert.equal(text.status, 400);
});

test('GET runs queries only', async () => {
  const q = new URL(server.url);
  q.searchParams.set('query', 'query($n: String) { hello(name: $n) }');
  q.searchParams.set('variables', JSON.stringify({ n: 'get' }));
  const ok = await fetch(q);
  assert.equal(ok.status, 200);
  assert.deepEqual(await ok.json(), { data: { hello: 'hello, get' } });

  const m = new URL(server.url);
  m.searchParams.set('query', 'mutation { add(a: 1, b: 1) }');
  const refused = await fetch(m);
  assert.equal(refused.status, 405);
  assert.deepEqual(await refused.json(), { errors: [{ message: 'GET requests only allow query operations' }] });
});

test('field errors, null propagation and the error order', async () => {
  const r = await post(server.url, {
    query: '{ a: fail(message: "first") items(count: 2) { index name } b: fail(message: "second") c: failNonNull(message: "third") }',
  });
  assert.equal(r.status, 200);
  // The non-null failNonNull makes the whole data null.
  assert.deepEqual(r.json, {
    errors: [
      { message: 'first', path: ['a'] },
      { message: 'second', path: ['b'] },
      { message: 'third', path: ['c'] },
    ],
    data: null,
  });
});

test('multipart uploads and their limit', async () => {
  const form = new FormData();
  form.append('operations', JSON.stringify({
    query: 'mutation($f: Upload!) { upload(file: $f) { name size content } }',
    variables: { f: null },
  }));
  form.append('map', JSON.stringify({ 0: ['variables.f'] }));
  form.append('0', new Blob(['hello file\n']), 'a.txt');
  const res = await fetch(server.url, { method: 'POST', body: form });
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { data: { upload: { name: 'a.txt', size: 11, content: 'hello file\n' } } });

  const big = new FormData();
  big.append('operations', JSON.stringify({ query: 'mutation($f: Upload!) { upload(file: $f) { size } }', variables: { f: null } }));
  big.append('map', JSON.stringify({ 0: ['variables.f'] }));
  big.append('0', new Blob([Buffer.alloc(1100 * 1024, 97)]), 'big.bin');
  const refused = await fetch(server.url, { method: 'POST', body: big });
  assert.equal(refused.status, 413);
});

test('automatic persisted queries', async () => {
  const query = '{ hello(name: "apq") }';
  const sha256Hash = createHash('sha256').update(query).digest('hex');
  const ext = { persistedQuery: { version: 1, sha256Hash } };
  const miss = await post(server.url, { extensions: ext });
  assert.equal(miss.json.errors[0].message, 'PersistedQueryNotFound');
  const wrong = await post(server.url, { query: '{ hello }', extensions: ext });
  assert.equal(wrong.json.errors[0].message, 'provided APQ hash does not match query');
  const full = await post(server.url, { query, extensions: ext });
  assert.deepEqual(full.json, { data: { hello: 'hello, apq' } });
  const hit = await post(server.url, { extensions: ext });
  assert.deepEqual(hit.json, { data: { hello: 'hello, apq' } });
});

test('request body cap', async () => {
  const r = await fetch(server.url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ query: '{ hello }', pad: 'x'.repeat(65 * 1024 * 1024) }),
  }).catch((e) => e);
  // Refused before the body is read whole: a 413 or a closed connection.
  if (r instanceof Error) return;
  assert.equal(r.status, 413);
});

test('the playground page', async () => {
  const res = await fetch(`http://127.0.0.1:${server.port}/playground`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /^text\/html; charset=UTF-8$/i);
  const html = await res.text();
  assert.match(html, /<title>GraphQL playground<\/title>/);
  assert.match(html, /"\/query"/);
});

// A short form of the attacks the GraphQL server must withstand, on loopback
// and bounded in count and time: stalled bodies, huge trailers, dense JSON,
// idle connections and many concurrent clients. The server must stay up,
// answer a normal client within a second, and stay under 1 GiB of memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startTestServer, post } from './lib/testserver.mjs';

const MEMORY_BOUND = 1 << 30;

function rss(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmHWM:\s+(\d+) kB/);
  return Number(m[1]) * 1024;
}

// Opens a raw connection, sends `head`, then up to `bytes` more in 1 MiB
// pieces, and leaves it open; closes it on the returned function.
function stall(port, head, bytes = 0) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  socket.write(head);
  const piece = Buffer.alloc(1 << 20, 'a');
  for (let sent = 0; sent < bytes; sent += piece.length) socket.write(piece);
  return () => socket.destroy();
}

async function timedHello(url) {
  const start = Date.now();
  const res = await post(url, { query: '{ hello }' });
  assert.equal(res.status, 200);
  assert.deepEqual(res.json, { data: { hello: 'hello, world' } });
  return Date.now() - start;
}

test('the server stays up, answers and stays bounded under hostile clients', async () => {
  const server = await startTestServer();
  const closers = [];
  try {
    // Dense variables within the body limit (before the stalled bodies
    // below take the budget of large bodies).
    const dense = `{"query":"{ hello }","variables":{"v":[${'1,'.repeat(4 << 20)}1]}}`;
    const refused = await Promise.all([0, 1, 2].map(() => post(server.url, dense)));
    for (const r of refused) assert.equal(r.status, 413);
    // Bodies that stop short of their length, past the buffered total.
    for (let i = 0; i < 8; i++) {
      closers.push(stall(server.port,
        'POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
        `Content-Length: ${60 << 20}\r\n\r\n`, 40 << 20));
    }
    // A trailer field too large to hold, then one that never ends.
    const chunked = 'POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
      'Transfer-Encoding: chunked\r\n\r\n12\r\n{"query":"{ hello }"}\r\n0\r\n';
    closers.push(stall(server.port, chunked + 'X: ' + 'a'.repeat(70000) + '\r\n\r\n'));
    closers.push(stall(server.port, chunked + 'X: ', 16 << 20));
    // Idle connections.
    for (let i = 0; i < 100; i++) closers.push(stall(server.port, 'GET /query HTTP/1.1\r\n'));
    // Many normal clients at once.
    const many = await Promise.all(Array.from({ length: 200 }, () => timedHello(server.url)));
    assert.equal(many.length, 200);
    const single = await timedHello(server.url);
    assert.ok(single < 1000, `a normal request took ${single} ms`);
    const peak = rss(server.pid);
    assert.ok(peak < MEMORY_BOUND, `peak memory ${peak} bytes`);
    console.log(`load: peak ${(peak / (1 << 20)).toFixed(0)} MiB, hello ${single} ms, ` +
      `200 concurrent: max ${Math.max(...many)} ms`);
  } finally {
    for (const close of closers) close();
    await server.close();
  }
  assert.equal(server.stderr().includes('terminate called'), false);
});

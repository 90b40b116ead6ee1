// A short form of the attacks the GraphQL server must withstand, on loopback
// and bounded in count and time: stalled bodies, huge trailers, dense JSON,
// idle connections and many concurrent clients. The server must stay up,
// answer a normal client within a second, and stay under 1 GiB of memory
// (2 GiB in the long form).
// QV_LOAD_LONG=1 runs the longer form (more clients, bigger bodies, waves of
// attacks for 30 s) whose figures the README gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { startTestServer, post } from './lib/testserver.mjs';

const LONG = process.env.QV_LOAD_LONG === '1';
// Each dense body may take 8 MiB + 8 bytes per byte of its text before it is
// refused: three of 30 MiB at once add some 850 MiB to the long form's peak.
const MEMORY_BOUND = (LONG ? 2 : 1) * 2 ** 30;
const FORM = LONG
  ? { stalled: 16, stalledBytes: 60 << 20, trailers: 8, idle: 400, concurrent: 500, denseItems: 15 << 20, seconds: 30 }
  : { stalled: 8, stalledBytes: 40 << 20, trailers: 1, idle: 100, concurrent: 200, denseItems: 4 << 20, seconds: 0 };

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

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

test('the server stays up, answers and stays bounded under hostile clients', { timeout: LONG ? 300_000 : 120_000 }, async () => {
  const server = await startTestServer();
  const closers = [];
  const quiet = [];
  const during = [];
  let attacking = true;
  let normal = Promise.resolve();
  try {
    // The normal client's answer times with no attack, the peer of those during it.
    for (let i = 0; i < 200; i++) quiet.push(await timedHello(server.url));
    quiet.sort((a, b) => a - b);
    // A normal client asks all along; its answer times are those during the attack.
    normal = (async () => {
      while (attacking) {
        during.push(await timedHello(server.url));
        await new Promise((r) => setTimeout(r, 5));
      }
    })();
    const deadline = Date.now() + FORM.seconds * 1000;
    let many = [];
    do {
      // Dense variables within the body limit (before the stalled bodies
      // below take the budget of large bodies).
      const dense = `{"query":"{ hello }","variables":{"v":[${'1,'.repeat(FORM.denseItems)}1]}}`;
      const refused = await Promise.all([0, 1, 2].map(() => post(server.url, dense)));
      for (const r of refused) assert.equal(r.status, 413);
      // Bodies that stop short of their length, past the buffered total.
      for (let i = 0; i < FORM.stalled; i++) {
        closers.push(stall(server.port,
          'POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
          `Content-Length: ${64 << 20}\r\n\r\n`, FORM.stalledBytes));
      }
      // Trailer fields too large to hold, and trailers that never end.
      const chunked = 'POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
        'Transfer-Encoding: chunked\r\n\r\n12\r\n{"query":"{ hello }"}\r\n0\r\n';
      for (let i = 0; i < FORM.trailers; i++) {
        closers.push(stall(server.port, chunked + 'X: ' + 'a'.repeat(70000) + '\r\n\r\n'));
        closers.push(stall(server.port, chunked + 'X: ', 16 << 20));
      }
      // Idle connections.
      for (let i = 0; i < FORM.idle; i++) closers.push(stall(server.port, 'GET /query HTTP/1.1\r\n'));
      // Many normal clients at once.
      many = await Promise.all(Array.from({ length: FORM.concurrent }, () => timedHello(server.url)));
      assert.equal(many.length, FORM.concurrent);
      // The next wave comes from new connections.
      for (const close of closers.splice(0)) close();
    } while (Date.now() < deadline);
    attacking = false;
    await normal;
    const single = await timedHello(server.url);
    assert.ok(single < 1000, `a normal request took ${single} ms`);
    const peak = rss(server.pid);
    assert.ok(peak < MEMORY_BOUND, `peak memory ${peak} bytes`);
    during.sort((a, b) => a - b);
    console.log(`load${LONG ? ' (long)' : ''}: peak ${(peak / (1 << 20)).toFixed(0)} MiB, ` +
      `normal client during the attack p50 ${percentile(during, 50)} ms, ` +
      `p99 ${percentile(during, 99)} ms (${during.length} requests; without an attack ` +
      `p50 ${percentile(quiet, 50)} ms, p99 ${percentile(quiet, 99)} ms), after ${single} ms, ` +
      `${FORM.concurrent} concurrent: max ${Math.max(...many)} ms`);
  } finally {
    attacking = false;
    await normal.catch(() => {});
    for (const close of closers) close();
    await server.close();
  }
  assert.equal(server.stderr().includes('terminate called'), false);
});

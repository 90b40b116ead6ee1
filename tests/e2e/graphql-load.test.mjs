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
import WebSocket from 'ws';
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

function vm(pid, field) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`));
  return Number(m[1]);
}

function open(url, protocol) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, protocol);
    ws.on('open', () => resolve(ws));
    ws.on('error', reject);
  });
}

function next(ws) {
  return new Promise((resolve) => ws.once('message', (m) => resolve(JSON.parse(m))));
}

// The three failures a hostile client on loopback once found: an id reused
// over and over hung an I/O thread; what clients that do not read were sent
// was held without a total; a subscriber that stopped reading was never dropped.
test('reused ids, clients that do not read and stalled subscribers are bounded and dropped', { timeout: 120_000 }, async () => {
  const server = await startTestServer(['--broadcast']);
  const closers = [];
  try {
    // One id subscribed and completed 1,500 times on each subprotocol, on one connection each.
    const modern = await open(server.wsUrl, 'graphql-transport-ws');
    modern.send(JSON.stringify({ type: 'connection_init' }));
    assert.equal((await next(modern)).type, 'connection_ack');
    const old = await open(server.wsUrl, 'graphql-ws');
    old.send(JSON.stringify({ type: 'connection_init' }));
    assert.equal((await next(old)).type, 'connection_ack');
    const waiting = { query: 'subscription { count(to: 5, everyMs: 600000) }' };
    for (let i = 0; i < 1500; i++) {
      modern.send(JSON.stringify({ id: 'same', type: 'subscribe', payload: waiting }));
      modern.send(JSON.stringify({ id: 'same', type: 'complete' }));
      old.send(JSON.stringify({ id: 'same', type: 'start', payload: waiting }));
      old.send(JSON.stringify({ id: 'same', type: 'stop' }));
    }
    modern.send(JSON.stringify({ id: 'c', type: 'subscribe', payload: { query: 'subscription { count(to: 2, everyMs: 1) }' } }));
    const got = [];
    await new Promise((resolve) => modern.on('message', (m) => {
      const msg = JSON.parse(m);
      if (msg.id === 'c') got.push(msg.type);
      if (msg.type === 'complete' && msg.id === 'c') resolve();
    }));
    assert.deepEqual(got, ['next', 'next', 'complete']);
    // Waiting subscriptions hold no thread (counted once the server has
    // started all of its threads and served the above).
    const threads = vm(server.pid, 'Threads');
    const many = await open(server.wsUrl, 'graphql-transport-ws');
    many.send(JSON.stringify({ type: 'connection_init' }));
    await next(many);
    for (let i = 0; i < 1000; i++) many.send(JSON.stringify({ id: `w${i}`, type: 'subscribe', payload: waiting }));
    many.send(JSON.stringify({ type: 'ping' }));
    assert.equal((await next(many)).type, 'pong');
    assert.equal(vm(server.pid, 'Threads'), threads);
    for (const ws of [modern, old, many]) ws.close();

    // 24 HTTP clients that ask for a 16 MiB answer and stop reading once it
    // has begun (or been refused).
    const big = JSON.stringify({ query: '{ items(count: 500000) { index name } }' });
    await Promise.all(Array.from({ length: 24 }, () => new Promise((resolve) => {
      const socket = net.connect(server.port, '127.0.0.1');
      socket.on('error', () => {});
      socket.once('data', () => { socket.pause(); resolve(); });
      socket.write('POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n' +
        `Content-Length: ${big.length}\r\n\r\n${big}`);
      closers.push(() => socket.destroy());
    })));
    // 40 subscribers that stop reading while values of 256 KiB are published.
    const deaf = [];
    for (let i = 0; i < 40; i++) {
      const ws = await open(server.wsUrl, 'graphql-transport-ws');
      ws.on('error', () => {});
      ws.send(JSON.stringify({ type: 'connection_init' }));
      await next(ws);
      ws.send(JSON.stringify({ id: 'm', type: 'subscribe', payload: { query: 'subscription { messages }' } }));
      deaf.push(ws);
    }
    await new Promise((r) => setTimeout(r, 200));
    // What the HTTP clients hold stays within the total. (The peak is set
    // by computing their answers, several at once, before they are held.)
    const held = vm(server.pid, 'VmRSS') * 1024;
    assert.ok(held < 2 ** 30, `resident ${held} bytes`);
    for (const ws of deaf) ws._socket.pause();
    const value = 'v'.repeat(1 << 18);
    let reached = deaf.length;
    for (let i = 0; i < 2000 && reached > 0; i++) {
      const r = await post(server.url, { query: 'mutation($t: String!) { publish(text: $t) }', variables: { t: value } });
      reached = r.json.data.publish;
    }
    // Every stalled subscriber was dropped.
    assert.equal(reached, 0);
    const peak = rss(server.pid);
    assert.ok(await timedHello(server.url) < 1000);
    for (const ws of deaf) ws.terminate();
    for (const close of closers.splice(0)) close();
    // What they held goes back to the system once they have left.
    let resident = Infinity;
    for (let i = 0; i < 100 && resident > 256 * 1024; i++) {
      await new Promise((r) => setTimeout(r, 50));
      resident = vm(server.pid, 'VmRSS');
    }
    assert.ok(resident <= 256 * 1024, `${resident} kB still resident`);
    console.log(`held: resident with the HTTP clients ${(held / (1 << 20)).toFixed(0)} MiB, peak ` +
      `${(peak / (1 << 20)).toFixed(0)} MiB, resident after they left ${(resident / 1024).toFixed(0)} MiB`);
  } finally {
    for (const close of closers) close();
    await server.close();
  }
  assert.equal(server.stderr().includes('terminate called'), false);
});

// The GraphQL library's WebSocket transport against the real clients of both
// subprotocols: graphql-ws ("graphql-transport-ws") and
// subscriptions-transport-ws (the older "graphql-ws").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { createClient } from 'graphql-ws';
import { SubscriptionClient } from 'subscriptions-transport-ws';
import { startTestServer } from './lib/testserver.mjs';

let server;
before(async () => {
  server = await startTestServer(['--keep-alive-ms', '200', '--broadcast']);
});
after(async () => server.close());

// Runs one operation on a graphql-ws client; gives every result and how it ended.
function collect(client, payload, { stopAfter } = {}) {
  return new Promise((resolve) => {
    const results = [];
    let dispose;
    dispose = client.subscribe(payload, {
      next: (r) => {
        results.push(r);
        if (stopAfter && results.length === stopAfter) {
          dispose();
          resolve({ results: results.slice(), end: 'stopped' });
        }
      },
      error: (err) => resolve({ results, end: 'error', err }),
      complete: () => resolve({ results, end: 'complete' }),
    });
  });
}

test('graphql-transport-ws: query, mutation, subscription and errors', async () => {
  const client = createClient({ url: server.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
  try {
    const q = await collect(client, { query: '{ hello(name: "ws") }' });
    assert.deepEqual(q, { results: [{ data: { hello: 'hello, ws' } }], end: 'complete' });

    const m = await collect(client, {
      query: 'mutation($a: Int!) { add(a: $a, b: 2) }',
      variables: { a: 40 },
    });
    assert.deepEqual(m.results, [{ data: { add: 42 } }]);

    const s = await collect(client, { query: 'subscription { count(to: 4, everyMs: 5) }' });
    assert.equal(s.end, 'complete');
    assert.deepEqual(s.results.map((r) => r.data.count), [1, 2, 3, 4]);

    const f = await collect(client, { query: '{ fail(message: "no luck") hello }' });
    assert.deepEqual(f.results, [
      { errors: [{ message: 'no luck', path: ['fail'] }], data: { fail: null, hello: 'hello, world' } },
    ]);

    const invalid = await collect(client, { query: '{ nope }' });
    assert.equal(invalid.end, 'error');
    assert.ok(Array.isArray(invalid.err) && invalid.err.length === 1, String(invalid.err));
    assert.match(invalid.err[0].message, /nope/);

    // Two subscriptions at once, one stopped by the client early.
    const [long, short] = await Promise.all([
      collect(client, { query: 'subscription { count(to: 100000, everyMs: 2) }' }, { stopAfter: 3 }),
      collect(client, { query: 'subscription { count(to: 2, everyMs: 1) }' }),
    ]);
    assert.deepEqual(long.results.map((r) => r.data.count), [1, 2, 3]);
    assert.deepEqual(short.results.map((r) => r.data.count), [1, 2]);
  } finally {
    await client.dispose();
  }
});

test('graphql-transport-ws: events pushed by a mutation reach every subscriber', async () => {
  const client = createClient({ url: server.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
  try {
    const got = [[], []];
    const disposers = got.map((list) => client.subscribe(
      { query: 'subscription { messages }' },
      { next: (r) => list.push(r.data.messages), error: (e) => list.push(e), complete: () => {} },
    ));
    // Until both subscriptions are registered.
    let count = 0;
    while (count < 2) {
      count = (await collect(client, { query: 'mutation { publish(text: "warm") }' })).results[0].data.publish;
    }
    for (const text of ['one', 'two']) await collect(client, { query: `mutation { publish(text: "${text}") }` });
    while (got.some((list) => list.filter((m) => m !== 'warm').length < 2)) await new Promise((r) => setTimeout(r, 10));
    for (const list of got) assert.deepEqual(list.filter((m) => m !== 'warm'), ['one', 'two']);
    disposers[0]();
    // The stopped subscription leaves the broadcaster.
    let left;
    for (let i = 0; i < 200 && left !== 1; i++) {
      left = (await collect(client, { query: 'mutation { publish(text: "after") }' })).results[0].data.publish;
    }
    assert.equal(left, 1);
    disposers[1]();
  } finally {
    await client.dispose();
  }
});

// A raw socket, for what the clients hide: close codes, keep-alive, pongs.
function rawSocket(protocol) {
  const ws = new WebSocket(server.wsUrl, protocol);
  const messages = [];
  const waiters = [];
  ws.on('message', (d) => {
    messages.push(JSON.parse(d.toString()));
    for (const w of waiters.splice(0)) w();
  });
  const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: reason.toString() })));
  return {
    ws,
    messages,
    closed,
    opened: new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); }),
    send: (m) => ws.send(typeof m === 'string' ? m : JSON.stringify(m)),
    async until(pred) {
      while (!pred(messages)) await new Promise((r) => waiters.push(r));
      return messages;
    },
  };
}

test('graphql-transport-ws: protocol rules close the socket with their codes', async () => {
  const cases = [
    { name: 'subscribe before init', msgs: [{ id: '1', type: 'subscribe', payload: { query: '{ hello }' } }], code: 4401 },
    { name: 'second init', msgs: [{ type: 'connection_init' }, { type: 'connection_init' }], code: 4429 },
    { name: 'invalid message', msgs: [{ type: 'connection_init' }, 'not json'], code: 4400 },
    {
      name: 'duplicate id',
      msgs: [
        { type: 'connection_init' },
        { id: 'a', type: 'subscribe', payload: { query: 'subscription { count(to: 1000, everyMs: 50) }' } },
        { id: 'a', type: 'subscribe', payload: { query: 'subscription { count(to: 1000, everyMs: 50) }' } },
      ],
      code: 4409,
      reason: 'Subscriber for a already exists',
    },
  ];
  for (const c of cases) {
    const s = rawSocket('graphql-transport-ws');
    await s.opened;
    assert.equal(s.ws.protocol, 'graphql-transport-ws');
    for (const m of c.msgs) s.send(m);
    const closed = await s.closed;
    assert.equal(closed.code, c.code, c.name);
    if (c.reason) assert.equal(closed.reason, c.reason);
  }

  const s = rawSocket('graphql-transport-ws');
  await s.opened;
  s.send({ type: 'connection_init' });
  s.send({ type: 'ping' });
  await s.until((m) => m.length >= 2);
  assert.deepEqual(s.messages, [{ type: 'connection_ack' }, { type: 'pong' }]);
  // No keep-alive messages on this subprotocol.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(s.messages.length, 2);
  // The client's complete ends the stream: the server handles messages in
  // order, so once the pong that follows the complete is back, no event of
  // the stream may come.
  s.send({ id: 's', type: 'subscribe', payload: { query: 'subscription { count(to: 1000000, everyMs: 5) }' } });
  await s.until((m) => m.some((x) => x.type === 'next'));
  s.send({ id: 's', type: 'complete' });
  s.send({ type: 'ping' });
  await s.until((m) => m.filter((x) => x.type === 'pong').length === 2);
  const seen = s.messages.length;
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(s.messages.length, seen);
  assert.ok(!s.messages.some((x) => x.type === 'complete'), 'no complete for a client-ended stream');
  s.ws.close();
});

test('graphql-ws (older protocol): subscriptions-transport-ws client', async () => {
  const client = new SubscriptionClient(server.wsUrl, { reconnect: false }, WebSocket);
  const run = (request, stopAfter) =>
    new Promise((resolve) => {
      const results = [];
      const sub = client.request(request).subscribe({
        next: (r) => {
          results.push(r);
          if (stopAfter && results.length === stopAfter) {
            sub.unsubscribe();
            resolve({ results, end: 'stopped' });
          }
        },
        error: (err) => resolve({ results, end: 'error', err }),
        complete: () => resolve({ results, end: 'complete' }),
      });
    });
  try {
    assert.deepEqual(await run({ query: '{ hello }' }), {
      results: [{ data: { hello: 'hello, world' } }],
      end: 'complete',
    });
    const m = await run({ query: 'mutation { add(a: 1, b: 2) }' });
    assert.deepEqual(m.results, [{ data: { add: 3 } }]);
    const s = await run({ query: 'subscription($to: Int!) { count(to: $to, everyMs: 5) }', variables: { to: 3 } });
    assert.equal(s.end, 'complete');
    assert.deepEqual(s.results.map((r) => r.data.count), [1, 2, 3]);
    const stopped = await run({ query: 'subscription { count(to: 100000, everyMs: 2) }' }, 2);
    assert.deepEqual(stopped.results.map((r) => r.data.count), [1, 2]);
    const failed = await run({ query: '{ failNonNull(message: "down") }' });
    assert.deepEqual(failed.results, [{ errors: [{ message: 'down', path: ['failNonNull'] }], data: null }]);
    const invalid = await run({ query: 'subscription { count }' });
    assert.equal(invalid.end, 'error');
    // The client hands the first error of the list to the observer.
    assert.match(invalid.err.message, /count/);
  } finally {
    client.close();
  }
});

test('graphql-ws (older protocol): keep-alive after the ack and then on every interval', async () => {
  for (const protocol of ['graphql-ws', undefined]) {
    const s = rawSocket(protocol);
    await s.opened;
    assert.equal(s.ws.protocol, protocol ?? '');
    s.send({ type: 'connection_init', payload: {} });
    await s.until((m) => m.filter((x) => x.type === 'ka').length >= 3);
    assert.deepEqual(s.messages.slice(0, 2), [{ type: 'connection_ack' }, { type: 'ka' }]);
    s.send({ id: '7', type: 'start', payload: { query: 'subscription { count(to: 1000000, everyMs: 20) }' } });
    await s.until((m) => m.some((x) => x.type === 'data'));
    s.send({ id: '7', type: 'stop' });
    await s.until((m) => m.some((x) => x.type === 'complete' && x.id === '7'));
    s.send({ type: 'connection_terminate' });
    await s.closed;
  }
});

test('WebSocket upgrades from another origin are refused with 403', async () => {
  const refused = new WebSocket(server.wsUrl, 'graphql-transport-ws', { origin: 'http://evil.example' });
  const status = await new Promise((resolve) => {
    refused.on('unexpected-response', (req, res) => resolve(res.statusCode));
    refused.on('open', () => resolve('open'));
  });
  assert.equal(status, 403);
  for (const origin of [`http://127.0.0.1:${server.port}`, `HTTP://127.0.0.1:${server.port}`]) {
    const ok = new WebSocket(server.wsUrl, 'graphql-transport-ws', { origin });
    await new Promise((resolve, reject) => { ok.on('open', resolve); ok.on('error', reject); });
    ok.close();
  }
});

test('subscriptions on a timer stream, and one waiting does not keep SIGTERM from ending the server', async () => {
  const own = await startTestServer();
  let connections = 0;
  const client = createClient({
    url: own.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0, lazy: false, onNonLazyError: () => {},
    on: { connected: () => connections++ },
  });
  try {
    const counted = await collect(client, { query: 'subscription { count(to: 3, everyMs: 1) }' });
    assert.deepEqual(counted.results.map((r) => r.data.count), [1, 2, 3]);
    // A subscription waiting for its next event does not keep SIGTERM from ending the server.
    await new Promise((resolve) => client.subscribe(
      { query: 'subscription { count(to: 100000, everyMs: 20) }' },
      { next: resolve, error: () => {}, complete: () => {} },
    ));
    assert.equal(connections, 1);
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'still running'); });
    assert.equal(await Promise.race([own.close().then(() => 'exited'), late]), 'exited');
    clearTimeout(timer);
  } finally {
    await client.dispose();
    await own.close();
  }
  assert.equal(own.stderr().includes('terminate called'), false);
});

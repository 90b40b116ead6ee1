// The development server of `quorvel dev` through real clients: its routes,
// the host, origin and cross-origin rules, the session's operations over
// HTTP and over both WebSocket subprotocols, the stub roots and persisted
// queries. The app is the stand-in package's, run by the machine's python3.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { createClient } from 'graphql-ws';
import { SubscriptionClient } from 'subscriptions-transport-ws';
import { ROOT, appFolder, fixtureApp, gql, request, startDev, until } from './lib/dev.mjs';

let dev;
let host;
before(async () => {
  dev = await startDev(appFolder({ 'app.py': fixtureApp() }), { args: ['--log-level', 'info'] });
  host = `localhost:${dev.port}`;
  await dev.waitFor(/App is running on session 0/);
});
after(async () => {
  const { status } = await dev.stop();
  assert.equal(status, 0);
});

const EVENTS = `subscription($c: ID!) { toolSessionEvent(toolSessionId: "0", clientId: $c) {
  __typename
  ... on ToolSessionElementUpdated { element { id name ... on TextField { value } ... on HTMLElement { html } } }
  ... on ToolSessionActionTriggered { element { id name value } } } }`;

test('the two log lines name the port as typed', () => {
  assert.match(dev.stderr, new RegExp(`msg="Query GraphQL API at http://localhost:${dev.port}/query"`));
  assert.match(dev.stderr, new RegExp(`msg="Connect to http://localhost:${dev.port}/playground for GraphQL playground"`));
});

test('the route table', async () => {
  const index = fs.readFileSync(path.join(ROOT, 'web/index.html'), 'utf8');
  for (const p of ['/', '/some/page', '/query/', '/favicon.ico']) {
    const r = await request(dev.port, { path: p, headers: { Host: host } });
    assert.equal(r.status, 200, p);
    assert.equal(r.headers['content-type'], 'text/html', p);
    assert.equal(r.text, index, p);
  }
  const head = await request(dev.port, { method: 'HEAD', path: '/', headers: { Host: host } });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], String(Buffer.byteLength(index)));
  assert.equal(head.text, '');
  const svg = await request(dev.port, { path: '/vite.svg', headers: { Host: host } });
  assert.equal(svg.status, 404);
  assert.equal(svg.text, '404 page not found\n');
  const missing = await request(dev.port, { path: '/assets/none.js', headers: { Host: host } });
  assert.equal(missing.status, 404);
  const scripts = fs.readdirSync(path.join(ROOT, 'web/assets')).filter((f) => f.endsWith('.js'));
  assert.ok(scripts.length > 0, 'the page has a script');
  const js = await request(dev.port, { path: `/assets/${scripts[0]}`, headers: { Host: host } });
  assert.equal(js.status, 200);
  assert.match(js.headers['content-type'], /^text\/javascript/);
  assert.equal(js.text, fs.readFileSync(path.join(ROOT, 'web/assets', scripts[0]), 'utf8'));

  const playground = await request(dev.port, { path: '/playground', headers: { Host: host } });
  assert.equal(playground.status, 200);
  assert.equal(playground.headers['content-type'], 'text/html; charset=UTF-8');
  assert.match(playground.text, /GraphQL playground/);

  const options = await request(dev.port, { method: 'OPTIONS', path: '/query', headers: { Host: host } });
  assert.equal(options.status, 200);
  assert.equal(options.headers.allow, 'OPTIONS, GET, POST');
  const headQuery = await request(dev.port, { method: 'HEAD', path: '/query', headers: { Host: host } });
  assert.equal(headQuery.status, 405);
  const put = await request(dev.port, { method: 'PUT', path: '/query', headers: { Host: host }, body: '{}' });
  assert.equal(put.status, 400);
  assert.match(put.text, /transport not supported/);
});

test('only requests that name this server are answered', async () => {
  for (const h of [host, `127.0.0.1:${dev.port}`, `[::1]:${dev.port}`, `LOCALHOST:${dev.port}`]) {
    const r = await request(dev.port, { path: '/', headers: { Host: h } });
    assert.equal(r.status, 200, h);
  }
  for (const h of [`evil.example:${dev.port}`, 'localhost', `localhost:${dev.port + 1}`, '']) {
    const r = await request(dev.port, { path: '/query?query=%7B__typename%7D', headers: { Host: h } });
    assert.equal(r.status, 403, h);
  }
  // Over IPv6 too, when the machine has it.
  const v6 = await request(dev.port, { host: '::1', path: '/', headers: { Host: `[::1]:${dev.port}` } }).catch(() => null);
  if (v6) assert.equal(v6.status, 200);
});

test('a post from another origin is refused before it runs; the own origin and none are served', async () => {
  const mutation = 'mutation { elementUpdate(toolSessionId: "0", clientId: "x", element: { elementID: "0", textValue: "from elsewhere" }) { id } }';
  const evil = await gql(dev, mutation, {}, { Origin: 'http://evil.example' });
  assert.equal(evil.status, 403);
  const form = await request(dev.port, {
    method: 'POST', path: '/query',
    headers: { Host: host, Origin: 'http://evil.example', 'Content-Type': 'text/plain' },
    body: JSON.stringify({ query: mutation }),
  });
  assert.equal(form.status, 403);
  const s = await gql(dev, '{ toolSession(id: "0") { allElements { ... on TextField { value } } } }');
  assert.notEqual(s.json.data.toolSession.allElements[0].value, 'from elsewhere');

  const own = await gql(dev, '{ __typename }', {}, { Origin: `http://localhost:${dev.port}` });
  assert.equal(own.status, 200);
  assert.equal(own.headers['access-control-allow-origin'], `http://localhost:${dev.port}`);
  assert.equal(own.headers['access-control-allow-credentials'], 'true');
  const none = await gql(dev, '{ __typename }');
  assert.equal(none.status, 200);
  assert.equal(none.headers['access-control-allow-origin'], undefined);
});

test('preflights: the own origin is granted the headers it asks for, another none', async () => {
  const ask = (origin) => request(dev.port, {
    method: 'OPTIONS', path: '/query',
    headers: {
      Host: host, Origin: origin, 'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'content-type, x-custom',
    },
  });
  const own = await ask(`http://127.0.0.1:${dev.port}`);
  assert.equal(own.status, 204);
  assert.equal(own.headers['access-control-allow-origin'], `http://127.0.0.1:${dev.port}`);
  assert.equal(own.headers['access-control-allow-methods'], 'POST');
  assert.equal(own.headers['access-control-allow-headers'], 'content-type, x-custom');
  assert.equal(own.headers['access-control-allow-credentials'], 'true');
  const other = await ask('http://evil.example');
  assert.equal(other.status, 204);
  assert.equal(other.headers['access-control-allow-origin'], undefined);
  assert.equal(other.headers['access-control-allow-headers'], undefined);
});

test('the session over HTTP GET, POST and multipart; id errors', async () => {
  const q = '{ toolSession(id: "5") { id title isActive clientID allElements { __typename id name label graphContext { parent { id } affectedBy { id } affects { id } } } } }';
  const get = await request(dev.port, { path: `/query?query=${encodeURIComponent(q)}`, headers: { Host: host } });
  const a = JSON.parse(get.text).data.toolSession;
  const b = (await gql(dev, q)).json.data.toolSession;
  assert.equal(a.id, '0');
  assert.equal(a.title, 'Fixture');
  assert.equal(a.isActive, true);
  assert.match(a.clientID, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.notEqual(a.clientID, b.clientID);
  assert.deepEqual(a.allElements.map((e) => `${e.__typename}:${e.name}:${e.graphContext.parent?.id ?? '-'}`), [
    'TextField:text:-', 'NumberField:number:-', 'Container:box:-', 'HTMLElement:page:-',
    'Button:press:-', 'SliderElement:level:2',
  ]);
  assert.deepEqual(a.allElements[0].graphContext.affects, []);

  const boundary = 'xyz';
  const multipart = [
    `--${boundary}`, 'Content-Disposition: form-data; name="operations"', '',
    JSON.stringify({ query: '{ toolSession(id: "0") { id } }', variables: {} }),
    `--${boundary}`, 'Content-Disposition: form-data; name="map"', '', '{}', `--${boundary}--`, '',
  ].join('\r\n');
  const mp = await request(dev.port, {
    method: 'POST', path: '/query', body: multipart,
    headers: { Host: host, 'Content-Type': `multipart/form-data; boundary=${boundary}` },
  });
  assert.deepEqual(JSON.parse(mp.text), { data: { toolSession: { id: '0' } } });

  for (const id of ['x', '-1', '18446744073709551616']) {
    const r = await gql(dev, `{ toolSession(id: "${id}") { id } }`);
    assert.equal(r.json.data, null);
    assert.match(r.json.errors[0].message, new RegExp(`"${id}".*(invalid syntax|out of range)`));
  }
  const bad = await gql(dev, 'mutation { elementTrigger(toolSessionId: "0", clientId: "c", actionElementId: "0") { id } }');
  assert.equal(bad.json.data, null);
  assert.ok(bad.json.errors[0].message.length > 0);
});

test('stub roots answer "internal system error" and write their text to stderr; directive fields their directive', async () => {
  const cases = [
    ['{ jobs { id } }', 'jobs', 'not implemented: Jobs - jobs'],
    ['{ publicTools { name } }', 'publicTools', 'not implemented: PublicTools - publicTools'],
    ['{ job(id: "1") { id } }', 'job', 'not implemented: Job - job'],
    ['mutation { toolSessionCreate { id } }', 'toolSessionCreate', 'not implemented: ToolSessionCreate - toolSessionCreate'],
    ['mutation { jobStop(id: "1") { message } }', 'jobStop', 'not implemented: JobStop - jobStop'],
  ];
  for (const [query, field, text] of cases) {
    const r = await gql(dev, query);
    assert.deepEqual(r.json.errors, [{ message: 'internal system error', path: [field] }], query);
    await until(() => dev.stderr.includes(text), { what: text });
  }
  const me = await gql(dev, '{ me { fullName } }');
  assert.deepEqual(me.json.errors, [{ message: 'directive hasRole is not implemented', path: ['me'] }]);
});

test('graphql-transport-ws: another client\'s update and a trigger reach the subscriber, and the app answers the trigger', async () => {
  const watcher = createClient({ url: dev.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
  const events = [];
  let done;
  const completed = new Promise((r) => (done = r));
  const dispose = watcher.subscribe(
    { query: EVENTS, variables: { c: 'watcher' } },
    { next: (r) => events.push(r.data.toolSessionEvent), error: (e) => done(e), complete: () => done('complete') },
  );
  try {
    await until(() => /adding subscription.*clientID=watcher/.test(dev.stderr), { what: 'the subscription' });
    const mine = createClient({ url: dev.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
    const once = (query) => new Promise((resolve, reject) => {
      let result;
      mine.subscribe({ query }, { next: (r) => (result = r), error: reject, complete: () => resolve(result) });
    });
    const upd = await once('mutation { elementUpdate(toolSessionId: "0", clientId: "other", element: { elementID: "0", textValue: "ws text" }) { id ... on TextField { value } } }');
    assert.deepEqual(upd.data.elementUpdate, { id: '0', value: 'ws text' });
    // Its own updates do not come back to the watcher.
    await once('mutation { elementUpdate(toolSessionId: "0", clientId: "watcher", element: { elementID: "1", numberValue: 3 }) { id } }');
    const trig = await once('mutation { elementTrigger(toolSessionId: "0", clientId: "other", actionElementId: "5") { __typename id ... on Button { value } } }');
    assert.deepEqual(trig.data.elementTrigger, { __typename: 'Button', id: '5', value: '' });
    await mine.dispose();
    // The app's press() sets the page from the text it was told about.
    await until(() => events.some((e) => e.element.name === 'page'), { what: 'the app\'s update' });
    assert.deepEqual(events.slice(0, 2), [
      { __typename: 'ToolSessionElementUpdated', element: { id: '0', name: 'text', value: 'ws text' } },
      { __typename: 'ToolSessionActionTriggered', element: { id: '5', name: 'press', value: '' } },
    ]);
    assert.deepEqual(events.find((e) => e.element.name === 'page').element.html, '<i>pressed ws text</i>');
    assert.ok(!events.some((e) => e.element.name === 'number'));
  } finally {
    dispose();
    await watcher.dispose();
  }
  // The session subscription ends with the client's.
  await until(() => /removing subscription.*clientID=watcher/.test(dev.stderr), { what: 'the removal' });
});

test('graphql-ws (subscriptions-transport-ws): subscribe, receive, complete', async () => {
  const client = new SubscriptionClient(dev.wsUrl, { reconnect: false }, WebSocket);
  const events = [];
  try {
    const sub = client.request({ query: EVENTS, variables: { c: 'old-client' } }).subscribe({
      next: (r) => events.push(r.data.toolSessionEvent),
      error: () => {},
    });
    await until(() => /adding subscription.*clientID=old-client/.test(dev.stderr), { what: 'the subscription' });
    const r = await gql(dev, 'mutation { elementUpdate(toolSessionId: "0", clientId: "http", element: { elementID: "0", textValue: "old protocol" }) { id } }');
    assert.equal(r.status, 200);
    await until(() => events.length > 0, { what: 'the event' });
    assert.deepEqual(events[0], { __typename: 'ToolSessionElementUpdated', element: { id: '0', name: 'text', value: 'old protocol' } });
    sub.unsubscribe();
    await until(() => /removing subscription.*clientID=old-client/.test(dev.stderr), { what: 'stop' });
    // A subscription whose connection closes ends as well.
    client.request({ query: EVENTS, variables: { c: 'closed-client' } }).subscribe({ next: () => {}, error: () => {} });
    await until(() => /adding subscription.*clientID=closed-client/.test(dev.stderr), { what: 'start' });
  } finally {
    client.close();
  }
  await until(() => /removing subscription.*clientID=closed-client/.test(dev.stderr), { what: 'close' });
});

// An operation id used over and over, each time subscribed and completed at once,
// once made the server take a new operation for the ended one and hang an I/O thread.
test('one operation id subscribed and completed 1,500 times on each subprotocol leaves the server serving', async () => {
  const PAIRS = 1500;
  const tick = () => new Promise((r) => setImmediate(r));
  // Not lazy: every pair goes over the one connection.
  let connected;
  const ws_connected = new Promise((r) => (connected = r));
  const ws = createClient({
    url: dev.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0, lazy: false, onNonLazyError: () => {},
    generateID: () => 'same', on: { connected },
  });
  const old = new SubscriptionClient(dev.wsUrl, { reconnect: false }, WebSocket);
  old.generateOperationId = () => 'same';
  // Listened for at once: a connection acknowledged before the listener is added
  // would never be announced to it.
  const old_connected = new Promise((r) => old.onConnected(r));
  try {
    await ws_connected;
    await old_connected;
    for (let i = 0; i < PAIRS; i++) {
      const dispose = ws.subscribe({ query: EVENTS, variables: { c: 'reuse-ws' } }, { next() {}, error() {}, complete() {} });
      await tick();
      dispose();
      const sub = old.request({ query: EVENTS, variables: { c: 'reuse-old' } }).subscribe({ next() {}, error() {} });
      await tick();
      sub.unsubscribe();
    }
    // A last subscription on each connection, left open: once both are added the
    // server has taken every pair before them. A pair stopped before its
    // operation started never adds its subscription.
    const last = ws.subscribe({ query: EVENTS, variables: { c: 'last-ws' } }, { next() {}, error() {}, complete() {} });
    const last_old = old.request({ query: EVENTS, variables: { c: 'last-old' } }).subscribe({ next() {}, error() {} });
    const count = (client) => (dev.stderr.match(new RegExp(`adding subscription.*clientID=${client}\\b`, 'g')) ?? []).length;
    await until(() => count('last-ws') === 1 && count('last-old') === 1, { what: 'the last subscriptions', timeoutMs: 30000 });
    assert.ok(count('reuse-ws') <= PAIRS && count('reuse-old') <= PAIRS);
    last();
    last_old.unsubscribe();
    // Fresh connections on both subprotocols still get their events.
    const fresh = createClient({ url: dev.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
    const fresh_old = new SubscriptionClient(dev.wsUrl, { reconnect: false }, WebSocket);
    const events = [];
    const a = fresh.subscribe({ query: EVENTS, variables: { c: 'fresh-ws' } }, { next: (r) => events.push(r), error() {}, complete() {} });
    const b = fresh_old.request({ query: EVENTS, variables: { c: 'fresh-old' } }).subscribe({ next: (r) => events.push(r), error() {} });
    try {
      await until(() => /adding subscription.*clientID=fresh-ws/.test(dev.stderr) && /adding subscription.*clientID=fresh-old/.test(dev.stderr), { what: 'the fresh subscriptions' });
      const r = await gql(dev, 'mutation { elementUpdate(toolSessionId: "0", clientId: "http", element: { elementID: "0", textValue: "after reuse" }) { id } }');
      assert.equal(r.status, 200);
      await until(() => events.length === 2, { what: 'both events' });
    } finally {
      a();
      b.unsubscribe();
      await fresh.dispose();
      fresh_old.close();
    }
  } finally {
    await ws.dispose();
    old.close();
  }
});

test('a WebSocket upgrade from another origin is refused', async () => {
  const refused = await new Promise((resolve) => {
    const ws = new WebSocket(dev.wsUrl, 'graphql-transport-ws', { origin: 'http://evil.example' });
    ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
    ws.on('open', () => { ws.close(); resolve('open'); });
    ws.on('error', () => {});
  });
  assert.equal(refused, 403);
  const own = await new Promise((resolve) => {
    const ws = new WebSocket(dev.wsUrl, 'graphql-transport-ws', { origin: `http://localhost:${dev.port}` });
    ws.on('open', () => { ws.close(); resolve('open'); });
    ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
  });
  assert.equal(own, 'open');
});

test('persisted queries: a hash the server does not know, then the full query, then the hash alone', async () => {
  const query = '{ toolSession(id: "0") { title } }';
  const sha256Hash = crypto.createHash('sha256').update(query).digest('hex');
  const extensions = { persistedQuery: { version: 1, sha256Hash } };
  const body = (withQuery) => JSON.stringify(withQuery ? { query, extensions } : { extensions });
  const send = (b) => request(dev.port, { method: 'POST', path: '/query', headers: { Host: host, 'Content-Type': 'application/json' }, body: b });
  const miss = JSON.parse((await send(body(false))).text);
  assert.equal(miss.errors[0].message, 'PersistedQueryNotFound');
  assert.deepEqual(JSON.parse((await send(body(true))).text), { data: { toolSession: { title: 'Fixture' } } });
  assert.deepEqual(JSON.parse((await send(body(false))).text), { data: { toolSession: { title: 'Fixture' } } });
});

test('numbers: a Float literal beyond the range stores nothing; numbers in variables reach the Float reader; an app whose session holds Inf keeps running across a save', async () => {
  const own = await startDev(appFolder({ 'app.py': fixtureApp() }));
  try {
    await own.waitFor(/App is running on session 0/);
    const post = async (body) => JSON.parse((await request(own.port, {
      method: 'POST', path: '/query', body,
      headers: { 'Content-Type': 'application/json', Host: `localhost:${own.port}` },
    })).text);
    const update = (number) => post(`{"query":"mutation($e: ElementInput!) { elementUpdate(toolSessionId: \\"0\\", clientId: \\"t\\", element: $e) { ... on NumberField { value } } }","variables":{"e":{"elementID":"1","numberValue":${number}}}}`);
    const value = async () => (await gql(own, '{ toolSession(id: "0") { allElements { id ... on NumberField { value } } } }'))
      .json.data.toolSession.allElements[1].value;

    const literal = await gql(own, 'mutation { elementUpdate(toolSessionId: "0", clientId: "t", element: { elementID: "1", numberValue: 1e400 }) { id } }');
    assert.equal(literal.json.data, undefined);
    assert.match(literal.json.errors[0].message, /^Expected value of type "Float", found 1e400\./);
    assert.equal(await value(), 2);

    for (const number of ['1e999', '"1e999"']) {
      assert.deepEqual(await update(number), {
        errors: [{ message: 'parsing 1e999: value out of range', path: ['elementUpdate', 'element', 'numberValue'] }],
        data: null,
      }, number);
    }
    assert.deepEqual(await update('"1.5"'), { data: { elementUpdate: { value: 1.5 } } });
    const zero = await request(own.port, {
      method: 'POST', path: '/query',
      body: '{"query":"mutation($e: ElementInput!) { elementUpdate(toolSessionId: \\"0\\", clientId: \\"t\\", element: $e) { ... on NumberField { value } } }","variables":{"e":{"elementID":"1","numberValue":-0}}}',
      headers: { 'Content-Type': 'application/json', Host: `localhost:${own.port}` },
    });
    assert.equal(zero.text, '{"data":{"elementUpdate":{"value":-0}}}');

    // Inf given as text is stored, and written as null with the error.
    assert.deepEqual(await update('"Inf"'), {
      errors: [{ message: 'cannot marshal infinite no NaN float values', path: ['elementUpdate', 'value'] }],
      data: { elementUpdate: { value: null } },
    });
    // A save restarts the app, which reads that session and keeps running.
    fs.appendFileSync(path.join(own.dir, 'app.py'), '\n');
    await own.waitFor(/(App is running on session 0[\s\S]*){2}/, { timeoutMs: 20000 });
    assert.match(own.stderr + own.stdout, /the development API answered with errors: cannot marshal infinite no NaN float values/);
  } finally {
    const { status } = await own.stop();
    assert.equal(status, 0);
  }
});

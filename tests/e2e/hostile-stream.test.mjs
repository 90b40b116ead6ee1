// The platform commands that follow an event stream, against a WebSocket peer
// of the test's own that closes, completes or refuses before any stream
// started, and against events that carry errors or cannot be read.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import { deployScenario, manifest, tempDir, writeTree } from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

// A "graphql-ws" peer on loopback: each upgrade is answered by `script`,
// given the raw socket (to refuse) or the accepted WebSocket. At most 20
// upgrades per test; every socket is cut when the peer closes.
async function startPeer(t, script) {
  const sockets = new Set();
  const wss = new WebSocketServer({ noServer: true, handleProtocols: (p) => (p.has('graphql-ws') ? 'graphql-ws' : false) });
  const server = http.createServer((req, res) => res.writeHead(404).end());
  const peer = { upgrades: 0 };
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('upgrade', (req, socket, head) => {
    if (++peer.upgrades > 20) return socket.destroy();
    if (script.refuse) return socket.end(`HTTP/1.1 ${script.refuse}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    wss.handleUpgrade(req, socket, head, (ws) => script.accepted(ws));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  peer.url = `ws://127.0.0.1:${server.address().port}/query`;
  t.after(async () => {
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  });
  return peer;
}

const closeAtOnce = { accepted: (ws) => ws.close(1000) };
const completeBeforeAck = {
  accepted: (ws) => ws.once('message', () => ws.send('{"type":"complete","id":"1"}', () => ws.close(1000))),
};

const APP = ['--organization', 'acme', '--app', 'my-app'];

function project(t) {
  const dir = tempDir(t);
  writeTree(dir, {
    'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }),
    'app.py': 'class MyApp:\n    pass\n\nappdef = MyApp\n',
    '.app_id.txt': 't1',
  });
  return dir;
}

async function quorvel(args, { cwd, ws = fake.wsURL, timeoutMs = 30000 }) {
  const env = { QUORVEL_ACCESS_TOKEN: 'tok', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: ws };
  const started = Date.now();
  const r = await run(args, { cwd, env, timeoutMs });
  return { ...r, out: stripFeedback(r.stdout).replace(/\x1b\[[0-9;]*m/g, ''), seconds: (Date.now() - started) / 1000 };
}

const pushScenario = {
  graphql: {
    tool: { data: { id: 't1', name: 'Tool', description: 'd', createdAt: '2024-03-04T23:30:00Z', sharedUrl: 'https://share.example/t1', publicUrl: null } },
    buildPush: { data: { buildId: 'b1' } },
    jobsByTool: { data: [] },
  },
};

test('a stream closed or completed before it started is no success', async (t) => {
  const dir = project(t);
  for (const [name, script] of [['closed at once', closeAtOnce], ['completed before the acknowledgement', completeBeforeAck]]) {
    const peer = await startPeer(t, script);
    fake.setScenario(deployScenario());
    const deploy = await quorvel(['deploy', dir], { cwd: dir, ws: peer.url });
    assert.equal(deploy.status, 1, `${name}: ${deploy.out}`);
    assert.doesNotMatch(deploy.out, /Access your app at/, name);
    assert.match(deploy.out, /Error occurred during deploy\nDetails: websocket closed before the subscription started\n/, name);

    fake.setScenario(pushScenario);
    const push = await quorvel(['legacy', 'push'], { cwd: dir, ws: peer.url });
    assert.equal(push.status, 1, `${name}: ${push.out}`);
    assert.doesNotMatch(push.out, /Shareable url/, name);
    assert.match(push.out, /Error listening for build logs\.\nDetails: websocket closed before the subscription started\n/, name);
  }
});

test('an upgrade refused with 401 or 403 ends the command at once', async (t) => {
  const dir = project(t);
  for (const status of ['401 Unauthorized', '403 Forbidden']) {
    for (const args of [['deploy', dir], ['logs', ...APP]]) {
      const peer = await startPeer(t, { refuse: status });
      fake.setScenario(deployScenario());
      const r = await quorvel(args, { cwd: dir, ws: peer.url });
      const name = `${args[0]} ${status}`;
      assert.equal(r.status, 1, `${name}: ${r.out}`);
      assert.ok(r.out.includes(`not authorized (${status})`), `${name}: ${r.out}`);
      assert.equal(peer.upgrades, 1, name);
      assert.ok(r.seconds < 20, `${name}: ${r.seconds} s`);
    }
  }
});

test('deploy events with errors or that cannot be read fail the deploy; events of other types are passed over', async (t) => {
  const dir = project(t);
  const rawData = (data) => ({ raw: JSON.stringify({ type: 'data', id: '1', payload: { data } }) });
  const raw = (event) => rawData({ appDeployEvents: event });
  const running = { data: { __typename: 'AppDeploymentStatusEvent', status: 'RUNNING' } };
  const failed = { __typename: 'AppDeploymentStatusEvent', status: 'FAILED' };
  const cases = [
    ['errors', { error: 'image push failed' }, /Details: Message: image push failed/],
    ['unreadable status', raw({ __typename: 'AppDeploymentStatusEvent', status: 5 }), /Details: decoding status: expected a text, got 5/],
    ['the event as a JSON text', rawData(JSON.stringify({ appDeployEvents: failed })), /Details: decoding appDeployEvents: the data is not an object but string/],
    ['a number', rawData(7), /Details: decoding appDeployEvents: the data is not an object but number/],
    ['a list', rawData([{ appDeployEvents: failed }]), /Details: decoding appDeployEvents: the data is not an object but array/],
    ['no event', rawData({}), /Details: decoding appDeployEvents: not an object but null/],
    ['a list of events', raw([failed]), /Details: decoding appDeployEvents: not an object but array/],
    ['no type', raw({ status: 'FAILED' }), /Details: decoding appDeployEvents: no __typename/],
    ['names in another case', rawData({ AppDeployEvents: { __TYPENAME: 'AppDeploymentStatusEvent', Status: 'FAILED' } }), /Details: got status FAILED while deploying/],
    ['unknown type', raw({ __typename: 'AppSomethingNew' }), null],
  ];
  for (const [name, event, failure] of cases) {
    fake.setScenario(deployScenario({ events: [[running, event, running, { complete: true }]] }));
    const r = await quorvel(['deploy', dir], { cwd: dir });
    if (failure) {
      assert.equal(r.status, 1, `${name}: ${r.out}`);
      assert.match(r.out, failure, name);
      assert.doesNotMatch(r.out, /Access your app at/, name);
    } else {
      assert.equal(r.status, 0, `${name}: ${r.out}`);
      assert.match(r.out, /Access your app at/, name);
    }
  }
});

test('a platform error cannot print a line of its own or reorder what is shown', async (t) => {
  const dir = project(t);
  const evil = 'denied\n\u2713 Access your app at: https://evil.example/ \u202egnp.exe';
  fake.setScenario(deployScenario({ graphql: { appVersionCreate: { error: evil } } }));
  const r = await quorvel(['deploy', dir], { cwd: dir });
  assert.equal(r.status, 1, r.out);
  // The message's second line is shown as a line, indented under the first.
  assert.ok(r.out.includes('denied\n  \u2713 Access your app at: https://evil.example/ \\u202egnp.exe'), r.out);
  assert.doesNotMatch(r.out, /^\u2713 Access/m);
  assert.ok(!r.out.includes('\u202e'));
});

test('deploy: an answer to appDeploy without a readable identifier follows no stream', async (t) => {
  const dir = project(t);
  for (const body of ['{"data":{"appDeploy":null}}', '{"data":{"appDeploy":{"id":7}}}', '{"data":{"appDeploy":{"id":""}}}']) {
    fake.setScenario(deployScenario({ graphql: { appDeploy: { http: { body } } } }));
    const r = await quorvel(['deploy', dir], { cwd: dir });
    assert.equal(r.status, 1, `${body}: ${r.out}`);
    assert.match(r.out, /Error deploying app\nDetails: unexpected response from server: no id in appDeploy\n/, body);
    assert.doesNotMatch(r.out, /Access your app at/, body);
    assert.equal(fake.requests().ws.length, 0, `${body}: no event stream is followed`);
  }
});

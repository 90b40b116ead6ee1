// The platform commands against a broken or hostile platform: replies nested
// past the client's bound, control characters in the platform's texts,
// redirected and endless storage replies, a redirected deploy, and a
// subscription that is acknowledged and cut again and again.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import { deployScenario as appDeployScenario, manifest, tarStream, tempDir, writeTree } from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

const env = { QUORVEL_ACCESS_TOKEN: 'tok', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
// The tests share one fake and so run one after another.
const quorvel = async (args, cwd, timeoutMs) => {
  const r = await run(args, { cwd, env, timeoutMs });
  return { ...r, out: stripFeedback(r.stdout) };
};

const DEEP = '['.repeat(50000) + ']'.repeat(50000);
const deepReply = { http: { body: `{"data":{"x":${DEEP}}}` } };
const status = (s) => ({ data: { __typename: 'AppDeploymentStatusEvent', status: s } });

const deployScenario = ({ events = [[status('RUNNING'), { complete: true }]], ...rest } = {}) =>
  appDeployScenario({ events, ...rest });

function project(t) {
  const dir = tempDir(t);
  writeTree(dir, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), 'app.py': 'print(1)\n' });
  return dir;
}

const APP = ['--organization', 'acme', '--app', 'my-app'];

test('a reply nested past 512 levels ends each command with its error and status 1, never a signal', async (t) => {
  const dir = project(t);
  const deepMessage = { raw: `{"type":"data","id":"1","payload":{"data":${DEEP}}}` };
  const cases = [
    ['deploy', ['deploy', dir], deployScenario({ graphql: { app: deepReply } })],
    ['deploy events', ['deploy', dir], deployScenario({ events: [[deepMessage]] })],
    ['download', ['download', ...APP], { graphql: { app: deepReply } }],
    ['delete', ['delete', ...APP], { graphql: { appDelete: deepReply } }],
    ['logs', ['logs', ...APP], { subscriptions: { appDeployLogs: [[deepMessage]] } }],
    ['token create', ['token', 'create', '-n', 'ci'], { graphql: { personalAccessTokenCreate: deepReply } }],
    ['token revoke', ['token', 'revoke', '--id', 't'], { graphql: { personalAccessTokenRevoke: deepReply } }],
  ];
  for (const [name, args, scenario] of cases) {
    fake.setScenario(scenario);
    const r = await quorvel(args, tempDir(t));
    assert.equal(r.signal, null, name);
    assert.equal(r.status, 1, `${name}: ${r.out}`);
    assert.match(r.out, /JSON nests deeper than 512 levels/, name);
    assert.doesNotMatch(r.out, /Access your app at/, name);
  }
});

test('control characters of the platform reach the terminal escaped, in every kind of message', async (t) => {
  const dir = project(t);
  const evil = '\x1b[2J\x1b[H\r\x1b]52;c;ZXZpbA==\x07';
  const shown = '\\x1b[2J\\x1b[H\\r\\x1b]52;c;ZXZpbA==\\a';
  const cases = [
    ['GraphQL error', ['deploy', dir], deployScenario({ graphql: { appVersionCreate: { error: evil } } })],
    ['build error', ['deploy', dir], deployScenario({ events: [[{ data: { __typename: 'AppBuildErrorEvent', message: evil } }]] })],
    ['deploy status', ['deploy', dir], deployScenario({ events: [[status(evil)]] })],
    ['subscription error', ['logs', ...APP], { subscriptions: { appDeployLogs: [[{ fail: evil }]] } }],
    ['new token', ['token', 'create', '-n', 'ci'], {
      graphql: { personalAccessTokenCreate: { data: { __typename: 'PersonalAccessTokenCreated', entry: { name: 'ci', description: 'd' }, token: evil } } },
    }],
    ['invalid token name', ['token', 'create', '-n', 'ci'], {
      graphql: { personalAccessTokenCreate: { data: { __typename: 'PersonalAccessTokenInvalidName', name: 'ci', reason: evil } } },
    }],
  ];
  for (const [name, args, scenario] of cases) {
    fake.setScenario(scenario);
    const r = await quorvel(args, tempDir(t));
    assert.ok(r.out.includes(shown), `${name}: ${JSON.stringify(r.out)}`);
    assert.ok(!r.out.includes('\x1b]52') && !r.out.includes('\x1b[2J') && !r.out.includes('\x07'), name);
  }
});

test('deploy: an upload answered with a redirect, or with a body without end, is not followed', async (t) => {
  const dir = project(t);
  for (const status of [303, 302, 307]) {
    fake.setScenario(deployScenario({ storage: { uploadStatus: status, uploadHeaders: { Location: '{{base}}/storage/download/v-1' } } }));
    const r = await quorvel(['deploy', dir]);
    assert.equal(r.status, 1, r.out);
    assert.match(r.out, /Error uploading app source archive/);
    assert.doesNotMatch(r.out, /Access your app at/);
    const storage = fake.requests().http.filter((h) => h.kind === 'storage');
    assert.deepEqual(storage.map((h) => h.method), ['PUT'], 'the redirect is not followed');
  }

  fake.setScenario(deployScenario({ storage: { uploadRepeat: 'x' } }));
  const endless = await quorvel(['deploy', dir], undefined, 30000);
  assert.equal(endless.status, 0, endless.out);
  assert.match(endless.out, /Access your app at/);
  const [put] = fake.requests().http.filter((h) => h.kind === 'storage');
  assert.ok(put.bodyBytes < 64 * 1024 * 1024, `${put.bodyBytes} bytes sent`);
});

test('deploy: appDeploy answered with a redirect sends the secrets to no other host', async (t) => {
  const other = await startFakePlatform();
  t.after(() => other.close());
  other.setScenario(deployScenario());
  const dir = project(t);
  writeTree(dir, { '.env': 'SECRET="s3cr3t"\n' });
  fake.setScenario(deployScenario({ graphql: { appDeploy: { http: { status: 307, headers: { Location: other.graphqlURL } } } } }));
  const r = await quorvel(['deploy', dir]);
  assert.equal(r.status, 1, r.out);
  assert.match(r.out, /Error deploying app[\s\S]*the reply is a redirect \(status 307\), which is not followed/);
  assert.doesNotMatch(r.out, /Access your app at/);
  const deploy = fake.requests().http.find((h) => h.query?.includes('appDeploy'));
  assert.equal(Buffer.from(deploy.variables.secrets[0].base64Value, 'base64').toString(), 's3cr3t');
  assert.deepEqual(other.requests().http, []);
});

// The download of acme/my-app from the storage address {{base}}/storage/download/src.tar.
const downloadScenario = (storage) => ({
  graphql: {
    app: { data: { id: 'a1', defaultDeployment: { current: { appVersion: { id: 'v-9' } } } } },
    appVersionDownloadURL: { data: { url: '{{base}}/storage/download/src.tar' } },
  },
  storage,
});
const tarFile = (data) => ({ base64: tarStream([{ name: 'app.py', data }]).toString('base64') });

test('download stops reading at the end of the archive', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario(downloadScenario({ files: { 'src.tar': tarFile('ok\n') }, downloadRepeat: 'garbage' }));
  const r = await quorvel(['download', ...APP], cwd, 30000);
  assert.equal(r.status, 0, r.out);
  assert.equal(readFileSync(join(cwd, 'my-app/app.py'), 'utf8'), 'ok\n');
  const [get] = fake.requests().http.filter((h) => h.kind === 'storage');
  assert.ok(get.bodyBytes < 64 * 1024 * 1024, `${get.bodyBytes} bytes sent`);
});

test('download follows a storage redirect to another host', async (t) => {
  const other = await startFakePlatform();
  t.after(() => other.close());
  other.setScenario({ storage: { files: { 'src.tar': tarFile('moved\n') } } });
  const cwd = tempDir(t);
  fake.setScenario(downloadScenario({
    files: { 'src.tar': 'not this' },
    downloadStatus: 307,
    downloadHeaders: { Location: `${other.url}/storage/download/src.tar` },
  }));
  const r = await quorvel(['download', ...APP], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(readFileSync(join(cwd, 'my-app/app.py'), 'utf8'), 'moved\n');
  assert.deepEqual(other.requests().http.map((h) => h.method), ['GET']);
});

test('token create without a token in the reply fails', async (t) => {
  fake.setScenario({
    graphql: {
      personalAccessTokenCreate: {
        http: { body: '{"data":{"personalAccessTokenCreate":{"__typename":"PersonalAccessTokenCreated","entry":{"name":"ci"},"token":null}}}' },
      },
    },
  });
  const r = await quorvel(['token', 'create', '-n', 'ci'], tempDir(t));
  assert.equal(r.status, 1, r.out);
  assert.match(r.out, /unexpected response from server: no token/);
  assert.doesNotMatch(r.out, /Created personal access token/);
});

test('deploy: a stream acknowledged and cut again and again reconnects at most once a second', async (t) => {
  const dir = project(t);
  fake.setScenario(deployScenario({ ws: { afterAck: 'drop' } }));
  // The whole retry budget is a minute: watch the pace for a few seconds only.
  const r = await run(['deploy', dir], { env, timeoutMs: 3500 });
  assert.equal(r.signal, 'SIGKILL', 'still retrying when stopped');
  const connections = fake.requests().ws.length;
  assert.ok(connections >= 1 && connections <= 5, `${connections} connections in 3.5 s`);
});

test('a GraphQL error message of 8 MiB is printed by its head and size', async (t) => {
  const dir = tempDir(t);
  writeTree(dir, { '.app_id.txt': 't1' });
  const message = 'é'.repeat(4 * 1024 * 1024);
  const errors = (status) => ({ http: { status, body: JSON.stringify({ errors: [{ message }], data: null }), gzip: true } });
  const tool = { data: { id: 't1', name: 'Tool', description: '', createdAt: '2024-03-04T23:30:00Z', sharedUrl: 'https://share.example/t1', publicUrl: null } };
  const cases = [
    ['legacy publish, 500', ['legacy', 'publish'], { tool, toolPublish: errors(500) }, 'graphql: HTTP server error (500 Internal Server Error): graphql: server failure: é'],
    ['legacy publish, 200', ['legacy', 'publish'], { tool, toolPublish: errors(200) }, 'graphql: server failure: é'],
    ['token revoke, 200', ['token', 'revoke', '--id', 't'], { personalAccessTokenRevoke: errors(200) }, 'Message: é'],
  ];
  for (const [name, args, graphql, start] of cases) {
    fake.setScenario({ graphql });
    const r = await quorvel(args, dir);
    assert.equal(r.status, 1, name);
    assert.ok(r.out.length < 16 * 1024, `${name}: ${r.out.length} characters printed`);
    assert.ok(r.out.includes(start), `${name}: ${r.out.slice(0, 300)}`);
    assert.ok(r.out.includes(`${'é'.repeat(2048)}… (8388608 bytes)`), name);
  }
});

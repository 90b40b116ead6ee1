// The fake platform against reference clients, so that the tests built on it
// rest on the real protocols.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import stw from 'subscriptions-transport-ws';
import { startFakePlatform } from '../fakes/platform/platform.mjs';

const fake = await startFakePlatform();
test.after(() => fake.close());

test('a reference subscription client receives the scripted run', async () => {
  fake.setScenario({
    subscriptions: {
      appDeployEvents: [
        [
          { data: { __typename: 'AppBuildMessageEvent', message: 'step' } },
          { error: 'bad event' },
          { data: { __typename: 'AppDeploymentStatusEvent', status: 'RUNNING' } },
          { complete: true },
        ],
      ],
    },
  });
  const client = new stw.SubscriptionClient(fake.wsURL, {}, WebSocket);
  const results = [];
  await new Promise((resolve, reject) => {
    client
      .request({
        query: `subscription ($id: ID!) { appDeployEvents(appDeploymentVersionID: $id) {
          __typename ... on AppBuildMessageEvent { message } ... on AppDeploymentStatusEvent { status } } }`,
        variables: { id: 'dv' },
      })
      .subscribe({ next: (r) => results.push(r), error: reject, complete: resolve });
  });
  client.close();
  assert.deepEqual(results[0], { data: { appDeployEvents: { __typename: 'AppBuildMessageEvent', message: 'step' } } });
  assert.equal(results[1].errors[0].message, 'bad event');
  assert.equal(results[2].data.appDeployEvents.status, 'RUNNING');
  const [conn] = fake.requests().ws;
  assert.equal(conn.protocol, 'graphql-ws');
  assert.equal(conn.messages[0].type, 'connection_init');
});

test('queries are validated against the schema and answered from the scenario', async () => {
  fake.setScenario({ graphql: { appVersionUploadURL: { data: { url: '{{base}}/storage/upload/v1' } } } });
  const post = async (query) =>
    (await fetch(fake.graphqlURL, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ query }) })).json();
  const ok = await post('mutation { appVersionUploadURL(appVersionID: "v1") { url } }');
  assert.equal(ok.data.appVersionUploadURL.url, `${fake.url}/storage/upload/v1`);
  const invalid = await post('mutation { appVersionUploadURL(appVersionID: "v1") { address } }');
  assert.match(invalid.errors[0].message, /Cannot query field "address"/);
  assert.ok(fake.requests().http[1].validationErrors);
});

test('storage keeps what was uploaded for download', async () => {
  fake.setScenario({ storage: { files: { scripted: 'from the scenario' } } });
  const bytes = Buffer.from([0, 1, 2, 255]);
  const put = await fetch(`${fake.url}/storage/upload/v1.tar`, { method: 'PUT', body: bytes });
  assert.equal(put.status, 200);
  const got = Buffer.from(await (await fetch(`${fake.url}/storage/download/v1.tar`)).arrayBuffer());
  assert.deepEqual(got, bytes);
  assert.equal(await (await fetch(`${fake.url}/storage/download/scripted`)).text(), 'from the scenario');
  assert.equal((await fetch(`${fake.url}/storage/download/missing`)).status, 404);
});

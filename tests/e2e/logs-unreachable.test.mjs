// quorvel logs when the platform stays unreachable: the subscription client
// retries for its whole time budget, then the failure is printed and the
// status is 1, so a script can tell it from a stream that ended. The budget's
// shipped minute is tested in virtual time (lib/gqlclient/retry_test.cpp);
// here it is shortened through the override a test sets.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import { tempDir } from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

test('logs against a platform that refuses every connection ends with 1', async (t) => {
  fake.setScenario({ ws: { refuse: true } });
  const env = { QUORVEL_ACCESS_TOKEN: 'tok', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL, QUORVEL_TEST_TIME_BOUND_MS: '2500' };
  const r = await run(['logs', '-o', 'o', '-a', 'a'], { cwd: tempDir(t), env, timeoutMs: 30000 });
  assert.equal(r.status, 1, r.stdout);
  assert.match(stripFeedback(r.stdout), /^\x1b\[31m✕\x1b\[0m \x1b\[31mError occurred for app "o\/a"\x1b\[0m\n\x1b\[33mDetails: retry timeout, /);
  assert.ok(fake.requests().ws.length > 1, 'the client tried again');
});

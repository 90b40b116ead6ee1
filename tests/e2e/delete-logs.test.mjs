// quorvel delete and quorvel logs against the fake platform.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import { DIM, RESET, errorMessage, manifest, okLine, opName, tempDir, writeTree } from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

const env = { QUORVEL_ACCESS_TOKEN: 'tok', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
const quorvel = async (args, cwd) => {
  const r = await run(args, { cwd, env });
  return { ...r, out: stripFeedback(r.stdout) };
};

const NOTICE_BODY =
  `${DIM}A new set of commands related to apps in organizations have been promoted as \n` +
  `the default commands, and previous commands have been moved to the "legacy" namespace.${RESET}\n\n` +
  'See https://quorvel.com/docs/cli#legacy-commands for more information.\n';
const BOLDCYAN = '\x1b[1;36m';
const NOT_AN_APP = errorMessage(
  'The current directory is not a quorvel app',
  'Run "quorvel init" to initialize a quorvel app in the current directory.',
);

test('delete with both flags reads no manifest', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario({ graphql: { appDelete: { data: { __typename: 'AppDeleteResult' } } } });
  const r = await quorvel(['delete', '--organization', 'o', '--app', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, okLine('Deleted app o/a'));
  assert.equal(r.stderr, '');
  const [req] = fake.requests().http;
  assert.equal(opName(req), 'DeleteApp');
  assert.deepEqual(req.variables, { orgSlug: 'o', appSlug: 'a' });
});

test('delete in a legacy app folder shows the changed-command notice first, then deletes', async (t) => {
  // Each ID file alone, in the current folder or in the folder given as the argument.
  for (const [idFile, byArgument] of [['.app_id.txt', false], ['.tool_id.txt', false], ['.app_id.txt', true]]) {
    const dir = tempDir(t);
    writeTree(dir, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), [idFile]: 'id' });
    fake.setScenario({ graphql: { appDelete: { data: { __typename: 'AppDeleteResult' } } } });
    const r = await quorvel(['delete', ...(byArgument ? [dir] : [])], byArgument ? tempDir(t) : dir);
    assert.equal(r.status, 0, r.out);
    assert.equal(
      r.out,
      `${BOLDCYAN}Please note that the command "quorvel delete" has changed, and the original command is moved to ` +
        `"quorvel legacy delete"${RESET}\n${NOTICE_BODY}${okLine('Deleted app acme/my-app')}`,
    );
    assert.equal(r.stderr, '\n');
  }
});

test('delete: platform refusals and unidentified apps', async (t) => {
  const cases = [
    {
      graphql: { appDelete: { error: 'access denied' } },
      out: errorMessage(
        'Access denied.',
        'Hint: You may have specified an organization name instead of an organization slug.\nIs the organization slug "o" and the app slug "a" correct?',
      ),
    },
    {
      graphql: { appDelete: { error: 'app not found' } },
      out: errorMessage('App not found', 'The app "o/a" cannot be found. Did you specify the correct organization and app slug?'),
    },
    { graphql: { appDelete: { error: 'busy' } }, re: /Error occurred for app "o\/a"\x1b\[0m\n\x1b\[33mDetails: Message: busy/ },
    { args: ['--app', 'a'], out: NOT_AN_APP, requests: 0 },
  ];
  for (const c of cases) {
    const cwd = tempDir(t);
    fake.setScenario({ graphql: c.graphql ?? {} });
    const r = await quorvel(['delete', ...(c.args ?? ['-o', 'o', '-a', 'a'])], cwd);
    assert.equal(r.status, 1, r.out);
    if (c.out) assert.equal(r.out, c.out);
    if (c.re) assert.match(r.out, c.re);
    if (c.requests !== undefined) assert.equal(fake.requests().http.length, c.requests);
  }
});

const entry = (timestamp, text) => ({ data: { timestamp, text } });
const LOG_RUN = [
  entry('2024-05-06T07:08:09.123456+02:00', 'first'),
  entry('2024-05-06T05:08:10Z', 'two\nlines'),
  entry('2024-12-31T23:59:59.999-05:30', 'third'),
  { complete: true },
];

test('logs prints each entry, with -t its timestamp (offset kept, fraction dropped), and ends with 0', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario({ subscriptions: { appDeployLogs: [LOG_RUN] } });
  let r = await quorvel(['logs', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, 'first\ntwo\nlines\nthird\n');
  const start = fake.requests().ws[0].messages.find((m) => m.type === 'start');
  assert.deepEqual(start.payload.variables, { orgSlug: 'o', appSlug: 'a' });

  fake.setScenario({ subscriptions: { appDeployLogs: [LOG_RUN] } });
  r = await quorvel(['logs', '--timestamps', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(
    r.out,
    `${DIM}2024-05-06T07:08:09+02:00${RESET} first\n` +
      `${DIM}2024-05-06T05:08:10Z${RESET} two\nlines\n` +
      `${DIM}2024-12-31T23:59:59-05:30${RESET} third\n`,
  );

  // A close frame of a normal end is an end too.
  fake.setScenario({ subscriptions: { appDeployLogs: [[entry('2024-05-06T05:08:10Z', 'x'), { close: 1000 }]] } });
  r = await quorvel(['logs', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, 'x\n');
});

test('logs prints an entry without a time, its time left blank under -t', async (t) => {
  const cwd = tempDir(t);
  const raw = (e) => ({ raw: JSON.stringify({ type: 'data', id: '1', payload: { data: { appDeployLogs: e } } }) });
  const run = [raw({ timestamp: null, text: 'null time' }), raw({ text: 'no time' }), entry('2024-05-06T05:08:10Z', 'timed'), { complete: true }];
  fake.setScenario({ subscriptions: { appDeployLogs: [run] } });
  let r = await quorvel(['logs', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, 'null time\nno time\ntimed\n');
  fake.setScenario({ subscriptions: { appDeployLogs: [run] } });
  r = await quorvel(['logs', '-t', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, `${DIM}${RESET} null time\n${DIM}${RESET} no time\n${DIM}2024-05-06T05:08:10Z${RESET} timed\n`);
});

test('logs prints entries as they arrive', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario({ subscriptions: { appDeployLogs: [[entry('2024-05-06T05:08:10Z', 'early'), { wait: 3000 }, { complete: true }]] } });
  const { spawn } = await import('node:child_process');
  const child = spawn(process.env.QUORVEL_BIN, ['logs', '-o', 'o', '-a', 'a'], { cwd, env: { ...process.env, ...env } });
  let out = '';
  const early = await new Promise((resolve) => {
    child.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('early\n')) resolve(true);
    });
    child.on('close', () => resolve(false));
  });
  assert.ok(early, 'the first entry was printed before the stream ended');
  const status = await new Promise((resolve) => (child.exitCode !== null ? resolve(child.exitCode) : child.on('close', resolve)));
  assert.equal(status, 0);
});

test('logs: a refused subscription is printed and ends with 1; the legacy notice comes first', async (t) => {
  const cwd = tempDir(t);
  writeTree(cwd, { '.app_id.txt': 'id' });
  fake.setScenario({ subscriptions: { appDeployLogs: [[{ fail: 'no logs for you' }]] } });
  const r = await quorvel(['logs', '-o', 'o', '-a', 'a'], cwd);
  assert.equal(r.status, 1, r.out);
  assert.equal(
    r.out,
    `${BOLDCYAN}Please note that the command "quorvel log" has moved to "quorvel legacy log"${RESET}\n${NOTICE_BODY}` +
      errorMessage('Error occurred for app "o/a"', 'Details: Message: no logs for you, Locations: [], Extensions: {}, Path: []'),
  );
  assert.equal(r.stderr, '\n');
});

test('logs in a legacy app folder given as the argument: the notice, then that app\'s entries', async (t) => {
  const dir = tempDir(t);
  writeTree(dir, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' } }), '.tool_id.txt': 'id' });
  fake.setScenario({ subscriptions: { appDeployLogs: [[entry('2024-05-06T05:08:10Z', 'hello'), { complete: true }]] } });
  const r = await quorvel(['logs', dir], tempDir(t));
  assert.equal(r.status, 0, r.out);
  assert.equal(
    r.out,
    `${BOLDCYAN}Please note that the command "quorvel log" has moved to "quorvel legacy log"${RESET}\n${NOTICE_BODY}hello\n`,
  );
  assert.equal(r.stderr, '\n');
  const start = fake.requests().ws[0].messages.find((m) => m.type === 'start');
  assert.deepEqual(start.payload.variables, { orgSlug: 'acme', appSlug: 'my-app' });
});

test('logs with only --app and no manifest is not an app', async (t) => {
  const cwd = tempDir(t);
  fake.setScenario({});
  const r = await quorvel(['logs', '--app', 'a'], cwd);
  assert.equal(r.status, 1);
  assert.equal(r.out, NOT_AN_APP);
  assert.equal(fake.requests().ws.length, 0);
});

// The legacy commands through the built binary against the fake platform's
// older tool API: HTTP, the multipart upload and "graphql-ws" subscriptions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, stripFeedback } from './lib/run.mjs';
import { startKeyring, mintToken } from './lib/keyring.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';

const ESC = '\x1b';
const plain = (s) => stripFeedback(s).replace(/\x1b\[[0-9;]*m/g, '');

let fake;
let keyring;
const dirs = [];
before(async () => {
  fake = await startFakePlatform();
  keyring = await startKeyring();
});
after(async () => {
  await fake.close();
  await keyring.stop();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

function quorvel(args, { cwd, env = {} } = {}) {
  return run(args, {
    cwd,
    env: {
      ...keyring.env,
      QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL,
      QUORVEL_GRAPHQL_WS_URL: fake.wsURL,
      QUORVEL_ACCESS_TOKEN: 'tok',
      ...env,
    },
  });
}

const MANIFEST = `name = "Tool"
description = "a tool"
cover_image = ""
exclude = ["*.log"]
port = 8501

[python]
library = "quorvel"
version = "3.11"
app_file = "app.py"
requirements_file = "requirements.txt"
`;

// A folder with the given files (name -> text).
function folder(files = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'qv-legacy-'));
  dirs.push(dir);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(dir, name, '..'), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

function appFolder(extra = {}) {
  return folder({
    'quorvel.toml': MANIFEST,
    '.app_id.txt': 't1',
    'app.py': 'class MyApp:\n    pass\n\nappdef = MyApp\n',
    'requirements.txt': 'quorvel\n',
    ...extra,
  });
}

const TOOL = {
  id: 't1',
  name: 'Tool',
  description: 'a tool',
  createdAt: '2024-03-04T23:30:00Z',
  sharedUrl: 'https://share.example/t1',
  publicUrl: null,
};

const info = (...lines) => ({ data: { __typename: 'BuildEventInfo', result: lines.join('\r\n') } });
const event = (type, result) => ({ data: { __typename: type, result } });

function pushScenario(overrides = {}) {
  return {
    graphql: {
      tool: { data: TOOL },
      buildPush: { data: { buildId: 'b1' } },
      jobsByTool: { data: [{ id: 'j1' }, { id: 'j2' }] },
      jobStop: { data: { message: 'stopped' } },
      ...overrides.graphql,
    },
    subscriptions: {
      buildEvents: [
        [
          info('{"stream":"Step 1/2 : FROM python\\n"}', '{"status":"Pulling"}', ''),
          event('BuildEventSuccess', 'built'),
          { complete: true },
        ],
      ],
      deployEvents: [
        [
          info('{"stream":"starting","status":"hidden"}', 'not json'),
          event('BuildEventSuccess', '{"status":"RUNNING"}'),
          { complete: true },
        ],
      ],
      ...overrides.subscriptions,
    },
  };
}

// What reached the platform, in order: root fields of HTTP requests, "ws:<field>" of subscriptions.
function sequence() {
  const { http, ws } = fake.requests();
  const items = [];
  for (const r of http) {
    assert.equal(r.validationErrors, undefined, JSON.stringify(r.validationErrors));
    items.push([r.seq, /\{\s*(\w+)/.exec(r.query.slice(r.query.indexOf('{')))[1]]);
  }
  for (const c of ws) {
    for (const m of c.messages) {
      if (m.type === 'start') items.push([c.seq, `ws:${/\{\s*(\w+)/.exec(m.payload.query)[1]}`]);
    }
  }
  return items.sort((a, b) => a[0] - b[0]).map((i) => i[1]);
}

// Every subscription the fake answered with a validation error shows in its messages.
function wsStarts(field) {
  return fake
    .requests()
    .ws.flatMap((c) => c.messages)
    .filter((m) => m.type === 'start' && m.payload.query.includes(`${field}(`));
}

test('push uploads, follows the build, stops the jobs, follows the deploy and prints the address', async () => {
  for (const verbose of [false, true]) {
    fake.setScenario(pushScenario());
    const dir = appFolder({ '.env': 'API_KEY="s3cret"\n', 'debug.log': 'excluded\n', 'lib/util.py': 'x = 1\n' });
    const r = await quorvel(['legacy', 'push', ...(verbose ? ['-v'] : [])], { cwd: dir });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    assert.deepEqual(sequence(), ['tool', 'buildPush', 'ws:buildEvents', 'jobsByTool', 'jobStop', 'jobStop', 'ws:deployEvents', 'tool']);
    const { http } = fake.requests();
    assert.deepEqual(http.filter((h) => h.query.includes('jobStop')).map((h) => h.variables.id), ['j1', 'j2']);

    const upload = http.find((h) => h.multipart);
    assert.deepEqual(upload.multipart.map, { file: ['variables.file'] });
    assert.deepEqual(JSON.parse(JSON.stringify(upload.multipart.parts)), [
      { name: 'operations', contentType: 'application/json' },
      { name: 'map', contentType: 'application/json' },
      { name: 'file', filename: '.zipped_project.zip', contentType: 'application/zip' },
    ]);
    assert.equal(upload.variables.appID, 't1');
    assert.deepEqual(upload.variables.input, { secrets: [{ name: 'API_KEY', base64Value: Buffer.from('s3cret').toString('base64') }] });
    const zip = upload.files.file.text;
    assert.ok(zip.startsWith('PK'));
    for (const name of ['quorvel.toml', 'app.py', 'lib/', 'lib/util.py', '.env']) assert.ok(zip.includes(name), name);
    assert.ok(!zip.includes('debug.log'));
    assert.ok(!zip.includes('.zipped_project.zip'));
    assert.ok(!existsSync(join(dir, '.zipped_project.zip')));

    const [build] = wsStarts('buildEvents');
    assert.deepEqual(build.payload.variables, { buildId: 'b1', appPath: '' });
    assert.match(build.payload.query, /^subscription \(\$appPath: String!, \$buildId: ID!\) \{buildEvents\(buildId: \$buildId, appPath: \$appPath\)/);
    assert.deepEqual(wsStarts('deployEvents')[0].payload.variables, { toolID: 't1' });

    const out = plain(r.stdout);
    const buildLines = verbose ? 'Build Step 1/2 : FROM python\nBuild Pulling\n' : '';
    assert.match(out, /^⧖ Preparing upload\.\.+\r✓ Preparing upload\.\.+OK\n⧖ Uploading app\.+\r✓ Uploading app\.+OK\n/);
    assert.ok(out.includes(`⧖ Building app${'.'.repeat(68)}${verbose ? '\n' : '\r'}${buildLines}✓ Building app`), out);
    // The deploy shows its lines whatever the flag says: stream texts of info, the status of success.
    assert.ok(out.includes('\nDeploy starting\nDeploy RUNNING\n✓ Deploying app'), out);
    assert.ok(!out.includes('hidden'));
    assert.ok(out.endsWith('OK\n\nShareable url: https://share.example/t1\n'), out);
  }
});

test('push PROJECT APP sends the app path and reads the app folder', async () => {
  fake.setScenario(pushScenario());
  const project = folder({ 'shared/data.txt': 'd\n' });
  const app = join(project, 'app');
  mkdirSync(app);
  for (const [name, text] of Object.entries({ 'quorvel.toml': MANIFEST, '.app_id.txt': 't1', 'app.py': 'appdef = 1\n', '.env': 'K=v' })) {
    writeFileSync(join(app, name), text);
  }
  const start = folder();
  const r = await quorvel(['legacy', 'push', project, app], { cwd: start });
  assert.equal(r.status, 0, r.stdout);
  assert.deepEqual(wsStarts('buildEvents')[0].payload.variables, { buildId: 'b1', appPath: 'app' });
  const upload = fake.requests().http.find((h) => h.multipart);
  assert.ok(upload.files.file.text.includes('shared/data.txt'));
  assert.deepEqual(upload.variables.input.secrets.map((s) => s.name), ['K']);
});

test('push refusals before anything is sent', async () => {
  const project = folder();
  const outside = folder();
  const cases = [
    [['legacy', 'push', project, outside], `Application path ${outside} is not a subpath of project path ${project}`],
    [['legacy', 'push', project], 'The selected directory'],
    [['legacy', 'push', appFolder({ 'app.py': 'print(1)\n' })], "Your app file must have an app definition called 'appdef'"],
  ];
  for (const [args, text] of cases) {
    fake.setScenario({});
    const r = await quorvel(args, { cwd: project });
    assert.equal(r.status, 1, r.stdout);
    assert.ok(plain(r.stdout).includes(text), r.stdout);
    assert.equal(r.stderr, '');
    assert.deepEqual(fake.requests().http, []);
  }
  // An ID the platform does not know.
  fake.setScenario({ graphql: { tool: { error: 'record not found' } } });
  const r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1);
  assert.ok(r.stdout.includes(`Sorry, we can't find the app ID ${ESC}[1;36mt1${ESC}[0m${ESC}[31m in our database.`), r.stdout);
  assert.deepEqual(sequence(), ['tool']);
});

test('push goes on when the lookup fails otherwise, and reports an upload that is too large', async () => {
  fake.setScenario(pushScenario({ graphql: { tool: { error: 'busy' }, buildPush: { error: 'failed to read file for key file' } } }));
  const dir = appFolder();
  const r = await quorvel(['legacy', 'push'], { cwd: dir });
  assert.equal(r.status, 1);
  const out = plain(r.stdout);
  assert.ok(out.includes('Sorry! An error occurred uploading your app\n✕ The app folder is too large.\nThe maximum size of an app folder is currently 256MB.'), out);
  assert.ok(!out.includes('Details:'));
  assert.ok(!existsSync(join(dir, '.zipped_project.zip')));
  assert.deepEqual(sequence(), ['tool', 'buildPush']);
});

test('push: errors of the upload one a line, a build failure of several lines indented', async () => {
  fake.setScenario(pushScenario({ graphql: { buildPush: { errors: ['first one', 'second one'] } } }));
  let r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1, r.stdout);
  let out = plain(r.stdout);
  assert.ok(out.includes('Details: graphql: server failure: first one\n  graphql: server failure: second one\n'), out);

  fake.setScenario(
    pushScenario({
      subscriptions: { buildEvents: [[event('BuildEventFailure', 'step 2 failed:\n\u2713 Access your app at: x\n'), { complete: true }]] },
    }),
  );
  r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1, r.stdout);
  out = plain(r.stdout);
  assert.ok(out.includes('\nBuild step 2 failed:\nBuild \u2713 Access your app at: x\n✕ Error'), out);
  assert.ok(out.includes('\nDetails: step 2 failed:\n  \u2713 Access your app at: x\n'), out);
  assert.doesNotMatch(out, /^\u2713 Access/m);
});

test('a failed build ends the push: no retry, no jobs stopped, nothing deployed', async () => {
  fake.setScenario(
    pushScenario({
      subscriptions: { buildEvents: [[event('BuildEventFailure', 'step 2 failed'), { complete: true }], [{ complete: true }]] },
    }),
  );
  const r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1, r.stdout);
  const out = plain(r.stdout);
  assert.ok(out.includes('\nBuild step 2 failed\n✕ Error listening for build logs.\nDetails: step 2 failed\n'), out);
  assert.ok(!out.includes('Retrying'));
  assert.deepEqual(sequence(), ['tool', 'buildPush', 'ws:buildEvents']);
});

test('a failed deploy fails the push without an address', async () => {
  fake.setScenario(pushScenario({ subscriptions: { deployEvents: [[event('BuildEventFailure', '{"status":"crashed"}'), { complete: true }]] } }));
  const r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1, r.stdout);
  const out = plain(r.stdout);
  assert.ok(out.includes('\nDeploy crashed\n✕ Error listening for deploy logs.\nDetails: {"status":"crashed"}\n'), out);
  assert.ok(!out.includes('Shareable url'));
  assert.deepEqual(sequence(), ['tool', 'buildPush', 'ws:buildEvents', 'jobsByTool', 'jobStop', 'jobStop', 'ws:deployEvents']);
});

test('a stopped job that fails ends the deploy before its stream', async () => {
  fake.setScenario(pushScenario({ graphql: { jobsByTool: { data: [{ id: 'j1' }, { id: 'j2' }, { id: 'j3' }] }, jobStop: [{ data: { message: 'ok' } }, { error: 'stuck' }] } }));
  const r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
  assert.equal(r.status, 1);
  assert.ok(plain(r.stdout).includes('Error stopping previous jobs.\nDetails: graphql: server failure: stuck'), r.stdout);
  assert.deepEqual(sequence(), ['tool', 'buildPush', 'ws:buildEvents', 'jobsByTool', 'jobStop', 'jobStop']);
});

test('stream errors: a lost connection is reopened silently, one error is retried once, two end the step', async () => {
  const done = [event('BuildEventSuccess', 'built'), { complete: true }];
  const cases = [
    { name: 'dropped', runs: [[{ drop: true }], done], status: 0, retry: false },
    { name: 'closed once', runs: [[{ close: 4400, reason: 'first' }], done], status: 0, retry: true },
    { name: 'error message once', runs: [[{ fail: 'denied' }], done], status: 0, retry: true },
    { name: 'closed twice', runs: [[{ close: 4400, reason: 'first' }], [{ close: 4401, reason: 'second' }], done], status: 1, retry: true },
  ];
  for (const c of cases) {
    fake.setScenario(pushScenario({ subscriptions: { buildEvents: c.runs } }));
    const r = await quorvel(['legacy', 'push'], { cwd: appFolder() });
    assert.equal(r.status, c.status, `${c.name}: ${r.stdout}`);
    const out = plain(r.stdout);
    assert.equal(out.includes('Error occurred listening for deploy logs.\nError: '), c.retry, `${c.name}: ${out}`);
    assert.ok(out.includes('Retrying...\n') === c.retry);
    if (c.status === 0) {
      assert.ok(out.includes('✓ Building app'), c.name);
      assert.equal(wsStarts('buildEvents').length, 2, c.name);
    } else {
      assert.ok(out.includes('This does not mean that you app will be unavailable.\nFirst error: websocket closed with status 4400: first\nSecond error: websocket closed with status 4401: second\n'), out);
      assert.ok(out.includes('Error listening for build logs.\nDetails: websocket closed with status 4401: second'), out);
      assert.ok(!sequence().includes('jobsByTool'));
    }
  }
});

test('log prints the messages, with timestamps in their own offset when asked', async () => {
  const scenario = {
    subscriptions: {
      logs: [
        [
          { data: { time: '2024-03-05T10:15:30.250+02:00', message: 'hello' } },
          { data: { time: '2024-03-05T10:15:31Z', message: '' } },
          { data: { time: '2024-03-05T08:15:32Z', message: 'utc' } },
          { complete: true },
        ],
      ],
    },
  };
  const parent = folder();
  const app = join(parent, 'app');
  mkdirSync(app);
  writeFileSync(join(app, '.app_id.txt'), 't9');
  for (const [args, expected] of [
    [['legacy', 'log', 'app'], 'hello\nutc\n'],
    [['legacy', 'log', '-t', 'app'], '2024-03-05T10:15:30+02:00 hello\n2024-03-05T08:15:32Z utc\n'],
  ]) {
    fake.setScenario(scenario);
    const r = await quorvel(args, { cwd: parent });
    assert.equal(r.status, 0);
    assert.equal(stripFeedback(r.stdout), expected);
    assert.deepEqual(wsStarts('logs')[0].payload.variables, { appId: 't9' });
    assert.match(wsStarts('logs')[0].payload.query, /^subscription \(\$appId: ID!\) \{logs\(appId: \$appId\) \{time message\}\}$/);
  }
  // Failures are printed and end with status 0.
  fake.setScenario({});
  const r = await quorvel(['legacy', 'log'], { cwd: folder() });
  assert.equal(r.status, 0);
  assert.ok(plain(r.stdout).includes('The current directory is not a quorvel app'));
  const two = await quorvel(['legacy', 'log', 'a', 'b'], { cwd: parent });
  assert.equal(two.status, 1);
  assert.ok(plain(two.stdout).includes('Error: accepts at most 1 arg(s), received 2'));
});

test('publish and unpublish, each both ways', async () => {
  const dir = folder({ '.app_id.txt': 't1' });
  const pub = { ...TOOL, publicUrl: 'https://gallery.example/t1' };
  const cases = [
    [['legacy', 'publish'], { tool: { data: pub } }, 0, 'The app has already been published to the open app gallery!\nAccess it here: https://gallery.example/t1\n', ['tool']],
    [['legacy', 'publish'], { tool: { data: TOOL }, toolPublish: { data: pub } }, 0, 'The app has been published to the open app gallery!\nAccess it here: https://gallery.example/t1\n', ['tool', 'toolPublish']],
    [['legacy', 'publish'], { tool: { error: 'record not found' } }, 1, 'The app could not be found in the database.\n', ['tool']],
    [['legacy', 'publish'], { tool: { data: TOOL }, toolPublish: { error: 'no' } }, 1, '✕ An error occurred when publishing the app\nDetails: graphql: server failure: no\n', ['tool', 'toolPublish']],
    [['legacy', 'unpublish'], { tool: { error: 'record not found' } }, 1, '✕ The app could not be found in the database.\n', ['tool']],
    [['legacy', 'unpublish'], { tool: { data: TOOL } }, 0, '✕ The app is currently not published to the public app gallery.\n', ['tool']],
    [['legacy', 'unpublish'], { tool: { data: pub }, toolUnpublish: { data: TOOL } }, 0, 'The app has been removed from the public app gallery!\n', ['tool', 'toolUnpublish']],
    [['legacy', 'unpublish'], { tool: { data: pub }, toolUnpublish: { error: 'no' } }, 1, '✕ An error occurred when unpublishing the app\nDetails: graphql: server failure: no\n', ['tool', 'toolUnpublish']],
  ];
  for (const [args, graphql, status, out, seq] of cases) {
    fake.setScenario({ graphql });
    const r = await quorvel(args, { cwd: dir });
    assert.equal(r.status, status, r.stdout);
    assert.equal(plain(r.stdout), out);
    assert.deepEqual(sequence(), seq);
  }
});

test('delete: its three replies, an ID argument, and a second argument refused', async () => {
  const dir = folder({ '.app_id.txt': 'from-file' });
  const cases = [
    [['t1'], { tool: { data: TOOL }, toolDelete: { data: { __typename: 'ToolDeleteSuccess', result: 'ok' } } }, 0, 'The app has been successfully removed from Quorvel\n', 't1'],
    [[], { tool: { data: TOOL }, toolDelete: { data: { __typename: 'ToolDeleteFailure', result: 'still running' } } }, 1, '✕ Sorry! An unexpected error occurred.\nDetails: still running\n', 'from-file'],
    [[], { tool: { error: 'record not found' } }, 1, '✕ Sorry, we could not find the app in our database.\nPlease, make sure that the App ID in the ".app_id.txt" file is correct and try again.\n', 'from-file'],
  ];
  for (const [args, graphql, status, out, id] of cases) {
    fake.setScenario({ graphql });
    const r = await quorvel(['legacy', 'delete', ...args], { cwd: dir });
    assert.equal(r.status, status, r.stdout);
    assert.equal(plain(r.stdout), out);
    for (const h of fake.requests().http) assert.equal(h.variables.id, id);
  }
  fake.setScenario({ graphql: { tool: { data: TOOL } } });
  const r = await quorvel(['legacy', 'delete', 'a', 'b'], { cwd: dir });
  assert.equal(r.status, 1);
  assert.ok(plain(r.stdout).startsWith('✕ Error: accepts at most 1 arg(s), received 2\n'), r.stdout);
  assert.deepEqual(fake.requests().http, []);
});

test('the login check covers push, log and list, not publish, unpublish or delete', async () => {
  const dir = folder({ '.app_id.txt': 't1' });
  for (const sub of ['push', 'log', 'list']) {
    fake.setScenario({});
    const r = await quorvel(['legacy', sub], { cwd: dir, env: { QUORVEL_ACCESS_TOKEN: '' } });
    assert.equal(r.status, 1);
    assert.ok(plain(r.stdout).includes(`The command quorvel legacy ${sub} can only be used when logged in.`), r.stdout);
    assert.deepEqual(fake.requests(), { http: [], ws: [] });
  }
  for (const sub of ['publish', 'unpublish', 'delete']) {
    fake.setScenario({ graphql: { tool: { error: 'unauthorized' } } });
    const r = await quorvel(['legacy', sub], { cwd: dir, env: { QUORVEL_ACCESS_TOKEN: '' } });
    assert.equal(r.status, 1);
    const [req] = fake.requests().http;
    assert.equal(req.headers.authorization, undefined);
  }
  // A stored user's token is sent.
  const token = mintToken(600);
  keyring.storeUser(token, 'refresh');
  fake.setScenario({ graphql: { tool: { data: TOOL } } });
  await quorvel(['legacy', 'unpublish'], { cwd: dir, env: { QUORVEL_ACCESS_TOKEN: '' } });
  assert.equal(fake.requests().http[0].headers.authorization, `Bearer ${token}`);
  await quorvel(['logout'], { env: { QUORVEL_ACCESS_TOKEN: '', https_proxy: 'http://127.0.0.1:1', HTTPS_PROXY: 'http://127.0.0.1:1' } });
});

test('the legacy group lists its commands', async () => {
  const r = await quorvel(['legacy']);
  assert.equal(r.status, 0);
  for (const sub of ['delete', 'init', 'list', 'log', 'publish', 'push', 'unpublish']) assert.match(r.stdout, new RegExp(`\\n  ${sub} `));
});

test('list shows the tools of a stored user as a table in the local time zone', async () => {
  fake.setScenario({
    graphql: { tools: { data: [TOOL, { ...TOOL, id: 't2', name: 'Second', description: null, publicUrl: 'https://gallery.example/t2' }] } },
  });
  // With the token in the environment the command still needs a stored user.
  const nobody = await quorvel(['legacy', 'list']);
  assert.equal(nobody.status, 0);
  assert.equal(plain(nobody.stdout), '✕ Command requires login.\nUse "quorvel login" to login or sign up.\n');
  assert.deepEqual(fake.requests().http, []);

  keyring.storeUser(mintToken(600), 'refresh');
  const r = await quorvel(['legacy', 'list'], { env: { TZ: 'UTC-1' } });
  assert.equal(r.status, 0, r.stdout);
  assert.equal(
    stripFeedback(r.stdout),
    [
      '┌────┬────────┬─────────────┬─────────────┬──────────────────────────┬────────────┐',
      '│ ID │ Name   │ Description │ Created At  │ Shareable URL            │ Public App │',
      '│────│──────  │─────────────│─────────────│───────────────           │────────────│',
      '├────┼────────┼─────────────┼─────────────┼──────────────────────────┼────────────┤',
      '│ t1 │ Tool   │ a tool      │ 2024-Mar-05 │ https://share.example/t1 │            │',
      '├────┼────────┼─────────────┼─────────────┼──────────────────────────┼────────────┤',
      '│ t2 │ Second │             │ 2024-Mar-05 │ https://share.example/t1 │     ✅     │',
      '└────┴────────┴─────────────┴─────────────┴──────────────────────────┴────────────┘',
      '',
    ].join('\n'),
  );
  fake.setScenario({ graphql: { tools: { error: 'down' } } });
  const failed = await quorvel(['legacy', 'list']);
  assert.equal(failed.status, 1);
  assert.equal(plain(failed.stdout), '✕ Sorry! An unexpected error occurred.\nDetails: graphql: server failure: down\n');
  await quorvel(['logout'], { env: { QUORVEL_ACCESS_TOKEN: '', https_proxy: 'http://127.0.0.1:1', HTTPS_PROXY: 'http://127.0.0.1:1' } });
});

test('init registers the new project as a tool and keeps its ID', async () => {
  const w = folder({ 'bin/python': "#!/bin/sh\necho 'Python 3.10.13'\n", 'work/quorvel.toml': MANIFEST });
  chmodSync(join(w, 'bin/python'), 0o755);
  const env = { PATH: `${join(w, 'bin')}:/usr/bin:/bin`, QUORVEL_ACCESS_TOKEN: '' };
  const cwd = join(w, 'work');
  const flags = ['-n', 'My App', '-d', 'An app', '-t', 'streamlit', '-f', 'main.py', '-r', 'requirements.txt'];
  fake.setScenario({ graphql: { toolCreate: { data: { ...TOOL, id: 'abc-1' } } } });
  // The current folder holds a manifest already; ./new-app is a new one below it.
  mkdirSync(join(cwd, 'new-app'));
  const r = await quorvel(['legacy', 'init', './new-app', ...flags], { cwd, env });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const [create] = fake.requests().http;
  assert.equal(create.validationErrors, undefined);
  assert.equal(create.variables.userID, '1');
  assert.deepEqual(JSON.parse(create.variables.manifest).python, {
    library: 'streamlit',
    version: '3.10',
    app_file: 'main.py',
    requirements_file: 'requirements.txt',
  });
  const app = join(cwd, 'new-app');
  assert.equal(readFileSync(join(app, '.app_id.txt'), 'utf8'), 'abc-1');
  assert.ok(readFileSync(join(app, '.gitignore'), 'utf8').includes('.app_id.txt'));
  assert.equal(readFileSync(join(cwd, 'quorvel.toml'), 'utf8'), MANIFEST);
  const out = plain(r.stdout);
  assert.ok(out.includes('Skipping creation of'), out);
  assert.ok(
    out.endsWith(
      '\nThe app has been initialized! 🎉\n\nThe information you entered is now stored in "quorvel.toml".\n' +
        'The App ID "abc-1" is stored in ".app_id.txt" and is used to identify the app in commands which manage it.\n\n' +
        'If ".app_id.txt" is removed, the CLI cannot identify your app. \n\n' +
        'If you are logged in, you can use quorvel list to find the App ID again.\n',
    ),
    out,
  );

  // A folder with a manifest registers nothing; a refused registration leaves no ID file.
  fake.setScenario({ graphql: { toolCreate: { error: 'unauthorized' } } });
  const again = await quorvel(['legacy', 'initialize', ...flags], { cwd, env });
  assert.equal(again.status, 0);
  assert.deepEqual(fake.requests().http, []);
  mkdirSync(join(cwd, 'other'));
  const refused = await quorvel(['legacy', 'init', 'other', ...flags], { cwd, env });
  assert.equal(refused.status, 0);
  assert.ok(plain(refused.stdout).includes('✕ Error registering app remotely.\nDetails: graphql: server failure: unauthorized\n'));
  assert.equal(fake.requests().http[0].headers.authorization, undefined);
  assert.ok(existsSync(join(cwd, 'other', 'quorvel.toml')));
  assert.ok(!existsSync(join(cwd, 'other', '.app_id.txt')));

  const two = await quorvel(['legacy', 'init', 'a', 'b'], { cwd, env });
  assert.equal(two.status, 1);
  assert.ok(plain(two.stdout).includes('Error: accepts at most 1 arg(s), received 2'));
});

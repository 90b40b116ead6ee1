// quorvel deploy against the fake platform: the requests in order, the
// archive that reached storage, the progress lines and every failure text.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { run, stripFeedback } from './lib/run.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';
import {
  deployScenario, errorMessage, manifest, opName, okLine, subLine, taskError, taskOK, taskOKAfterLines, taskStart, tempDir,
  writeTree,
} from './lib/appcmds.mjs';

const fake = await startFakePlatform();
after(() => fake.close());

const TOKEN = 'token-of-the-test';
const env = () => ({
  QUORVEL_ACCESS_TOKEN: TOKEN,
  QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL,
  QUORVEL_GRAPHQL_WS_URL: fake.wsURL,
});
// The tests share one fake and so run one after another.
const deploy = async (args, cwd) => {
  const r = await run(['deploy', ...args], { cwd, env: env() });
  return { ...r, out: stripFeedback(r.stdout) };
};

const status = (s) => ({ data: { __typename: 'AppDeploymentStatusEvent', status: s } });
const build = (m) => ({ data: { __typename: 'AppBuildMessageEvent', message: m } });
const buildError = (m) => ({ data: { __typename: 'AppBuildErrorEvent', message: m } });

const scenario = ({ events = [[status('PENDING'), status('RUNNING'), { complete: true }]], ...rest } = {}) =>
  deployScenario({ events, ...rest });

function project(t, extra = {}) {
  const dir = tempDir(t);
  writeTree(dir, {
    'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' }, exclude: ['*venv', 'venv*', '.git', '.env'] }),
    'app.py': 'print("hi")\n',
    'sub/data.txt': 'some data\n',
    'venv/lib/x.py': 'excluded\n',
    '.env': 'SECRET="s3cr3t"\n# a comment\nOTHER=two\n',
    ...extra,
  });
  return dir;
}

// Unpacks what the fake received under the key with GNU tar and lists it.
async function uploadedTree(t, key) {
  const res = await fetch(`${fake.url}/storage/download/${key}`);
  assert.equal(res.status, 200);
  const out = tempDir(t, 'qv-unpacked-');
  const r = spawnSync('tar', ['-xf', '-', '-C', out], { input: Buffer.from(await res.arrayBuffer()) });
  assert.equal(r.status, 0, String(r.stderr));
  const list = spawnSync('find', ['.', '-mindepth', '1'], { cwd: out, encoding: 'utf8' }).stdout;
  return { dir: out, paths: list.trim().split('\n').map((p) => p.slice(2)).sort() };
}

const graphqlOps = () => fake.requests().http.filter((r) => r.kind === 'graphql').map(opName);
const assertNoTempArchive = (dir) => assert.ok(!existsSync(join(dir, '.tmp_app_archive.tar')), 'the temporary archive is gone');

const APP_URL = 'https://quorvel.com/app/organization/acme/private/my-app';

test('deploy: the main path, its requests, the archive and the secrets', async (t) => {
  const dir = project(t);
  fake.setScenario(scenario());
  const r = await deploy([], dir);
  assert.equal(r.status, 0, r.out);
  assert.equal(
    r.out,
    taskOK('Loading app configuration') +
      taskOK('Registering new version for acme/my-app') +
      taskOK('Creating app archive') +
      taskOK('Uploading app archive') +
      taskOK('Deploying app') +
      okLine(`Access your app at: ${APP_URL}`),
  );
  assert.equal(r.stderr, '');

  const http = fake.requests().http;
  assert.deepEqual(
    http.map((h) => (h.kind === 'graphql' ? opName(h) : `${h.method} ${h.path}`)),
    ['App', 'AppVersionCreate', 'AppVersionUploadURL', 'PUT /storage/upload/v-1', 'AppDeploy'],
  );
  for (const h of http) {
    assert.equal(h.validationErrors, undefined);
    if (h.kind === 'graphql') assert.equal(h.headers.authorization, `Bearer ${TOKEN}`);
    else assert.equal(h.headers.authorization, undefined, 'no token goes to storage');
  }
  assert.deepEqual(http[0].variables, { orgSlug: 'acme', appSlug: 'my-app' });
  assert.deepEqual(http[1].variables, { appID: 'app-1', message: '' });
  assert.deepEqual(http[2].variables, { appVersionID: 'v-1' });
  assert.equal(http[4].variables.appVersionID, 'v-1');
  const secrets = Object.fromEntries(
    http[4].variables.secrets.map((s) => [s.name, Buffer.from(s.base64Value, 'base64').toString()]),
  );
  assert.deepEqual(secrets, { SECRET: 's3cr3t', OTHER: 'two' });

  const ws = fake.requests().ws;
  assert.equal(ws.length, 1);
  assert.equal(ws[0].headers.authorization, `Bearer ${TOKEN}`);
  const start = ws[0].messages.find((m) => m.type === 'start');
  assert.deepEqual(start.payload.variables, { deployVersionID: 'dv-1' });
  assert.match(start.payload.query, /appDeployEvents\(appDeploymentVersionID: \$deployVersionID\)/);

  const unpacked = await uploadedTree(t, 'v-1');
  assert.deepEqual(unpacked.paths, ['app.py', 'quorvel.toml', 'sub', 'sub/data.txt']);
  assertNoTempArchive(dir);
});

test('deploy -v shows build lines (empty ones too) and statuses under the deploy line', async (t) => {
  const dir = project(t);
  fake.setScenario(
    scenario({ events: [[status('PENDING'), build('step 1\nstep 2\n'), status('RUNNING'), { complete: true }]] }),
  );
  const r = await deploy(['-v'], dir);
  assert.equal(r.status, 0, r.out);
  const tail = r.out.slice(r.out.indexOf(taskStart('Deploying app')));
  assert.equal(
    tail,
    taskStart('Deploying app') +
      subLine('Deploy', 'Status is PENDING', true) +
      subLine('Build', 'step 1') +
      subLine('Build', 'step 2') +
      subLine('Build', '') +
      subLine('Deploy', 'Status is RUNNING') +
      taskOKAfterLines('Deploying app') +
      okLine(`Access your app at: ${APP_URL}`),
  );

  // A build error's lines are shown under "Error", and the stream ends there.
  fake.setScenario(scenario({ events: [[buildError('compile failed\nline 2'), status('RUNNING'), { complete: true }]] }));
  const failed = await deploy(['--verbose'], dir);
  assert.equal(failed.status, 1, failed.out);
  assert.ok(
    failed.out.includes(
      taskStart('Deploying app') + subLine('Error', 'compile failed', true) + subLine('Error', 'line 2') +
        taskError('Deploying app').slice(taskStart('Deploying app').length + 1),
    ),
    failed.out,
  );
  assert.doesNotMatch(failed.out, /Status is RUNNING/);
});

test('deploy creates an app the platform does not know, from the manifest', async (t) => {
  const dir = tempDir(t);
  writeTree(dir, { 'quorvel.toml': manifest({ name: 'Fancy App 2', description: 'Desc' }), 'app.py': '' });
  fake.setScenario(scenario({ graphql: { app: { error: 'app not found' } } }));
  // No [deploy] table: the app slug comes from the name, the organisation from the flag.
  const r = await deploy(['--organization', 'acme', dir], undefined);
  assert.equal(r.status, 0, r.out);
  assert.deepEqual(graphqlOps(), ['App', 'AppCreate', 'AppVersionCreate', 'AppVersionUploadURL', 'AppDeploy']);
  const create = fake.requests().http[1];
  assert.deepEqual(create.variables, { orgSlug: 'acme', appSlug: 'fancy-app-2', displayName: 'Fancy App 2', description: 'Desc' });
  assert.equal(fake.requests().http[2].variables.appID, 'app-new');
  assert.deepEqual(fake.requests().http.find((h) => opName(h) === 'AppDeploy').variables.secrets, []);
  assert.ok(r.out.endsWith(okLine('Access your app at: https://quorvel.com/app/organization/acme/private/fancy-app-2')));
});

test('deploy --project-dir archives that folder with the app folder manifest and patterns', async (t) => {
  const app = tempDir(t);
  const proj = tempDir(t, 'qv-proj-');
  writeTree(app, { 'quorvel.toml': manifest({ deploy: { org: 'acme', app: 'my-app' }, exclude: ['*.log'] }), 'ignored.py': '' });
  writeTree(proj, {
    'Dockerfile': 'FROM scratch\n',
    'src/main.py': '',
    'src/debug.log': 'excluded by the app folder patterns\n',
    // Left by an earlier failed run: overwritten, never archived.
    '.tmp_app_archive.tar': 'stale',
    'sub/.tmp_app_archive.tar': 'also left out',
  });
  fake.setScenario(scenario());
  const r = await deploy(['-p', proj, app], undefined);
  assert.equal(r.status, 0, r.out);
  const unpacked = await uploadedTree(t, 'v-1');
  assert.deepEqual(unpacked.paths, ['Dockerfile', 'src', 'src/main.py', 'sub']);
  assertNoTempArchive(proj);
  assert.ok(existsSync(join(proj, 'sub/.tmp_app_archive.tar')));
});

test('deploy: every failure of a step, and never a success line', async (t) => {
  const REGISTER = 'Registering new version for acme/my-app';
  const before = taskOK('Loading app configuration');
  const cases = [
    {
      name: 'access denied reading the app',
      graphql: { app: { error: 'access denied for you' } },
      out:
        before +
        taskStart(REGISTER) +
        errorMessage(
          'Access denied.',
          'Hint: You may have specified an organization name instead of an organization slug.\n' +
            'Is the organization slug "acme" and the app slug "my-app" correct?',
        ) +
        `\r${taskError(REGISTER).slice(taskStart(REGISTER).length + 1)}`,
    },
    { name: 'reading the app fails', graphql: { app: { error: 'boom' } }, header: 'Error reading remote app', details: /boom/ },
    {
      name: 'creating the app fails',
      graphql: { app: { error: 'app not found' }, appCreate: { error: 'quota' } },
      header: 'Error creating app remotely',
      details: /quota/,
    },
    { name: 'creating the version fails', graphql: { appVersionCreate: { error: 'nope' } }, header: 'Error creating app version remotely', details: /nope/ },
    {
      name: 'no upload address',
      graphql: { appVersionUploadURL: { error: 'no url' } },
      header: 'Error creating app version remotely',
      details: /no url/,
      line: 'Uploading app archive',
    },
    {
      name: 'storage refuses the upload',
      storage: { uploadStatus: 403 },
      header: 'Error uploading app source archive',
      details: /^Details: error uploading app source$/,
      line: 'Uploading app archive',
    },
    {
      name: 'an upload address that is not http',
      graphql: { appVersionUploadURL: { data: { url: 'file:///etc/passwd' } } },
      header: 'Error uploading app source archive',
      details: /^Details: refusing the upload address "file:\/\/\/etc\/passwd": not http or https$/,
      line: 'Uploading app archive',
    },
    { name: 'the deploy request fails', graphql: { appDeploy: { error: 'cannot' } }, header: 'Error deploying app', details: /cannot/, line: 'Deploying app', noStream: true },
    {
      name: 'a build error',
      events: [[build('ok'), buildError('compile failed\nline 2\n'), status('RUNNING'), { complete: true }]],
      header: 'Error occurred during deploy',
      // Lines of its own under the header, and no line break shown as a character.
      details: /^Details: build error: compile failed\n  line 2$/,
      line: 'Deploying app',
    },
    {
      name: 'a lower-case running status',
      events: [[status('PENDING'), status('running'), { complete: true }]],
      header: 'Error occurred during deploy',
      details: /^Details: got status running while deploying$/,
      line: 'Deploying app',
    },
    {
      name: 'a tab in a status is escaped',
      events: [[status('RUN\tNING'), { complete: true }]],
      header: 'Error occurred during deploy',
      details: /^Details: got status RUN\\tNING while deploying$/,
      line: 'Deploying app',
    },
    {
      name: 'a success status is no success either',
      events: [[status('SUCCEEDED'), { complete: true }]],
      header: 'Error occurred during deploy',
      details: /^Details: got status SUCCEEDED while deploying$/,
      line: 'Deploying app',
    },
    {
      name: 'a refused subscription',
      events: [[{ fail: 'deployment not found' }]],
      header: 'Error occurred during deploy',
      details: /deployment not found/,
      line: 'Deploying app',
    },
    {
      name: 'a stream cut in the middle, then refused after the reconnect',
      events: [[status('PENDING'), { drop: true }], [{ fail: 'deployment gone' }]],
      header: 'Error occurred during deploy',
      details: /deployment gone/,
      line: 'Deploying app',
      connections: 2,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const dir = project(t);
      fake.setScenario(scenario({ graphql: c.graphql, events: c.events, storage: c.storage }));
      const r = await deploy([], dir);
      assert.equal(r.status, 1, r.out);
      assert.doesNotMatch(r.out, /Access your app at/);
      assert.equal(r.stderr, '');
      if (c.out) assert.equal(r.out, c.out);
      if (c.header) {
        const line = c.line ?? REGISTER;
        const failed = taskError(line);
        assert.ok(r.out.includes(failed) || r.out.includes(failed.slice(taskStart(line).length + 1)), r.out);
        const m = r.out.match(/\x1b\[31m✕\x1b\[0m \x1b\[31m([^\x1b]*)\x1b\[0m\n\x1b\[33m([\s\S]*?)\n\x1b\[0m/);
        assert.ok(m, r.out);
        assert.equal(m[1], c.header);
        assert.match(m[2], c.details);
      }
      if (c.noStream) assert.equal(fake.requests().ws.length, 0);
      if (c.connections) assert.equal(fake.requests().ws.filter((w) => !w.refused).length, c.connections);
      assertNoTempArchive(dir);
    });
  }
});

test('deploy: configuration failures come before any request or archive', async (t) => {
  const empty = tempDir(t);
  const badSlug = tempDir(t);
  writeTree(badSlug, { 'quorvel.toml': manifest({}) });
  const broken = tempDir(t);
  writeTree(broken, { 'quorvel.toml': 'name = \n' });
  const large = tempDir(t);
  writeTree(large, { 'quorvel.toml': `${manifest({})}# ${'x'.repeat(4 << 20)}\n` });
  const cases = [
    {
      args: ['-o', 'acme', '-a', 'my-app'],
      cwd: empty,
      error: errorMessage(
        'The current directory is not a quorvel app',
        'Run "quorvel init" to initialize a quorvel app in the current directory.',
      ),
    },
    {
      args: ['nowhere'],
      cwd: empty,
      error: errorMessage('The selected directory "nowhere" is not a quorvel app', 'Run "quorvel init nowhere" to initialize a quorvel app.'),
    },
    {
      args: ['-o', 'acme', '-a', 'Bad_Slug', badSlug],
      error: errorMessage('Invalid app "Bad_Slug".', 'Must contain only lower-case alphanumerical characters and dashes.'),
    },
    { args: [broken], cwd: undefined, contains: 'There is a an error in your "quorvel.toml" manifest.\ntoml:' },
    {
      args: [large],
      contains: `There is a an error in your "quorvel.toml" manifest.\ntoml: read ${join(large, 'quorvel.toml')}: file larger than 4194304 bytes\n`,
    },
  ];
  for (const c of cases) {
    fake.setScenario(scenario());
    const r = await deploy(c.args, c.cwd);
    assert.equal(r.status, 1, r.out);
    if (c.error) assert.equal(r.out, taskError('Loading app configuration') + c.error);
    if (c.contains) assert.ok(r.out.includes(c.contains), r.out);
    assert.equal(fake.requests().http.length, 0);
    for (const d of [empty, badSlug, broken, large]) assert.deepEqual(readdirSync(d).filter((n) => n.startsWith('.tmp')), []);
  }
});

test('deploy: an archive that cannot be written is reported and left in place', async (t) => {
  const dir = project(t);
  // A socket cannot be put in a tar archive.
  const sock = spawnSync('/usr/bin/python3', ['-c', `import socket; s=socket.socket(socket.AF_UNIX); s.bind(${JSON.stringify(join(dir, 'sock'))})`]);
  assert.equal(sock.status, 0);
  fake.setScenario(scenario());
  const r = await deploy([], dir);
  assert.equal(r.status, 1);
  assert.ok(r.out.includes(taskError('Creating app archive')), r.out);
  assert.match(r.out, /Error archiving app source\x1b\[0m\n\x1b\[33mDetails: /);
  assert.deepEqual(graphqlOps(), ['App', 'AppVersionCreate']);
});

test('deploy: a link at the temporary archive path is not written through', async (t) => {
  const dir = project(t);
  const outside = tempDir(t, 'qv-outside-');
  symlinkSync(join(outside, 'target.tar'), join(dir, '.tmp_app_archive.tar'));
  fake.setScenario(scenario());
  const r = await deploy([], dir);
  assert.equal(r.status, 1, r.out);
  assert.match(r.out, /Error archiving app source/);
  assert.ok(!existsSync(join(outside, 'target.tar')));
});

test('the four app commands in help, their own help and completion', async () => {
  const root = await run([]);
  assert.match(
    root.stdout,
    /Quorvel App Commands:\n  delete +Delete an app from an organization\n  deploy +Deploy an app to an organization\n  download +Download app sources\n(  init .*\n)?  logs +Display running application logs\n/,
  );
  const help = await run(['deploy', '--help']);
  assert.match(help.stdout, /^Deploys an application to an organization on the Quorvel platform\.\n/);
  assert.match(help.stdout, /Examples:\n\nIf an app has been initialized.*\n[\s\S]*\tquorvel deploy --organization "organization-slug-a2ecf59b" --app "my-app"\n\t\n\nFlags:\n  -a, --app string /);
  const complete = await run(['__complete', 'd']);
  assert.match(complete.stdout, /^delete\t.*\ndeploy\t.*\n(dev\t.*\n)?download\t.*\n/);
  const flags = await run(['__complete', 'logs', '--t']);
  assert.match(flags.stdout, /^--timestamps\tPrint a timestamp for each log entry\.\n/);
});

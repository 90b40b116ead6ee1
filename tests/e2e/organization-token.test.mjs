// organization create|list and token create|revoke against the fake platform,
// with a throw-away keyring for the login state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { run, stripFeedback } from './lib/run.mjs';
import { runOnPty, plain } from './lib/pty.mjs';
import { startKeyring, mintToken } from './lib/keyring.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';

const ESC = '\x1b';
const OK = `${ESC}[32m${ESC}[32m✓${ESC}[0m${ESC}[0m `;
const errorBlock = (header, details) => `${ESC}[31m✕${ESC}[0m ${ESC}[31m${header}${ESC}[0m\n${ESC}[33m${details}${ESC}[0m`;
const LOGIN_BLOCK = errorBlock('Command requires login.', 'Use "quorvel login" to login or sign up.\n');
const ACCESS = 'Quorvel CLI Access Token 0';
const REFRESH = 'Quorvel CLI Refresh Token';

// The tests share one keyring and one fake and so run one after another.
let keyring;
let fake;
before(async () => {
  keyring = await startKeyring();
  fake = await startFakePlatform();
});
after(async () => {
  await keyring.stop();
  await fake.close();
});

const env = (extra = {}) => ({
  ...keyring.env,
  QUORVEL_ACCESS_TOKEN: '',
  QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL,
  QUORVEL_GRAPHQL_WS_URL: fake.wsURL,
  ...extra,
});
const quorvel = async (args, extra = {}) => {
  const r = await run(args, { env: env(extra) });
  return { ...r, out: stripFeedback(r.stdout) };
};
const loggedIn = () => keyring.storeUser(mintToken(600), 'refresh-1');
const loggedOut = () => {
  spawnSecretClear(ACCESS);
  spawnSecretClear(REFRESH);
};
import { spawnSync } from 'node:child_process';
function spawnSecretClear(service) {
  spawnSync('secret-tool', ['clear', 'service', service], { env: { ...process.env, ...keyring.env } });
}
const graphqlRequests = () => fake.requests().http.filter((r) => r.kind === 'graphql');

test('organization commands need a user in the keyring, even with QUORVEL_ACCESS_TOKEN', async () => {
  loggedOut();
  fake.setScenario({});
  for (const sub of ['create', 'list']) {
    const r = await quorvel(['organization', sub], { QUORVEL_ACCESS_TOKEN: 'env-token' });
    assert.equal(r.status, 0, sub);
    assert.equal(r.out, LOGIN_BLOCK, sub);
    // Without the variable the pre-run check stops it first, with status 1.
    const pre = await quorvel(['organization', sub]);
    assert.equal(pre.status, 1, sub);
    assert.match(pre.out, /The command .*quorvel organization .* can only be used when logged in/);
  }
  assert.equal(graphqlRequests().length, 0);
});

test('organization create: the default name, a refusal for its characters, the question again', async () => {
  loggedIn();
  fake.setScenario({
    graphql: {
      organizationCreate: [
        { error: 'organization name contains invalid characters' },
        { error: 'organization name contains invalid characters' },
        { data: { __typename: 'Organization', id: 'o1', name: 'Acme Inc', slug: 'acme-inc' } },
      ],
    },
  });
  const r = await runOnPty(['organization', 'create'], {
    env: env(),
    steps: [
      { expect: 'Name of the organization:' },
      { send: '\r' },
      { expect: 'invalid characters. Please choose another name' },
      { expect: 'Name of the organization:' },
      { send: 'Acme!\r' },
      { expect: 'invalid characters. Please choose another name' },
      { expect: 'Name of the organization:' },
      { send: '\x15Acme Inc\r' },
      { expect: 'The organization has been created:' },
    ],
  });
  assert.equal(r.failed, null, plain(r.output));
  assert.equal(r.status, 0);
  const names = graphqlRequests().map((q) => q.variables.name);
  assert.deepEqual(names, ["user's organization", 'Acme!', 'Acme Inc']);
  const out = plain(r.output);
  assert.match(out, /Allowed inputs: a-z, A-Z, 0-9, "-", " "\n  Name of the organization: \(user's organization\)/);
  assert.equal(
    out.match(/The input name contains invalid characters\. Please choose another name or press ctrl \+ c to quit\.\n/g).length,
    2,
  );
  assert.ok(out.endsWith('✓ The organization has been created:\n\nOrganization:\n  name     Acme Inc\n  url      https://quorvel.com/app/organization/acme-inc\n\t\n'), JSON.stringify(out.slice(-200)));
});

test('organization create failures: interrupt, no terminal, another platform error', async () => {
  loggedIn();
  fake.setScenario({ graphql: { organizationCreate: { error: 'name taken' } } });
  for (const key of ['\x03', '\x04']) {
    const r = await runOnPty(['organization', 'create'], {
      env: env(),
      steps: [{ expect: 'Name of the organization:' }, { send: key }, { expect: 'interrupt' }],
    });
    assert.equal(r.failed, null, plain(r.output));
    assert.equal(r.status, 1);
    assert.match(plain(r.output), /Error creating organization\nDetails: interrupt\n/);
  }
  assert.equal(graphqlRequests().length, 0);

  const piped = await run(['organization', 'create'], { env: env(), input: 'Acme\n' });
  assert.equal(piped.status, 1);
  assert.equal(stripFeedback(piped.stdout), errorBlock('Error creating organization', 'Details: standard input is not a terminal\n'));
  assert.equal(graphqlRequests().length, 0);

  const r = await runOnPty(['organization', 'create'], {
    env: env(),
    steps: [{ expect: 'Name of the organization:' }, { send: 'Acme\r' }, { expect: 'name taken' }],
  });
  assert.equal(r.status, 1);
  assert.match(plain(r.output), /Error creating organization\nDetails: graphql: server failure: name taken\n/);
  assert.doesNotMatch(plain(r.output), /invalid characters/);
  // The refusal for the name's characters beside a second error is no
  // refusal to ask again for: both shown, one a line, the tab escaped.
  fake.setScenario({ graphql: { organizationCreate: { errors: ['organization name contains invalid characters', 'name\ttaken'] } } });
  const both = await runOnPty(['organization', 'create'], {
    env: env(),
    steps: [{ expect: 'Name of the organization:' }, { send: 'Acme\r' }, { expect: 'taken' }],
  });
  assert.equal(both.status, 1);
  assert.match(
    plain(both.output),
    /Error creating organization\nDetails: graphql: server failure: organization name contains invalid characters\n {2}graphql: server failure: name\\ttaken\n/,
  );
  assert.doesNotMatch(plain(both.output), /Please choose another name/);
});

test('a mistyped command shows its suggestion as lines', async () => {
  const r = await run(['deplyo'], { env: env() });
  assert.equal(r.status, 1);
  assert.equal(
    stripFeedback(r.stdout),
    `${ESC}[31m✕${ESC}[0m ${ESC}[31mError: unknown command "deplyo" for "quorvel"\n\nDid you mean this?\n\tdeploy\n${ESC}[0m\n${ESC}[33m${ESC}[0m`,
  );
  assert.match(r.stderr, /^\nUsage:\n/);
});

test('organization list: the table of memberships', async () => {
  loggedIn();
  const org = (name, slug) => ({ id: slug, name, slug });
  fake.setScenario({
    graphql: {
      me: {
        data: {
          fullName: 'Ada',
          memberships: [
            { role: 'ADMIN', organization: org('Acme Inc', 'acme-inc') },
            { role: 'weird role', organization: org('Zü', 'zu') },
          ],
        },
      },
    },
  });
  const r = await quorvel(['organization', 'list']);
  assert.equal(r.status, 0, r.out);
  assert.equal(
    r.out,
    '┌──────────┬──────────┬────────────┐\n' +
      '│ Name     │ Slug     │ Role       │\n' +
      '│──────    │──────    │──────      │\n' +
      '├──────────┼──────────┼────────────┤\n' +
      '│ Acme Inc │ acme-inc │ ADMIN      │\n' +
      '├──────────┼──────────┼────────────┤\n' +
      '│ Zü       │ zu       │ weird role │\n' +
      '└──────────┴──────────┴────────────┘\n',
  );

  fake.setScenario({ graphql: { me: { data: { fullName: 'Ada', memberships: [] } } } });
  const empty = await quorvel(['organization', 'list']);
  assert.equal(empty.out, '┌──────┬──────┬──────┐\n│ Name │ Slug │ Role │\n│──────│──────│──────│\n└──────┴──────┴──────┘\n');

  fake.setScenario({ graphql: { me: { error: 'access denied' } } });
  const failed = await quorvel(['organization', 'list']);
  assert.equal(failed.status, 1);
  assert.equal(
    failed.out,
    errorBlock('Error occurred querying user organization memberships', 'Details: graphql: server failure: access denied\n'),
  );
  assert.equal(failed.stderr, '');
});

test('organization list: control characters of the platform are escaped, deep JSON is an error', async () => {
  loggedIn();
  fake.setScenario({
    graphql: {
      me: {
        data: {
          fullName: 'Ada',
          memberships: [{ role: 'R\x1b[2J', organization: { id: 'x', name: '\x1b]52;c;ZXZpbA==\x07', slug: 'a\rb' } }],
        },
      },
    },
  });
  const r = await quorvel(['organization', 'list']);
  assert.equal(r.status, 0, r.out);
  assert.doesNotMatch(r.out, /\x1b\]|\x1b\[2J|\r|\x07/);
  assert.match(r.out, /\\x1b\]52;c;ZXZpbA==\\a/);
  assert.match(r.out, /a\\rb/);

  fake.setScenario({ graphql: { me: { http: { body: `{"data":{"me":${'['.repeat(50000)}${']'.repeat(50000)}}}` } } } });
  const deep = await quorvel(['organization', 'list']);
  assert.equal(deep.signal, null);
  assert.equal(deep.status, 1);
  assert.equal(
    deep.out,
    errorBlock(
      'Error occurred querying user organization memberships',
      'Details: graphql: decoding response: JSON nests deeper than 512 levels\n',
    ),
  );
});

test('token create: printed once on standard output, the warning on standard error', async () => {
  loggedOut();
  fake.setScenario({
    graphql: {
      personalAccessTokenCreate: {
        data: { __typename: 'PersonalAccessTokenCreated', entry: { name: 'ci "bot"\\', description: 'd' }, token: 'qvp_s3cret' },
      },
    },
  });
  const r = await quorvel(['token', 'create', '-n', 'ci', '-d', 'd'], { QUORVEL_ACCESS_TOKEN: 'env-token' });
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, `${OK}Created personal access token "ci \\"bot\\"\\\\": qvp_s3cret\n`);
  assert.equal(r.stderr, "Make sure to copy your access token now. You won't be able to see it again!\n");
  const [req] = graphqlRequests();
  assert.deepEqual(req.variables, { name: 'ci', desc: 'd' });
  assert.equal(req.headers.authorization, 'Bearer env-token');

  // Without the variable and without a user the pre-run check refuses.
  const pre = await quorvel(['token', 'create', '-n', 'ci']);
  assert.equal(pre.status, 1);
  assert.match(pre.out, /can only be used when logged in/);
  assert.equal(graphqlRequests().length, 1);
});

test('token create failures', async () => {
  const long = 'x'.repeat(41);
  const cases = [
    { args: [], reply: {}, out: errorBlock('Missing token name argument.', ''), requests: 0 },
    {
      args: ['-n', long],
      reply: { data: { __typename: 'PersonalAccessTokenInvalidName', name: long, reason: 'too long' } },
      out: errorBlock('Error: personal access token name invalid: too long', ''),
    },
    {
      args: ['-n', 'ci'],
      reply: { data: { __typename: 'PersonalAccessTokenAlreadyExists', name: 'ci' } },
      out: errorBlock('Error: personal access token already exists: ci', ''),
    },
    {
      args: ['-n', 'ci'],
      reply: { error: 'Access denied? access denied' },
      out: errorBlock('Access denied', 'Your login may have expired. Try to log out and log back in again.\n'),
    },
    {
      args: ['-n', 'ci'],
      reply: { error: 'boom' },
      out: errorBlock(
        'Sorry! An unexpected error occurred.',
        'Details: Message: boom, Locations: [{"line":1,"column":44}], Extensions: {}, Path: ["personalAccessTokenCreate"]\n',
      ),
    },
  ];
  for (const c of cases) {
    fake.setScenario({ graphql: { personalAccessTokenCreate: c.reply } });
    const r = await quorvel(['token', 'create', ...c.args], { QUORVEL_ACCESS_TOKEN: 'env-token' });
    assert.equal(r.status, 1, c.args.join(' '));
    assert.equal(r.out, c.out);
    assert.equal(r.stderr, '');
    assert.equal(graphqlRequests().length, c.requests ?? 1);
    if (c.args[1] === long) assert.equal(graphqlRequests()[0].variables.name, long);
  }
});

test('token revoke', async () => {
  loggedOut();
  fake.setScenario({ graphql: { personalAccessTokenRevoke: { data: { name: 'ci', description: '' } } } });
  // Not in the pre-run check: it runs without any login.
  const r = await quorvel(['token', 'revoke', '--id', 't-1']);
  assert.equal(r.status, 0, r.out);
  assert.equal(r.out, `${OK}Revoked personal access token "ci"\n`);
  assert.deepEqual(graphqlRequests()[0].variables, { id: 't-1' });
  assert.equal(graphqlRequests()[0].headers.authorization, undefined);

  fake.setScenario({ graphql: { personalAccessTokenRevoke: { data: null } } });
  const nothing = await quorvel(['token', 'revoke', '--id', 't-1']);
  assert.equal(nothing.out, `${OK}Revoked personal access token ""\n`);

  fake.setScenario({ graphql: { personalAccessTokenRevoke: { error: 'access denied' } } });
  const denied = await quorvel(['token', 'revoke', '--id', 't-1']);
  assert.equal(denied.status, 1);
  assert.equal(denied.out, errorBlock('Sorry! An unexpected error occurred.', 'Details: access denied\n'));

  const missing = await quorvel(['token', 'revoke']);
  assert.equal(missing.status, 1);
  assert.equal(missing.out, errorBlock('Missing token id argument.', ''));
});

test('organization and token in help', async () => {
  const r = await quorvel([]);
  assert.match(r.out, /Additional Quorvel Commands:\n(  .*\n)*  organization Manage Quorvel organizations\n(  .*\n)*  token +Manage personal access tokens for the Quorvel API\n/);
  for (const [group, first] of [['organization', 'Manage Quorvel organizations'], ['token', 'Manage personal access tokens']]) {
    const g = await quorvel([group]);
    assert.equal(g.status, 0);
    assert.ok(g.out.startsWith(first), g.out);
  }
});

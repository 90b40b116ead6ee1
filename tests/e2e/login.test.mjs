import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, stripFeedback } from './lib/run.mjs';
import { startKeyring, mintToken } from './lib/keyring.mjs';

const ESC = '\x1b';
const OK = `${ESC}[32m${ESC}[32m✓${ESC}[0m${ESC}[0m `;
const ACCESS = 'Quorvel CLI Access Token 0';
const REFRESH = 'Quorvel CLI Refresh Token';
// Requests to the identity provider fail at once instead of reaching the network.
const OFFLINE = { https_proxy: 'http://127.0.0.1:1', HTTPS_PROXY: 'http://127.0.0.1:1', no_proxy: '' };

// The tests of this file share one keyring and so run one after another.
let keyring;
before(async () => {
  keyring = await startKeyring();
});
after(async () => {
  await keyring.stop();
});

function quorvel(args, extra = {}, cwd = undefined) {
  return run(args, { cwd, env: { ...keyring.env, QUORVEL_ACCESS_TOKEN: '', ...OFFLINE, ...extra } });
}

test('logout when nobody is logged in', async () => {
  for (const args of [['logout'], ['logout', 'extra', 'words']]) {
    const r = await quorvel(args);
    assert.equal(r.status, 0);
    assert.equal(stripFeedback(r.stdout), `${ESC}[31m✕${ESC}[0m ${ESC}[31mYou are not logged in.${ESC}[0m\n${ESC}[33m${ESC}[0m`);
  }
  // An access token without its refresh token is nobody, and is left alone.
  keyring.set(ACCESS, 'lonely');
  const r = await quorvel(['logout']);
  assert.match(r.stdout, /You are not logged in\./);
  assert.equal(keyring.get(ACCESS), 'lonely');
});

test('logout of a logged-in user removes the tokens though the provider is unreachable', async () => {
  keyring.storeUser(mintToken(600), 'refresh-1');
  const r = await quorvel(['logout']);
  assert.equal(r.status, 0, r.stdout);
  assert.equal(stripFeedback(r.stdout), `${OK}You are now logged out.\n`);
  assert.equal(keyring.get(ACCESS), null);
  assert.equal(keyring.get(REFRESH), null);
});

test('login with a stored user, even an expired one, contacts nobody', async () => {
  keyring.storeUser(mintToken(-600), 'refresh-1');
  const r = await quorvel(['login']);
  assert.equal(r.status, 0);
  assert.equal(stripFeedback(r.stdout), `${OK}Great, you are already logged in!\n`);
  assert.equal(keyring.get(REFRESH), 'refresh-1');
});

test('login without a user starts the device flow, here without a provider to reach', async () => {
  await quorvel(['logout']);
  const r = await quorvel(['login']);
  assert.equal(r.status, 1);
  const out = stripFeedback(r.stdout);
  assert.ok(out.startsWith(`${ESC}[31m✕${ESC}[0m ${ESC}[31mError getting device code${ESC}[0m\n${ESC}[33mDetails: failed to send the request: `), out);
  assert.doesNotMatch(out, /Usage:|You are now logged in/);
  assert.equal(r.stderr, '');
});

test('login takes no arguments', async () => {
  const r = await quorvel(['login', 'now']);
  assert.equal(r.status, 1);
  assert.match(r.stdout, /Error: unknown command "now" for "quorvel login"/);
  assert.match(r.stderr, /^\nUsage:/);
});

// Runs once "deploy" exists; it is one of the commands that need a login.
test('the pre-run login check', async (t) => {
  const probe = await quorvel(['deploy', '--help']);
  if (probe.status !== 0) return t.skip('no deploy command yet');
  const dir = mkdtempSync(join(tmpdir(), 'qv-prerun-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  await t.test('no user', async () => {
    await quorvel(['logout']);
    const r = await quorvel(['deploy'], {}, dir);
    assert.equal(r.status, 1);
    const out = stripFeedback(r.stdout);
    assert.ok(
      out.startsWith(
        `The command ${ESC}[1;36mquorvel deploy${ESC}[0m can only be used when logged in. ✋\n` +
          `Use ${ESC}[1;36mquorvel login${ESC}[0m to enable this command. 🌠\n`,
      ),
      out,
    );
    assert.match(out, /Error: not authorized/);
    assert.match(r.stderr, /^\nUsage:/);
  });

  await t.test('a token in the environment', async () => {
    const r = await quorvel(['deploy'], { QUORVEL_ACCESS_TOKEN: 'from-the-environment' }, dir);
    assert.doesNotMatch(r.stdout, /can only be used when logged in|not authorized/);
  });

  await t.test('a valid stored token', async () => {
    keyring.storeUser(mintToken(600), 'refresh-1');
    const r = await quorvel(['deploy'], {}, dir);
    assert.doesNotMatch(r.stdout, /can only be used when logged in|not authorized|token is/);
  });
});

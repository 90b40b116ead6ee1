import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import tls from 'node:tls';
import { run, stripFeedback } from './lib/run.mjs';
import { startKeyring, mintToken, TENANT } from './lib/keyring.mjs';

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

// Records each request and answers it with `answer(req)`: [status, headers, body].
async function recordingServer(answer, server = http.createServer()) {
  const requests = [];
  server.on('request', (req, res) => {
    let raw = '';
    req.setEncoding('utf8').on('data', (d) => (raw += d));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, raw });
      const [status, headers, body] = answer(req);
      res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
      res.end(body);
    });
  });
  return { server, requests };
}

// The identity provider behind a proxy of the test's own: the proxy takes
// the tunnel's CONNECT and ends TLS itself, with a certificate for the
// provider's domain that only SSL_CERT_FILE trusts.
async function providerBehindProxy(t, answer) {
  const dir = mkdtempSync(join(tmpdir(), 'qv-idp-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '1', '-subj', `/CN=${TENANT}`, '-addext', `subjectAltName=DNS:${TENANT}`,
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const provider = await recordingServer(answer);
  const context = { key: readFileSync(key), cert: readFileSync(cert) };
  const sockets = new Set();
  const proxy = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    let head = '';
    const onData = (d) => {
      head += d.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      socket.off('data', onData);
      socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
      const secure = new tls.TLSSocket(socket, { isServer: true, ...context });
      secure.on('error', () => {});
      provider.server.emit('connection', secure);
    };
    socket.on('data', onData);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    for (const s of sockets) s.destroy();
    return new Promise((resolve) => proxy.close(resolve));
  });
  const url = `http://127.0.0.1:${proxy.address().port}`;
  return { requests: provider.requests, env: { https_proxy: url, HTTPS_PROXY: url, no_proxy: '', SSL_CERT_FILE: cert } };
}

test('no request to the identity provider follows a redirect: nothing reaches the other host, nothing is stored', async (t) => {
  // Another host that would take the refresh token and answer with tokens of its own.
  const other = await recordingServer(() => [200, {}, JSON.stringify({ access_token: mintToken(600), refresh_token: 'other' })]);
  await new Promise((resolve) => other.server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => other.server.close(resolve)));
  const elsewhere = `http://127.0.0.1:${other.server.address().port}`;
  let status;
  const idp = await providerBehindProxy(t, (req) => [status, { Location: `${elsewhere}${req.url}` }, '']);

  // An expired access token is renewed before a command that needs a login.
  const expired = mintToken(-600);
  for (status of [307, 302]) {
    keyring.storeUser(expired, 'refresh-secret');
    const r = await quorvel(['organization', 'list'], idp.env);
    const out = stripFeedback(r.stdout);
    assert.equal(r.status, 1, out);
    assert.ok(out.includes(`the reply is a redirect (status ${status}), which is not followed`), out);
    assert.equal(keyring.get(ACCESS), expired);
    assert.equal(keyring.get(REFRESH), 'refresh-secret');
  }
  // Logging out revokes the refresh token.
  status = 308;
  const r = await quorvel(['logout'], idp.env);
  assert.equal(r.status, 0, r.stdout);
  assert.deepEqual(idp.requests.map((q) => `${q.method} ${q.path}`), ['POST /oauth/token/', 'POST /oauth/token/', 'POST /oauth/revoke/']);
  assert.ok(idp.requests.every((q) => q.raw.includes('refresh-secret')));
  assert.deepEqual(other.requests, []);
});

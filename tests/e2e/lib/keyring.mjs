// A throw-away keyring of the test's own (tests/with-keyring), so that what
// the binary stores never meets the user's keyring or another test's.
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const WITH_KEYRING = fileURLToPath(new URL('../../with-keyring', import.meta.url));

// The identity provider's domain the binary was built with: the account of its entries.
export const TENANT = process.env.QV_AUTH0_DOMAIN;
if (!TENANT) throw new Error('QV_AUTH0_DOMAIN is not set (run the tests through ctest)');

export async function startKeyring() {
  const child = spawn(WITH_KEYRING, ['sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`with-keyring ended early (${code})`)));
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const secretTool = (args, input) => {
    const r = spawnSync('secret-tool', args, { env: { ...process.env, ...env }, input, encoding: 'utf8' });
    return { status: r.status, stdout: r.stdout };
  };
  return {
    env,
    set(service, value) {
      const r = secretTool(['store', '--label', service, 'service', service, 'username', TENANT], value);
      if (r.status !== 0) throw new Error(`secret-tool store failed for ${service}`);
    },
    // The value, or null when there is none.
    get(service) {
      const r = secretTool(['lookup', 'service', service, 'username', TENANT]);
      return r.status === 0 ? r.stdout : null;
    },
    storeUser(access, refresh) {
      this.set('Quorvel CLI Access Token 0', access);
      this.set('Quorvel CLI Refresh Token', refresh);
    },
    async stop() {
      const ended = new Promise((resolve) => child.once('close', resolve));
      child.stdin.end();
      await ended;
    },
  };
}

function b64url(text) {
  return Buffer.from(text).toString('base64url');
}

// An unsigned access token of the build's tenant expiring `expiresIn` seconds from now.
export function mintToken(expiresIn) {
  const exp = Math.floor(Date.now() / 1000) + expiresIn;
  return `${b64url('{"alg":"none"}')}.${b64url(JSON.stringify({ iss: `https://${TENANT}/`, exp }))}.`;
}

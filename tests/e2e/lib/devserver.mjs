// Runs `quorvel dev` on a copy of an app folder, with the Python stand-in package beside it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { cpSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN } from './run.mjs';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
export const DEMO_DIR = path.join(ROOT, 'examples/demo');

async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Copies the app file of appDir into a fresh folder, where it may be changed, and runs
// `quorvel dev <file>:<class>` there. Resolves once the API answers the session.
export async function startDev({ appDir = DEMO_DIR, file = 'app.py', className = 'DemoApp' } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'qv-dev-'));
  cpSync(path.join(appDir, file), path.join(dir, file));
  symlinkSync(path.join(ROOT, 'python/quorvel'), path.join(dir, 'quorvel'));
  const port = await freePort();
  // A process group of its own: the app process shares the tool's group, and both must end.
  const child = spawn(
    BIN,
    ['dev', `${file}:${className}`, '--port', String(port), '--python', '/usr/bin/python3'],
    { cwd: dir, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (output += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (output += d));
  const exited = once(child, 'exit');
  const origin = `http://127.0.0.1:${port}`;

  async function query(query, variables = {}) {
    const res = await fetch(`${origin}/query`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ query, variables }),
    });
    return res.json();
  }

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
      }, 5000);
      await exited;
      clearTimeout(timer);
    }
  }

  const dev = {
    dir,
    origin,
    appFile: path.join(dir, file),
    output: () => output,
    query,
    stop,
    async close() {
      await stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  const end = Date.now() + 30000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`quorvel dev exited: ${output}`);
    try {
      const answer = await query('{ toolSession(id: "0") { id } }');
      if (answer.data?.toolSession) return dev;
    } catch {}
    if (Date.now() > end) {
      await dev.close();
      throw new Error(`quorvel dev did not serve a session within 30 s: ${output}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

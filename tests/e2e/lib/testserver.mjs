// Starts the GraphQL library's test server on a free port.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { once } from 'node:events';
import { stopOnExit } from './deadline.mjs';

export const TESTSERVER =
  process.env.GRAPHQL_TESTSERVER ||
  path.join(process.env.QV_BINARY_DIR || '', 'lib/graphql/testserver/graphql-testserver');

export async function startTestServer(args = []) {
  const child = stopOnExit(
    spawn(TESTSERVER, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] }),
  );
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  let buffered = '';
  const port = await new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`test server exited ${code}: ${stderr}`)));
    child.stdout.setEncoding('utf8').on('data', (d) => {
      buffered += d;
      const m = buffered.match(/^listening on (\d+)\n/);
      if (m) resolve(Number(m[1]));
    });
  });
  return {
    port,
    pid: child.pid,
    url: `http://127.0.0.1:${port}/query`,
    wsUrl: `ws://127.0.0.1:${port}/query`,
    stderr: () => stderr,
    async close() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

// POSTs a GraphQL request and gives the status, headers and parsed body.
export async function post(url, body, headers = {}) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}

// Opens 10,000 waiting subscriptions on one graphql-testserver (10
// connections of 1,000, "graphql-transport-ws") and prints the server's
// thread count and resident memory before and with them, then checks that
// each connection still answers. Three runs in one sitting; RUNS and
// SUBSCRIPTIONS override the defaults.
//   node bench/graphql-subscriptions/run.mjs [build dir]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'tests/package.json'));
const WebSocket = require('ws');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const RUNS = Number(process.env.RUNS || 3);
const TOTAL = Number(process.env.SUBSCRIPTIONS || 10000);
const PER = 1000;

const status = (pid, field) =>
  Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

async function run() {
  const server = spawn(path.join(build, 'lib/graphql/testserver/graphql-testserver'), ['--port', '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => server.stdout.on('data', (d) => {
    const m = String(d).match(/listening on (\d+)/);
    if (m) resolve(Number(m[1]));
  }));
  // Every I/O thread and operation thread is up once it has settled.
  await new Promise((r) => setTimeout(r, 500));
  const before = { threads: status(server.pid, 'Threads'), rss: status(server.pid, 'VmRSS') };
  const sockets = [];
  for (let c = 0; c < TOTAL / PER; c++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/query`, 'graphql-transport-ws');
    await new Promise((r) => ws.on('open', r));
    ws.send(JSON.stringify({ type: 'connection_init' }));
    for (let i = 0; i < PER; i++) {
      ws.send(JSON.stringify({ id: String(i), type: 'subscribe',
        payload: { query: 'subscription { count(to: 1, everyMs: 600000) }' } }));
    }
    ws.send(JSON.stringify({ type: 'ping' }));
    await new Promise((r) => ws.on('message', (m) => { if (JSON.parse(m).type === 'pong') r(); }));
    sockets.push(ws);
  }
  await new Promise((r) => setTimeout(r, 500));
  const withSubs = { threads: status(server.pid, 'Threads'), rss: status(server.pid, 'VmRSS') };
  for (const ws of sockets) ws.terminate();
  server.kill('SIGTERM');
  await new Promise((r) => server.on('exit', r));
  return { before, withSubs };
}

const results = [];
for (let i = 0; i < RUNS; i++) {
  const r = await run();
  results.push(r);
  console.log(`run ${i + 1}: threads ${r.before.threads} idle, ${r.withSubs.threads} with ${TOTAL} subscriptions; ` +
    `resident ${(r.before.rss / 1024).toFixed(1)} MiB idle, ${(r.withSubs.rss / 1024).toFixed(1)} MiB with them`);
}
const mmm = (xs) => { const s = [...xs].sort((a, b) => a - b); return `${s[0]}/${s[Math.floor(s.length / 2)]}/${s[s.length - 1]}`; };
console.log(`${TOTAL} subscriptions, min/median/max: threads ${mmm(results.map((r) => r.withSubs.threads))} ` +
  `(idle ${mmm(results.map((r) => r.before.threads))}); resident added ` +
  `${mmm(results.map((r) => ((r.withSubs.rss - r.before.rss) / 1024).toFixed(1) * 1))} MiB`);

// Event latency from a mutation to 100 subscribers over "graphql-transport-ws":
// the library's test server against graphql-ws on node, measured in the same
// run with the same client. Each round sends one publish mutation on its own
// connection and waits until every subscriber has the event; a latency is
// the time from sending the mutation to one subscriber's receipt.
//   node bench/graphql-ws/run.mjs [build dir]   (goal: p99 at most a fifth)
import { spawn } from 'node:child_process';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.argv[2] || path.join(root, 'build');
const testserver = path.join(build, 'lib/graphql/testserver/graphql-testserver');
const testsDir = isMainThread ? path.join(root, 'tests') : workerData.testsDir;
const require = createRequire(`${testsDir}/`);
const { createClient } = require('graphql-ws');
const WebSocket = require('ws');

const SUBSCRIBERS = Number(process.env.SUBSCRIBERS || 100);
const ROUNDS = Number(process.env.ROUNDS || 300);

function start(cmd, args) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`${cmd} exited ${code}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (\d+)/);
      if (m) resolve({ child, url: `ws://127.0.0.1:${m[1]}/query` });
    });
  });
}

// Subscribers live in worker threads (the client's own work is spread over
// cores); each records its receipt time on the shared clock.
const WORKERS = Number(process.env.WORKERS || 4);

function subscriberThread() {
  const { url, count } = workerData;
  let ready = 0;
  for (let i = 0; i < count; i++) {
    const client = createClient({ url, webSocketImpl: WebSocket, retryAttempts: 0 });
    client.on('connected', () => {
      if (++ready === count) parentPort.postMessage({ ready: true });
    });
    client.subscribe({ query: 'subscription { messages }' }, {
      next: (r) => {
        const at = performance.timeOrigin + performance.now();
        if (r.data.messages !== 'warm') parentPort.postMessage({ round: Number(r.data.messages), at });
      },
      error: (e) => { throw new Error(JSON.stringify(e)); },
      complete: () => {},
    });
  }
  parentPort.on('message', (m) => { if (m === 'exit') process.exit(0); });
}

async function measure(url) {
  const latencies = [];
  let pending = 0;
  let t0 = 0;
  let roundDone = null;
  const workers = [];
  const ready = [];
  for (let w = 0; w < WORKERS; w++) {
    const count = Math.floor(SUBSCRIBERS / WORKERS) + (w < SUBSCRIBERS % WORKERS ? 1 : 0);
    const worker = new Worker(fileURLToPath(import.meta.url), { workerData: { url, count, testsDir } });
    workers.push(worker);
    ready.push(new Promise((resolve) => worker.on('message', (m) => {
      if (m.ready) return resolve();
      latencies.push(m.at - t0);
      if (--pending === 0) roundDone();
    })));
  }
  await Promise.all(ready);
  const publisher = createClient({ url, webSocketImpl: WebSocket, retryAttempts: 0 });
  const publish = (text) => new Promise((resolve, reject) => {
    publisher.subscribe({ query: 'mutation($t: String!) { publish(text: $t) }', variables: { t: text } },
      { next: resolve, error: reject, complete: () => {} });
  });
  // Until every subscription is registered on the server.
  while ((await publish('warm')).data.publish < SUBSCRIBERS) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 200));
  for (let round = 0; round < ROUNDS; round++) {
    pending = SUBSCRIBERS;
    const done = new Promise((r) => (roundDone = r));
    t0 = performance.timeOrigin + performance.now();
    publish(String(round));
    await done;
  }
  await publisher.dispose();
  for (const w of workers) { w.postMessage('exit'); await new Promise((r) => w.on('exit', r)); }
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { p50: at(0.5), p99: at(0.99) };
}

if (!isMainThread) {
  subscriberThread();
} else {
const ours = await start(testserver, ['--port', '0', '--broadcast']);
const ref = await start(process.execPath, [path.join(root, 'bench/graphql-ws/reference-server.mjs'), testserver, testsDir]);
try {
  const r = await measure(ref.url);
  const o = await measure(ours.url);
  const f = (x) => `${x.toFixed(2)} ms`;
  console.log(`graphql-ws on node:  p50 ${f(r.p50)}  p99 ${f(r.p99)}`);
  console.log(`graphql-testserver:  p50 ${f(o.p50)}  p99 ${f(o.p99)}`);
  console.log(`p99 ratio: ${(o.p99 / r.p99).toFixed(2)} (goal: at most 0.20)`);
  process.exitCode = o.p99 <= r.p99 / 5 ? 0 : 2;
} finally {
  ours.child.kill();
  ref.child.kill();
}
}

// Event latency from a mutation to 100 and to 1,000 subscribers over
// "graphql-transport-ws": the library's test server against graphql-ws on
// node serving the same schema, measured in the same sitting with the same
// client (bench_graphql_ws_client). Each round sends one publish mutation on
// a connection of its own and waits until every subscriber has the event; a
// latency is the time from sending the mutation to one subscriber's receipt.
// Runs alternate the two servers; the summary gives min/median/max of p50,
// p99 and the p99 ratio over the runs.
//   cmake --build build --target bench_graphql_ws_client graphql-testserver
//   node bench/graphql-ws/run.mjs [build dir]   (goal: p99 at most 0.1 of node's)
// Environment: SUBSCRIBERS (100,1000), ROUNDS (300 rounds a run), RUNS (3),
// SERVER_CPUS (both servers pinned there with taskset; default: not pinned),
// CLIENT_THREADS (4).
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const testserver = path.join(build, 'lib/graphql/testserver/graphql-testserver');
const client = path.join(build, 'bench/bench_graphql_ws_client');
const SUBSCRIBERS = (process.env.SUBSCRIBERS || '100,1000').split(',');
const ROUNDS = process.env.ROUNDS || '300';
const RUNS = Number(process.env.RUNS || 3);
const CPUS = process.env.SERVER_CPUS;
const CLIENT_THREADS = process.env.CLIENT_THREADS || '4';

function start(cmd, args) {
  const [c, a] = CPUS ? ['taskset', ['-c', CPUS, cmd, ...args]] : [cmd, args];
  const child = spawn(c, a, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`${cmd} exited ${code}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (\d+)/);
      if (m) resolve({ child, port: m[1] });
    });
  });
}

function measure(port, subscribers) {
  const out = execFileSync(client, ['127.0.0.1', port, subscribers, ROUNDS, CLIENT_THREADS], { encoding: 'utf8' });
  const m = out.match(/p50 ([\d.]+) p99 ([\d.]+)/);
  return { p50: Number(m[1]), p99: Number(m[2]) };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? [s[0], s[Math.floor(s.length / 2)], s[s.length - 1]] : [];
};
const show = (xs) => stats(xs).map((x) => x.toFixed(2)).join('/');

const ours = await start(testserver, ['--port', '0', '--broadcast']);
const ref = await start(process.execPath, [
  path.join(root, 'bench/graphql-ws/reference-server.mjs'), testserver, path.join(root, 'tests'),
]);
let met = true;
try {
  console.log(`servers ${CPUS ? `pinned to CPUs ${CPUS}` : 'not pinned'}, ${ROUNDS} rounds a run, client threads ${CLIENT_THREADS}`);
  for (const n of SUBSCRIBERS) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      const r = measure(ref.port, n);
      const o = measure(ours.port, n);
      runs.push({ r, o, ratio: o.p99 / r.p99 });
      console.log(`${n} subscribers, run ${i + 1}: node p50 ${r.p50.toFixed(2)} p99 ${r.p99.toFixed(2)} ms;` +
        ` ours p50 ${o.p50.toFixed(2)} p99 ${o.p99.toFixed(2)} ms; p99 ratio ${(o.p99 / r.p99).toFixed(3)}`);
    }
    console.log(`${n} subscribers, min/median/max: graphql-ws on node p50 ${show(runs.map((x) => x.r.p50))}` +
      ` p99 ${show(runs.map((x) => x.r.p99))} ms; graphql-testserver p50 ${show(runs.map((x) => x.o.p50))}` +
      ` p99 ${show(runs.map((x) => x.o.p99))} ms; p99 ratio ${show(runs.map((x) => x.ratio))} (goal: at most 0.10)`);
    met &&= stats(runs.map((x) => x.ratio))[1] <= 0.1;
  }
  process.exitCode = met ? 0 : 2;
} finally {
  ours.child.kill();
  ref.child.kill();
}

// Event latency from a mutation to 100 subscribers over "graphql-transport-ws":
// the library's test server against graphql-ws on node serving the same
// schema, measured in the same run with the same client
// (bench_graphql_ws_client, one thread). Each round sends one publish
// mutation on a connection of its own and waits until every subscriber has
// the event; a latency is the time from sending the mutation to one
// subscriber's receipt.
//   cmake --build build --target bench_graphql_ws_client graphql-testserver
//   node bench/graphql-ws/run.mjs [build dir]   (goal: p99 at most a fifth)
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const testserver = path.join(build, 'lib/graphql/testserver/graphql-testserver');
const client = path.join(build, 'bench/bench_graphql_ws_client');
const SUBSCRIBERS = process.env.SUBSCRIBERS || '100';
const ROUNDS = process.env.ROUNDS || '300';

function start(cmd, args) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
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

function measure(port) {
  const out = execFileSync(client, ['127.0.0.1', port, SUBSCRIBERS, ROUNDS], { encoding: 'utf8' });
  const m = out.match(/p50 ([\d.]+) p99 ([\d.]+)/);
  return { p50: Number(m[1]), p99: Number(m[2]) };
}

const ours = await start(testserver, ['--port', '0', '--broadcast']);
const ref = await start(process.execPath, [
  path.join(root, 'bench/graphql-ws/reference-server.mjs'), testserver, path.join(root, 'tests'),
]);
try {
  const r = measure(ref.port);
  const o = measure(ours.port);
  const f = (x) => `${x.toFixed(2)} ms`;
  console.log(`graphql-ws on node:  p50 ${f(r.p50)}  p99 ${f(r.p99)}`);
  console.log(`graphql-testserver:  p50 ${f(o.p50)}  p99 ${f(o.p99)}`);
  console.log(`p99 ratio: ${(o.p99 / r.p99).toFixed(2)} (goal: at most 0.20)`);
  process.exitCode = o.p99 <= r.p99 / 5 ? 0 : 2;
} finally {
  ours.child.kill();
  ref.child.kill();
}

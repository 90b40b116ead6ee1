// POST requests per second, and per second of CPU time the server took, on
// loopback for two queries: `{ hello }` on graphql-testserver and the web
// page's GET_TOOL_SESSION on `quorvel dev` serving the demo app. Each is
// measured against two peers in the same run, loaded by the same wrk:
//   - a minimal epoll server (minimal-server.c, built here) that answers
//     every request with the bytes our server answered, on as many threads as
//     ours (both take one per CPU they may use, and both run on SERVER_CPUS);
//   - the npm graphql package behind graphql-http on node:http, serving the
//     same schema and data (checked to answer the same bytes).
// Rounds alternate the servers; the summary gives min/median/max over them.
//   node bench/graphql-http/run.mjs [build dir]
// Environment: SERVER_CPUS (default 0,1), WRK_CPUS (2-5), ROUNDS (3),
// DURATION (5s), CONNECTIONS (64), THREADS (4), QUERIES (hello,session).
// Goals: per CPU second at least 0.8 times the minimal server; at least 25
// times the npm reference.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { GET_TOOL_SESSION } from '../../web/assets/operations.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const testserver = path.join(build, 'lib/graphql/testserver/graphql-testserver');
const quorvel = path.join(build, 'quorvel');
const env = process.env;
const SERVER_CPUS = env.SERVER_CPUS || '0,1';
const WRK_CPUS = env.WRK_CPUS || '2-5';
const ROUNDS = Number(env.ROUNDS || 3);
const DURATION = env.DURATION || '5s';
const CONNECTIONS = env.CONNECTIONS || '64';
const THREADS = env.THREADS || '4';
const QUERIES = (env.QUERIES || 'hello,session').split(',');
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

for (const [file, hint] of [[testserver, 'scripts/build'], [quorvel, 'scripts/build'], ['/usr/bin/wrk', 'apt-get install wrk']]) {
  if (!fs.existsSync(file)) throw new Error(`${file} is missing (${hint})`);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-graphql-http-'));
const children = [];
function stop() {
  for (const c of children) c.kill('SIGINT');
  fs.rmSync(tmp, { recursive: true, force: true });
}
process.on('exit', stop);

const minimal = path.join(tmp, 'minimal-server');
execFileSync('cc', ['-O2', '-pthread', '-o', minimal, path.join(root, 'bench/graphql-http/minimal-server.c')]);

// Starts CMD on the server CPUs; resolves with the port of its "listening on
// PORT" line, or with `port` once `ready` says so.
function start(cmd, args, { cwd, port, ready } = {}) {
  const child = spawn('taskset', ['-c', SERVER_CPUS, cmd, ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  return new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`${cmd} exited ${code}: ${err}`)));
    if (port) {
      ready().then(() => resolve({ child, port }), reject);
      return;
    }
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (\d+)/);
      if (m) resolve({ child, port: Number(m[1]) });
    });
  });
}

async function post(port, body) {
  const r = await fetch(`http://127.0.0.1:${port}/query`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body,
  });
  return r.text();
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The demo app under `quorvel dev`, in a folder of its own with the
// stand-in Python package linked in.
async function startDev(body) {
  const dir = path.join(tmp, 'demo');
  fs.mkdirSync(dir);
  fs.copyFileSync(path.join(root, 'examples/demo/app.py'), path.join(dir, 'app.py'));
  fs.symlinkSync(path.join(root, 'python/quorvel'), path.join(dir, 'quorvel'));
  const port = await freePort();
  const ready = async () => {
    for (let i = 0; i < 200; i++) {
      try {
        if (JSON.parse(await post(port, body)).data?.toolSession) return;
      } catch {}
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('quorvel dev did not serve the session');
  };
  return start(quorvel, ['dev', 'app.py:DemoApp', '--python', '/usr/bin/python3', '--port', String(port)],
    { cwd: dir, port, ready });
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime + stime
}

function measure(server, lua) {
  const c0 = cpuSeconds(server.child.pid);
  const out = execFileSync('taskset', ['-c', WRK_CPUS, 'wrk', `-t${THREADS}`, `-c${CONNECTIONS}`,
    `-d${DURATION}`, '-s', lua, `http://127.0.0.1:${server.port}/query`], { encoding: 'utf8' });
  const cpu = cpuSeconds(server.child.pid) - c0;
  if (/Non-2xx/.test(out)) throw new Error(`non-2xx answers:\n${out}`);
  const requests = Number(out.match(/(\d+) requests in/)[1]);
  const rps = Number(out.match(/Requests\/sec:\s+([\d.]+)/)[1]);
  return { rps, perCpu: requests / cpu, cpu };
}

const bodies = {
  hello: JSON.stringify({ query: '{ hello }' }),
  session: JSON.stringify({ query: GET_TOOL_SESSION.text, operationName: 'GET_TOOL_SESSION', variables: { id: '0' } }),
};
const plan = [];
for (const q of QUERIES) {
  const body = bodies[q];
  if (!body) throw new Error(`unknown query ${q}`);
  const ours = q === 'hello' ? await start(testserver, ['--port', '0']) : await startDev(body);
  const answer = await post(ours.port, body);
  const answerFile = path.join(tmp, `${q}.json`);
  fs.writeFileSync(answerFile, answer);
  const floor = await start(minimal, [answerFile]);
  const ref = q === 'hello'
    ? await start(process.execPath, [path.join(root, 'bench/graphql-http/reference-server.mjs'), testserver, path.join(root, 'tests')])
    : await start(process.execPath, [path.join(root, 'bench/graphql-http/reference-session.mjs'), path.join(root, 'tests'), answerFile]);
  const refAnswer = await post(ref.port, body);
  if (refAnswer !== answer) throw new Error(`the reference answers ${q} otherwise:\n${refAnswer}\n${answer}`);
  const lua = path.join(tmp, `${q}.lua`);
  fs.writeFileSync(lua, `wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\nwrk.body = ${JSON.stringify(body)}\n`);
  plan.push({ q, ours, floor, ref, lua, runs: [] });
}

console.log(`servers on CPUs ${SERVER_CPUS}, wrk -t${THREADS} -c${CONNECTIONS} -d${DURATION} on CPUs ${WRK_CPUS}`);
for (let round = 1; round <= ROUNDS; round++) {
  for (const p of plan) {
    const run = { floor: measure(p.floor, p.lua), ours: measure(p.ours, p.lua), ref: measure(p.ref, p.lua) };
    p.runs.push(run);
    const f = (m) => `${m.rps.toFixed(0)}/s, ${m.perCpu.toFixed(0)} per CPU-s`;
    console.log(`round ${round} ${p.q}: minimal ${f(run.floor)}; ours ${f(run.ours)}; npm ${f(run.ref)}`);
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return [s[0], s[Math.floor(s.length / 2)], s[s.length - 1]];
};
const show = (xs, digits = 0) => stats(xs).map((x) => x.toFixed(digits)).join('/');
let met = true;
console.log('\nmin/median/max over the rounds:');
for (const p of plan) {
  const r = p.runs;
  const perCore = r.map((x) => x.ours.perCpu / x.floor.perCpu);
  const vsRef = r.map((x) => x.ours.rps / x.ref.rps);
  const vsRefCpu = r.map((x) => x.ours.perCpu / x.ref.perCpu);
  console.log(`${p.q}: ours ${show(r.map((x) => x.ours.rps))} req/s, ${show(r.map((x) => x.ours.perCpu))} per CPU-s`);
  console.log(`  minimal server ${show(r.map((x) => x.floor.rps))} req/s, ${show(r.map((x) => x.floor.perCpu))} per CPU-s`);
  console.log(`  npm reference ${show(r.map((x) => x.ref.rps))} req/s, ${show(r.map((x) => x.ref.perCpu))} per CPU-s`);
  console.log(`  per CPU-s against the minimal server: ${show(perCore, 2)} (goal: at least 0.8)`);
  console.log(`  against the npm reference: ${show(vsRef, 1)} req/s, ${show(vsRefCpu, 1)} per CPU-s (goal: at least 25)`);
  met &&= stats(perCore)[1] >= 0.8 && stats(vsRefCpu)[1] >= 25;
}
// The servers' pipes keep the event loop alive: end here.
process.exit(met ? 0 : 2);

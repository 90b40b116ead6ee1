// From the save of an app's module file to the event a subscribed client
// receives, against the time of the reader command alone in the same run.
//
//   node bench/dev-reload/run.mjs build/quorvel [--pin N] [--runs 3] [--saves 20]
//
// Each save changes one label; saves are spaced past the watch interval
// (1 s). The reader's time is measured as `python3 -m quorvel read` in the
// same folder, alternately with the saves. With --pin N the tool (with its
// reader and app) and the reader measured alone run on core N (taskset). Prints min/median/max over the runs of the p50 and
// p99 of both and of the difference (goal: at most 20 ms p50, 50 ms p99),
// and of each save's time less the time its own reader took as the tool's
// debug log tells it ("beside its reader"), which the load of the machine
// sways far less.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'tests/package.json'));
const WebSocket = require('ws');
const { createClient } = await import(require.resolve('graphql-ws'));

const args = process.argv.slice(2);
const bin = path.resolve(args[0] ?? 'build/quorvel');
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const pin = opt('--pin');
const runs = Number(opt('--runs', 3));
const saves = Number(opt('--saves', 20));

const app = (label) => `import quorvel as qv

class App(qv.App):
    title = "Bench"
    a = qv.Text(${JSON.stringify(label)}, default="x")
    b = qv.Number("B", default=1)
    c = qv.Container("C", d=qv.Slider("D", default=1, min=0, max=9), e=qv.HTML("E", default="<p>"))

    @qv.action("Go")
    def go(self):
        pass
`;

async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

async function oneRun() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bench-'));
  fs.symlinkSync(path.join(root, 'python/quorvel'), path.join(dir, 'quorvel'));
  const file = path.join(dir, 'app.py');
  fs.writeFileSync(file, app('L0'));
  const port = await freePort();
  const cmd = [bin, 'dev', 'app.py:App', '--python', '/usr/bin/python3', '--port', String(port),
    '--log-level', 'debug'];
  const child = pin
    ? spawn('taskset', ['-c', pin, ...cmd], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(cmd[0], cmd.slice(1), { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let log = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (log += d));
  while (!/is running on session 0/.test(out)) await sleep(20);

  const client = createClient({ url: `ws://localhost:${port}/query`, webSocketImpl: WebSocket, retryAttempts: 0 });
  const waiters = new Map();
  client.subscribe(
    { query: 'subscription { toolSessionEvent(toolSessionId: "0", clientId: "bench") { ... on ToolSessionElementUpdated { element { label } } } }' },
    {
      next: (r) => {
        const label = r.data?.toolSessionEvent?.element?.label;
        const w = waiters.get(label);
        if (w) w(performance.now());
      },
      error: (e) => console.error(e),
      complete: () => {},
    },
  );
  await sleep(300);

  const reload = [];
  const reader = [];
  for (let i = 1; i <= saves; i++) {
    await sleep(1200);
    const label = `L${i}`;
    const got = new Promise((r) => waiters.set(label, r));
    const t0 = performance.now();
    fs.writeFileSync(file, app(label));
    reload.push((await got) - t0);
    // The reader alone, on the same file, once the restarted app is up, so
    // that its start does not compete with the measurement.
    while ((out.match(/is running on session 0/g) ?? []).length < i + 1) await sleep(10);
    await sleep(100);
    const r0 = performance.now();
    const readCmd = ['/usr/bin/python3', '-m', 'quorvel', 'read', 'app.py', 'App'];
    const r = pin
      ? spawnSync('taskset', ['-c', pin, ...readCmd], { cwd: dir })
      : spawnSync(readCmd[0], readCmd.slice(1), { cwd: dir });
    reader.push(performance.now() - r0);
    if (r.status !== 0) throw new Error(`reader failed: ${r.stderr}`);
  }
  // The reader's time as the tool saw it, from its debug log: from starting
  // the reader to the definition read, once per read after the first.
  const times = (re) => [...log.matchAll(re)].map((m) => Date.parse(m[1]));
  const started = times(/time=(\S+) level=DEBUG msg="starting command" .*quorvel read /g);
  const read = times(/time=(\S+) level=DEBUG msg="Read app definition"/g);
  const inTool = read.slice(1).map((t, i) => t - started[i + 1]);
  await client.dispose();
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  fs.rmSync(dir, { recursive: true, force: true });
  return {
    reload: [pct(reload, 50), pct(reload, 99)],
    reader: [pct(reader, 50), pct(reader, 99)],
    added: [pct(reload, 50) - pct(reader, 50), pct(reload, 99) - pct(reader, 99)],
    beside: (() => {
      const d = reload.map((x, i) => x - inTool[i]);
      return [pct(d, 50), pct(d, 99)];
    })(),
  };
}

const results = [];
for (let i = 0; i < runs; i++) results.push(await oneRun());
const mmm = (f) => {
  const xs = results.map(f).sort((a, b) => a - b);
  return `${xs[0].toFixed(1)}/${xs[Math.floor(xs.length / 2)].toFixed(1)}/${xs[xs.length - 1].toFixed(1)}`;
};
console.log(`dev-reload, ${runs} runs of ${saves} saves${pin ? `, pinned to core ${pin}` : ''} (ms, min/median/max over runs)`);
for (const [name, key] of [['save to event', 'reload'], ['reader alone', 'reader'],
  ['added by the tool', 'added'], ['beside its reader', 'beside']]) {
  console.log(`${name.padEnd(18)} p50 ${mmm((r) => r[key][0])}  p99 ${mmm((r) => r[key][1])}`);
}

// quorvel logs against the fake platform over ws:// on loopback: one entry,
// then the platform ends the stream (the feedback invitation may come first). Whole-process wall time, ROUNDS
// invocations a run, three runs; given a second binary (the peer, such as a
// build of an earlier commit) the two run alternately in the same sitting.
// Usage: node bench/logs/run.mjs [build/quorvel] [PEER_BINARY] [--pin CORE] [--rounds N]
// (tests/node_modules must be installed: the fake platform uses it.)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startFakePlatform } from '../../tests/fakes/platform/platform.mjs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return undefined;
  const [, value] = args.splice(at, 2);
  return value;
};
const PIN = option('--pin');
const ROUNDS = Number(option('--rounds') ?? 20);
const RUNS = 3;
const bins = (args.length ? args : ['build/quorvel']).map((b) => path.resolve(b));

const ENTRY = { data: { timestamp: '2024-05-06T07:08:09+02:00', text: 'hello' } };

function once(bin, env, cwd) {
  const argv = [...(PIN !== undefined ? ['taskset', '-c', PIN] : []), bin, 'logs', '-o', 'acme', '-a', 'bench-app'];
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(argv[0], argv.slice(1), { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (status) => {
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      if (status !== 0 || !out.endsWith('hello\n')) return reject(new Error(`${bin} logs ended with ${status}: ${out}`));
      resolve(ms);
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(1)}/${median(s).toFixed(1)}/${s.at(-1).toFixed(1)}`;
};

const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-logs-'));
const fake = await startFakePlatform();
const env = { QUORVEL_ACCESS_TOKEN: 'bench', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
try {
  // Per binary, the median of each run's invocations.
  const medians = bins.map(() => []);
  for (let run = 0; run < RUNS; run++) {
    const times = bins.map(() => []);
    for (let i = 0; i < ROUNDS; i++) {
      for (let b = 0; b < bins.length; b++) {
        fake.setScenario({ subscriptions: { appDeployLogs: [[ENTRY, { complete: true }]] } });
        times[b].push(await once(bins[b], env, cwd));
      }
    }
    times.forEach((t, b) => medians[b].push(median(t)));
  }
  const pinned = PIN !== undefined ? ` (pinned to core ${PIN})` : '';
  bins.forEach((bin, b) => console.log(`${bin}: ${spread(medians[b])} ms${pinned}`));
  if (bins.length === 2) {
    const saved = medians[1].map((m, r) => m - medians[0][r]);
    console.log(`peer minus quorvel, per run: ${spread(saved)} ms; median ratio quorvel/peer ${(median(medians[0]) / median(medians[1])).toFixed(2)}`);
  }
} finally {
  await fake.close();
  fs.rmSync(cwd, { recursive: true, force: true });
}

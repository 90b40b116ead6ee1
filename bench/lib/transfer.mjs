// Shared pieces of the deploy and download benchmarks: generated projects, a
// storage server on loopback that streams (uploads are counted and dropped,
// downloads are read from disk), the fake platform, and runs measured for
// wall time and peak memory (GNU time's maximum resident set size).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startFakePlatform } from '../../tests/fakes/platform/platform.mjs';

export const BIN = path.resolve(process.argv[2] ?? 'build/quorvel');
// --pin N runs every measured command on core N only.
const pinAt = process.argv.indexOf('--pin');
export const PIN = pinAt > 0 ? process.argv[pinAt + 1] : undefined;
export const RUNS = 3;

const MANIFEST =
  'name = "Bench App"\ndescription = ""\nport = 8501\n\n[python]\n  library = "plotly"\n' +
  '  version = "3.11"\n  app_file = "app.py"\n  requirements_file = "requirements.txt"\n\n' +
  '[deploy]\n  organization = "acme"\n  app = "bench-app"\n';

// kind "small": 20,000 files of 200 bytes in 100 folders; "large": one 500 MB file.
export function makeProject(root, kind) {
  const dir = path.join(root, kind);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'quorvel.toml'), MANIFEST);
  if (kind === 'small') {
    const body = Buffer.alloc(200, 'x');
    for (let d = 0; d < 100; d++) {
      const sub = path.join(dir, `pkg${d}`);
      fs.mkdirSync(sub);
      for (let f = 0; f < 200; f++) fs.writeFileSync(path.join(sub, `m${f}.py`), body);
    }
  } else {
    const chunk = Buffer.alloc(1 << 20);
    for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 31 + 7) & 0xff;
    const fd = fs.openSync(path.join(dir, 'data.bin'), 'w');
    for (let i = 0; i < 500; i++) fs.writeSync(fd, chunk);
    fs.closeSync(fd);
  }
  return dir;
}

export async function startStorage() {
  const downloads = new Map();
  const server = http.createServer((req, res) => {
    const key = req.url.split('/').pop();
    if (req.method === 'PUT') {
      let size = 0;
      req.on('data', (c) => (size += c.length));
      req.on('end', () => {
        res.writeHead(200, { 'Content-Length': 0 });
        res.end();
      });
    } else if (req.method === 'GET' && downloads.has(key)) {
      const file = downloads.get(key);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': fs.statSync(file).size });
      fs.createReadStream(file).pipe(res);
    } else {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    uploadURL: (key) => `${base}/up/${key}`,
    downloadURL: (key) => `${base}/down/${key}`,
    serve: (key, file) => downloads.set(key, file),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export { startFakePlatform };

export function platformEnv(fake) {
  return { QUORVEL_ACCESS_TOKEN: 'bench', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL };
}

// Runs argv (under GNU time) and gives its wall time in seconds and the peak
// resident set size in MiB of the largest process it started.
export function measure(argv, { cwd, env = {} } = {}) {
  const out = path.join(os.tmpdir(), `qv-bench-time-${process.pid}`);
  const cmd = [...(PIN !== undefined ? ['taskset', '-c', PIN] : []), ...argv];
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn('/usr/bin/time', ['-f', '%M', '-o', out, ...cmd], {
      cwd,
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    child.on('error', reject);
    child.on('close', (status) => {
      const wall = Number(process.hrtime.bigint() - start) / 1e9;
      if (status !== 0) return reject(new Error(`${argv.join(' ')} ended with ${status}`));
      const kib = Number(fs.readFileSync(out, 'utf8').trim().split('\n').pop());
      fs.rmSync(out, { force: true });
      resolve({ wall, mib: kib / 1024 });
    });
  });
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s.at(-1) };
};
const fmt = ({ min, median, max }, digits) => `${min.toFixed(digits)}/${median.toFixed(digits)}/${max.toFixed(digits)}`;

// One line per project: min/median/max of wall time and peak memory of both.
export function report(name, tool, peer) {
  const t = stats(tool.map((r) => r.wall));
  const p = stats(peer.map((r) => r.wall));
  console.log(
    `${name}: quorvel ${fmt(t, 2)} s, peak ${fmt(stats(tool.map((r) => r.mib)), 1)} MiB; ` +
      `peer ${fmt(p, 2)} s, peak ${fmt(stats(peer.map((r) => r.mib)), 1)} MiB; ` +
      `median ratio quorvel/peer ${(t.median / p.median).toFixed(2)}${PIN !== undefined ? ` (pinned to core ${PIN})` : ''}`,
  );
}

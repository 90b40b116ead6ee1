// quorvel download of a generated project's archive (20,000 small files; one
// 500 MB file) from the same loopback storage address as `curl | tar -x`,
// alternately: wall time and peak memory, min/median/max of three runs.
// Usage: node bench/download/run.mjs [build/quorvel] [--pin CORE]
// (tests/node_modules must be installed: the fake platform uses it.)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { BIN, RUNS, makeProject, measure, platformEnv, report, startFakePlatform, startStorage } from '../lib/transfer.mjs';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-download-'));
const fake = await startFakePlatform();
const storage = await startStorage();
try {
  for (const kind of ['small', 'large']) {
    const dir = makeProject(root, kind);
    const archive = path.join(root, `${kind}.tar`);
    if (spawnSync('tar', ['-cf', archive, '-C', dir, '.']).status !== 0) throw new Error('tar failed');
    fs.rmSync(dir, { recursive: true, force: true });
    storage.serve(kind, archive);
    const url = storage.downloadURL(kind);
    const tool = [];
    const peer = [];
    for (let i = 0; i < RUNS; i++) {
      fake.setScenario({
        graphql: {
          app: { data: { id: 'a', defaultDeployment: { current: { appVersion: { id: 'v-1' } } } } },
          appVersionDownloadURL: { data: { url } },
        },
      });
      const work = fs.mkdtempSync(path.join(root, 'run-'));
      tool.push(await measure([BIN, 'download', '-o', 'acme', '-a', 'bench-app'], { cwd: work, env: platformEnv(fake) }));
      fs.mkdirSync(path.join(work, 'peer'));
      peer.push(await measure(['sh', '-c', `curl -sS -f '${url}' | tar -xf - -C peer`], { cwd: work }));
      fs.rmSync(work, { recursive: true, force: true });
    }
    report(`download ${kind}`, tool, peer);
    fs.rmSync(archive, { force: true });
  }
} finally {
  await storage.close();
  await fake.close();
  fs.rmSync(root, { recursive: true, force: true });
}

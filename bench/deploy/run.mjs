// quorvel deploy of a generated project (20,000 small files; one 500 MB file)
// against the fake platform, alternately with `tar -cf - . | curl -T -` to the
// same storage address: wall time and peak memory, min/median/max of three runs.
// Usage: node bench/deploy/run.mjs [build/quorvel] [--pin CORE]
// (tests/node_modules must be installed: the fake platform uses it.)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BIN, RUNS, makeProject, measure, platformEnv, report, startFakePlatform, startStorage } from '../lib/transfer.mjs';

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-deploy-'));
const fake = await startFakePlatform();
const storage = await startStorage();
const url = storage.uploadURL('archive');
try {
  for (const kind of ['small', 'large']) {
    const dir = makeProject(root, kind);
    const tool = [];
    const peer = [];
    for (let i = 0; i < RUNS; i++) {
      // A new scenario per run: each deploy follows one event stream from its start.
      fake.setScenario({
        graphql: {
          app: { data: { id: 'app-1' } },
          appVersionCreate: { data: { id: 'v-1' } },
          appVersionUploadURL: { data: { url } },
          appDeploy: { data: { id: 'dv-1' } },
        },
        subscriptions: {
          appDeployEvents: [[{ data: { __typename: 'AppDeploymentStatusEvent', status: 'RUNNING' } }, { complete: true }]],
        },
      });
      tool.push(await measure([BIN, 'deploy'], { cwd: dir, env: platformEnv(fake) }));
      peer.push(await measure(['sh', '-c', `tar -cf - . | curl -sS -f -T - '${url}' -o /dev/null`], { cwd: dir }));
    }
    report(`deploy ${kind}`, tool, peer);
  }
} finally {
  await storage.close();
  await fake.close();
  fs.rmSync(root, { recursive: true, force: true });
}

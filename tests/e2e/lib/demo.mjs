// `quorvel dev` on a copy of the demo app (examples/demo), which a test may change.
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, appFolder, startDev } from './dev.mjs';

// Resolves once the demo app runs against the API; close() stops it and removes the copy.
export async function startDemo() {
  const file = 'app.py';
  const dir = appFolder({ [file]: fs.readFileSync(path.join(ROOT, 'examples/demo', file), 'utf8') });
  const dev = await startDev(dir, { location: `${file}:DemoApp` });
  const close = async () => {
    await dev.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await dev.waitFor(/is running on session/, { timeoutMs: 30000 });
  } catch (e) {
    await close();
    throw new Error(`${e.message}\n${dev.stdout}${dev.stderr}`);
  }
  return {
    origin: `http://localhost:${dev.port}`,
    appFile: path.join(dir, file),
    stop: () => dev.stop(),
    close,
    async query(query, variables = {}) {
      const res = await fetch(dev.url, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ query, variables }),
      });
      return res.json();
    },
  };
}

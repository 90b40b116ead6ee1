// What a new user does first: `init -t quorvel` writes the example app, and
// `dev` runs it with the stand-in package made importable as the README's
// "Your own app" says: a virtual environment in the app folder whose
// site-packages hold a .pth file naming python/, so nothing of this machine
// lies in the folder outside what init's exclude patterns leave out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PYTHON, ROOT, gql, startDev, until } from './lib/dev.mjs';
import { run } from './lib/run.mjs';

const ELEMENTS = `{ toolSession(id: "0") { allElements { __typename id name
  ... on NumberField { numberValue: value } ... on SliderElement { sliderValue: value } } } }`;

test('the example that init writes runs under dev, and its action changes count', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-init-dev-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const dir = path.join(work, 'qvapp');
  fs.mkdirSync(dir);
  const init = await run(['init', 'qvapp', '-n', 'Q', '-d', 'd', '-t', 'quorvel', '-f', 'app.py', '-r', 'requirements.txt'], {
    cwd: work,
  });
  assert.equal(init.status, 0, init.stdout + init.stderr);
  assert.match(fs.readFileSync(path.join(dir, 'app.py'), 'utf8'), /^from quorvel import action, app, slider$/m);
  const venv = path.join(dir, '.venv');
  const made = spawnSync(PYTHON, ['-m', 'venv', '--without-pip', venv], { encoding: 'utf8', timeout: 60000 });
  assert.equal(made.status, 0, made.stderr);
  const site = spawnSync(path.join(venv, 'bin/python'), ['-c', 'import sysconfig; print(sysconfig.get_path("purelib"))'], {
    encoding: 'utf8',
  }).stdout.trim();
  fs.writeFileSync(path.join(site, 'quorvel.pth'), path.join(ROOT, 'python') + '\n');
  const manifest = fs.readFileSync(path.join(dir, 'quorvel.toml'), 'utf8');
  assert.match(manifest, /^exclude = \[.*"\*venv"/m, 'the environment stays out of the deploy archive');

  const dev = await startDev(dir, { location: 'app.py:MyApp', args: ['--python', '.venv/bin/python'] });
  t.after(() => dev.stop());
  await dev.waitFor(/MyApp is running on session 0/, { timeoutMs: 30000 });
  const elements = async () => (await gql(dev, ELEMENTS)).json.data.toolSession.allElements;
  const byName = Object.fromEntries((await elements()).map((e) => [e.name, e]));
  assert.deepEqual(
    Object.values(byName).map((e) => [e.name, e.__typename]),
    [
      ['count', 'NumberField'],
      ['step', 'SliderElement'],
      ['increment', 'Button'],
    ],
  );
  assert.equal(byName.count.numberValue, 0);

  const step = await gql(
    dev,
    `mutation { elementUpdate(toolSessionId: "0", clientId: "t", element: { elementID: "${byName.step.id}", sliderValue: 2.5 }) { id } }`,
  );
  assert.equal(step.json.errors, undefined, step.text);
  // The app hears of the new step by its event stream before it hears of the
  // action, so both presses add 2.5.
  for (const want of [2.5, 5]) {
    const press = await gql(
      dev,
      `mutation { elementTrigger(toolSessionId: "0", clientId: "t", actionElementId: "${byName.increment.id}") { id } }`,
    );
    assert.equal(press.json.errors, undefined, press.text);
    await until(async () => (await elements()).find((e) => e.name === 'count').numberValue === want, {
      what: `count to be ${want}`,
      timeoutMs: 15000,
    });
  }
  assert.doesNotMatch(dev.stdout + dev.stderr, /Error|Traceback/);
});

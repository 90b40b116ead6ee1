// What a new user does first: `init -t quorvel` writes the example app, and
// `dev` runs it with the stand-in package linked into the folder, as the
// README says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, gql, startDev, until } from './lib/dev.mjs';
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
  fs.symlinkSync(path.join(ROOT, 'python/quorvel'), path.join(dir, 'quorvel'));

  const dev = await startDev(dir, { location: 'app.py:MyApp' });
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

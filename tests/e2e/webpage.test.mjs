// The development web page in chromium against `quorvel dev` running the demo app with the
// Python stand-in: the page the binary embeds, the live API and the running app.
import { test as nodeTest, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { CASE_TIMEOUT_MS, launchBrowser } from './lib/browser.mjs';
import { closeAll, endFileAfter } from './lib/deadline.mjs';
import { startDemo } from './lib/demo.mjs';
import { eventually, recordConsole, recordRequests } from './lib/webpage.mjs';

const SESSION = `{ toolSession(id: "0") { title allElements {
  __typename id name label graphContext { parent { id } }
  ... on NumberField { numberValue: value }
  ... on TextField { textValue: value }
  ... on SliderElement { sliderValue: value minValue maxValue }
  ... on HTMLElement { html } } } }`;

endFileAfter(360000, 'webpage.test.mjs');
const test = (name, fn) => nodeTest(name, { timeout: CASE_TIMEOUT_MS }, fn);

let dev;
let browser;
before(async () => {
  dev = await startDemo();
  browser = await launchBrowser();
});
after(() => closeAll(browser, dev), { timeout: 60000 });

async function apiSession() {
  return (await dev.query(SESSION)).data.toolSession;
}

async function openPage() {
  const page = await browser.context.newPage();
  await page.goto(`${dev.origin}/`);
  await page.locator('h1').waitFor();
  return page;
}

// The labelled input, or the card (the innermost, where cards nest) with this title, in scope.
const rootOf = (scope) => (scope.page ? scope.page() : scope);
const field = (scope, label) =>
  scope
    .locator('.field')
    .filter({ has: rootOf(scope).locator('.field-label').getByText(label, { exact: true }) });
const card = (scope, title) =>
  scope
    .locator('section.card')
    .filter({ has: rootOf(scope).locator('.card-title').getByText(title, { exact: true }) })
    .last();
const frameOf = (page, title) => card(page, title).locator('iframe');

// The frame's height and the height of its document's content.
async function frameHeights(frame) {
  return frame.evaluate((f) => [
    parseFloat(f.style.height),
    (() => {
      const saved = f.style.height;
      f.style.height = '0px';
      const h = f.contentDocument.documentElement.scrollHeight;
      f.style.height = saved;
      return h;
    })(),
  ]);
}

test('the demo page shows every element as the session holds it', async () => {
  const page = await openPage();
  const session = await apiSession();
  assert.equal(await page.textContent('h1'), 'Quorvel demo');
  assert.equal(await page.title(), 'Quorvel');
  const types = new Set(session.allElements.map((e) => e.__typename));
  for (const t of ['TextField', 'NumberField', 'SliderElement', 'Container', 'Button', 'HTMLElement']) {
    assert.ok(types.has(t), `the demo has a ${t}`);
  }
  const byId = new Map(session.allElements.map((e) => [e.id, e]));
  for (const e of session.allElements) {
    switch (e.__typename) {
      case 'TextField':
      case 'NumberField': {
        const input = field(page, e.label).locator('input');
        assert.equal(await input.getAttribute('placeholder'), e.name);
        assert.equal(await input.getAttribute('type'), e.__typename === 'TextField' ? 'text' : 'number');
        assert.equal(await input.inputValue(), String(e.textValue ?? e.numberValue));
        break;
      }
      case 'SliderElement': {
        const f = field(page, e.label);
        assert.deepEqual(
          await f.locator('input').evaluate((i) => [i.type, i.min, i.max, i.step, i.value]),
          ['range', String(e.minValue), String(e.maxValue), '1', String(e.sliderValue)],
        );
        assert.equal(await f.locator('.slider-value').textContent(), String(e.sliderValue));
        break;
      }
      case 'Button': {
        const c = card(page, e.name);
        assert.equal(await c.getByRole('button', { name: 'Run' }).isEnabled(), true);
        assert.equal(await c.locator('p').textContent(), 'Description');
        break;
      }
      case 'HTMLElement': {
        const frame = frameOf(page, e.name);
        assert.equal(await frame.getAttribute('srcdoc'), e.html);
        await eventually(async () => {
          const [height, content] = await frameHeights(frame);
          return content > 0 && height === content + 20;
        }, 'the frame sized to its content');
        break;
      }
    }
    // A child stands inside its container's card.
    const parent = byId.get(e.graphContext.parent?.id);
    if (parent && e.label && e.__typename !== 'Button' && e.__typename !== 'HTMLElement') {
      assert.equal(await field(card(page, parent.name), e.label).count(), 1, `${e.name} in ${parent.name}`);
    }
  }
  const shots = path.join(process.env.QV_BINARY_DIR || 'build', 'e2e-artifacts');
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, 'webpage-demo.png'), fullPage: true });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: path.join(shots, 'webpage-demo-dark.png'), fullPage: true });
  await page.close();
});

test('three quick changes send one update with the last value; another page sees it', async () => {
  const page = await openPage();
  const other = await openPage();
  const requests = recordRequests(page);
  const count = await apiSession().then((s) => s.allElements.find((e) => e.__typename === 'NumberField'));
  const input = field(page, count.label).locator('input');
  // Three changes 20 ms apart, well inside the 150 ms window; timed in the page, so a busy
  // machine cannot stretch the gaps.
  await input.evaluate(async (el) => {
    for (const text of ['1', '12', '123']) {
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 20));
    }
  });
  await eventually(() => requests.some((r) => r.operationName === 'UPDATE_TOOL_ELEMENT'), 'the update');
  await page.locator('.syncing').waitFor({ state: 'hidden' });
  await page.waitForTimeout(300);
  const updates = requests.filter((r) => r.operationName === 'UPDATE_TOOL_ELEMENT');
  assert.deepEqual(
    updates.map((r) => r.variables.element),
    [{ elementID: count.id, numberValue: 123, textValue: null }],
  );
  const otherInput = field(other, count.label).locator('input');
  await eventually(async () => (await otherInput.inputValue()) === '123', 'the other page');
  assert.equal((await apiSession()).allElements.find((e) => e.id === count.id).numberValue, 123);
  await page.close();
  await other.close();
});

test('Run reaches the app and its answer comes back to the page', async () => {
  const page = await openPage();
  const session = await apiSession();
  const action = session.allElements.find((e) => e.__typename === 'Button');
  const html = session.allElements.find((e) => e.__typename === 'HTMLElement');
  const name = session.allElements.find((e) => e.__typename === 'TextField');
  await card(page, action.name).getByRole('button', { name: 'Run' }).click();
  const frame = frameOf(page, html.name);
  await eventually(
    async () => (await frame.getAttribute('srcdoc')) !== html.html,
    'the app to answer the action',
    20000,
  );
  const paragraphs = await frame.evaluate((f) =>
    [...f.contentDocument.querySelectorAll('p')].map((p) => p.textContent),
  );
  // The demo greets the name as often as the count (set to 123 above) says.
  assert.equal(paragraphs.length, 123);
  assert.ok(paragraphs[0].startsWith(`Hello, ${name.textValue}`), paragraphs[0]);
  await eventually(async () => {
    const [height, content] = await frameHeights(frame);
    return height === content + 20;
  }, 'the frame to take its new height');
  await page.close();
});

test('saving the app file adds and removes elements on the open page', async () => {
  const page = await openPage();
  const source = readFileSync(dev.appFile, 'utf8');
  const changed = source.replace(
    /^\s*count = qv\.Number\(.*\)$/m,
    '    extra = qv.Text("Added on save", default="fresh")',
  );
  assert.notEqual(changed, source, 'the demo declares count');
  writeFileSync(dev.appFile, changed);
  const added = field(page, 'Added on save').locator('input');
  await added.waitFor({ timeout: 20000 });
  assert.equal(await added.inputValue(), 'fresh');
  await eventually(async () => (await page.locator('input[placeholder=count]').count()) === 0, 'removal');
  // The added element comes last.
  const labels = await page.locator('.field-label').allTextContents();
  assert.equal(labels.at(-1), 'Added on save');
  await page.close();
});

test('with the server gone the page keeps its state and a change shows the network notice', async () => {
  const page = await openPage();
  const consoleLines = recordConsole(page);
  const text = page.locator('input[type=text]').first();
  const before = await text.inputValue();
  const inputs = await page.locator('input').count();
  await dev.stop();
  await page.getByText('A network error happened').waitFor();
  await text.fill(`${before}?`);
  await eventually(async () => (await text.inputValue()) === before, 'the change to be withdrawn');
  assert.equal(await page.locator('.notice').count(), 1);
  assert.equal(await page.locator('input').count(), inputs);
  assert.equal(await page.textContent('h1'), 'Quorvel demo');
  assert.ok(consoleLines.some((l) => l.includes('UPDATE_TOOL_ELEMENT')), consoleLines.join('\n'));
  await page.close();
});

// The development web page, as `quorvel dev` serves it, in chromium on sessions the dev server
// cannot produce (lists, unknown types, missing parents, children before their parent) and on
// answers it seldom gives: the page's /query is answered here, over HTTP and its WebSocket.
import { test as nodeTest, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { CASE_TIMEOUT_MS, launchBrowser } from './lib/browser.mjs';
import { closeAll, endFileAfter, within } from './lib/deadline.mjs';
import { element, eventually, recordConsole, recordRequests } from './lib/webpage.mjs';
import { startDemo } from './lib/demo.mjs';

endFileAfter(360000, 'webpage-fixtures.test.mjs');
const test = (name, fn) => nodeTest(name, { timeout: CASE_TIMEOUT_MS }, fn);

let browser;
let dev;
before(async () => {
  dev = await startDemo();
  browser = await launchBrowser();
});
after(() => closeAll(browser, dev), { timeout: 60000 });

// The pages a case opened: closed after it, however it ended. A route still holding an answer
// back is dropped with its page.
const pages = new Set();
async function newPage() {
  const page = await browser.context.newPage();
  pages.add(page);
  return page;
}
afterEach(async () => {
  for (const page of pages) {
    await page.unrouteAll({ behavior: 'ignoreErrors' });
    await page.close();
  }
  pages.clear();
}, { timeout: 30000 });

// Opens the page on a session; answer(request) may answer the mutations. Gives the page, its
// requests, its console lines and send(event) to push a session event to it.
async function openPage(session, { answer = () => undefined, fakeClock = false } = {}) {
  const page = await newPage();
  if (fakeClock) await page.clock.install();
  const requests = recordRequests(page);
  const consoleLines = recordConsole(page);
  await page.route('**/query', async (route) => {
    const body = JSON.parse(route.request().postData());
    const result =
      body.operationName === 'GET_TOOL_SESSION'
        ? { data: { toolSession: { __typename: 'ToolSession', clientID: 'client-1', ...session } } }
        : await answer(body);
    if (result === 'abort') return route.abort('connectionrefused');
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify(result) });
  });
  let socket;
  let subscriptionId;
  let subscribed;
  const subscription = new Promise((resolve) => (subscribed = resolve));
  // The WebSocket route must be in place before the page loads: the page opens its socket as
  // soon as the session query is answered, and a socket opened before its route is installed
  // goes to the real dev server, so its subscription never arrives here.
  await page.routeWebSocket('**/query', (ws) => {
    socket = ws;
    ws.onMessage((text) => {
      const message = JSON.parse(text);
      if (message.type === 'connection_init') ws.send(JSON.stringify({ type: 'connection_ack' }));
      if (message.type === 'subscribe') {
        subscriptionId = message.id;
        subscribed(message);
      }
    });
  });
  await page.goto(`${dev.origin}/`);
  const send = (payload) =>
    socket.send(JSON.stringify({ id: subscriptionId, type: 'next', payload }));
  return {
    page,
    requests,
    consoleLines,
    subscription: await within(subscription, 20000, "the page's event subscription"),
    send,
  };
}

const texts = (page, selector) => page.locator(selector).allTextContents();

test('the tree: children before their container, missing parents, lists and unknown types', async () => {
  const { page, consoleLines } = await openPage({
    id: '0',
    name: 'tree',
    title: 'tree app',
    allElements: [
      element('TextField', '2', 'early child', { textValue: 'a' }, '1'),
      element('Container', '1', 'box'),
      element('NumberField', '3', 'late child', { numberValue: 4 }, '1'),
      element('NumberField', '4', 'orphan', { numberValue: 1 }, '99'),
      element('NumberField', '5', 'orphan child', { numberValue: 1 }, '4'),
      element('ElementList', '6', 'one-list'),
      element('TextField', '7', 'in list', { textValue: '' }, '6'),
      element('ElementList', '8', 'empty-list'),
      element('ElementSelect', '9', 'select'),
      element('TextField', '10', 'under select', { textValue: '' }, '9'),
    ],
  });
  await page.locator('h1').waitFor();
  assert.equal(await page.textContent('h1'), 'Tree app');
  // The container holds both children, in list order.
  const box = page.locator('section.card', { has: page.locator('h2', { hasText: 'box' }) });
  assert.deepEqual(await box.locator('.field-label').allTextContents(), [
    'early child label',
    'late child label',
  ]);
  // Neither the orphan nor its child, nor anything under an unknown type, is shown.
  const labels = await texts(page, '.field-label');
  assert.deepEqual(labels, ['early child label', 'late child label', 'in list label']);
  assert.ok(consoleLines.includes('One or more elements has a parent that does not exist'));

  assert.deepEqual(await texts(page, '.list-title'), ['one-list', 'empty-list']);
  assert.deepEqual(await texts(page, '.list-count'), ['1 element in list', '0 elements in list']);
  const emptyList = page.locator('.element-list').nth(1);
  assert.equal(await emptyList.locator('.children').textContent(), 'Empty');
  assert.equal(await emptyList.locator('hr').count(), 3);
  assert.equal((await emptyList.locator('button').textContent()).trim(), '+ New');
});

test('events: add, update, remove; duplicates, unknown ids and empty events change nothing', async () => {
  const { page, subscription, send, consoleLines } = await openPage({
    id: '0',
    name: 'ev',
    title: 'events',
    allElements: [element('TextField', '1', 'first', { textValue: 'one' })],
  });
  assert.equal(subscription.payload.operationName, 'TOOL_EVENTS');
  assert.deepEqual(subscription.payload.variables, { toolSessionId: '0', clientId: 'client-1' });
  const event = (typename, el) => ({
    data: { toolSessionEvent: { __typename: typename, element: el } },
  });
  const values = () => page.locator('input').evaluateAll((ins) => ins.map((i) => i.value));

  send(event('ToolSessionElementAdded', element('TextField', '2', 'second', { textValue: 'two' })));
  await eventually(async () => (await values()).length === 2, 'the added element');
  send(event('ToolSessionElementAdded', element('TextField', '2', 'second', { textValue: 'X' })));
  send(event('ToolSessionElementUpdated', element('TextField', '7', 'ghost', { textValue: 'X' })));
  send({ data: null });
  send(event('ToolSessionActionTriggered', element('Button', '1', 'first')));
  send(event('ToolSessionElementUpdated', element('TextField', '1', 'first', { textValue: 'uno' })));
  await eventually(async () => (await values())[0] === 'uno', 'the updated value');
  assert.deepEqual(await values(), ['uno', 'two']);
  assert.ok(consoleLines.includes('No subscription data found on event'));

  send(event('ToolSessionElementRemoved', element('TextField', '1', 'first', { textValue: '' })));
  await eventually(async () => (await values()).length === 1, 'the removal');
  assert.deepEqual(await values(), ['two']);
});

test('a failed update withdraws the anticipated value; GraphQL errors go to the console', async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const { page, consoleLines, requests } = await openPage(
    {
      id: '0',
      name: 'f',
      title: 'failing',
      allElements: [element('SliderElement', '1', 'level', { sliderValue: 3, minValue: -5, maxValue: 5 })],
    },
    {
      answer: async () => {
        await held;
        return {
          data: null,
          errors: [{ message: 'refused', locations: [{ line: 2, column: 3 }], path: ['elementUpdate'] }],
        };
      },
    },
  );
  const slider = page.locator('input[type=range]');
  await slider.waitFor();
  assert.deepEqual(
    await slider.evaluate((i) => [i.min, i.max, i.step, i.value]),
    ['-5', '5', '1', '3'],
  );
  await slider.fill('5');
  assert.equal(await page.textContent('.slider-value'), '5');
  await page.locator('.syncing:not([hidden])').waitFor();
  release();
  await page.locator('.syncing').waitFor({ state: 'hidden' });
  assert.equal(await slider.inputValue(), '3');
  assert.equal(await page.textContent('.slider-value'), '3');
  const update = requests.find((r) => r.operationName === 'UPDATE_TOOL_ELEMENT');
  assert.deepEqual(update.variables, {
    clientId: 'client-1',
    toolSessionId: '0',
    element: { elementID: '1', sliderValue: 5 },
  });
  assert.ok(
    consoleLines.some((l) => l.includes('refused') && l.includes('"line":2') && l.includes('elementUpdate')),
    consoleLines.join('\n'),
  );
});

test('with the API down the first query shows the network notice and the page stays empty', async () => {
  const page = await newPage();
  const consoleLines = recordConsole(page);
  await page.route('**/query', (route) => route.abort('connectionrefused'));
  await page.goto(`${dev.origin}/`);
  await page.getByText('A network error happened').waitFor();
  assert.equal(await page.locator('h1').isVisible(), false);
  assert.equal(await page.locator('input, button:not(.notice-close), iframe').count(), 0);
  assert.ok(consoleLines.some((l) => l.includes('GET_TOOL_SESSION')), consoleLines.join('\n'));
  assert.equal(await page.title(), 'Quorvel');
});

test('a network failure shows one notice at a time, closed by its button or after 5 s', async () => {
  const { page } = await openPage(
    {
      id: '0',
      name: 'n',
      title: 'net',
      allElements: [element('Button', '1', 'go', { buttonValue: '' })],
    },
    { answer: () => 'abort', fakeClock: true },
  );
  const run = page.getByRole('button', { name: 'Run' });
  await run.click();
  await page.getByText('A network error happened').waitFor();
  await run.click();
  await eventually(async () => !(await run.isDisabled()), 'the second trigger to fail');
  assert.equal(await page.locator('.notice').count(), 1);
  assert.equal(
    await page.textContent('.notice-text'),
    'We are investigating this issue. Please try again later.',
  );
  await page.getByRole('button', { name: 'Close' }).click();
  assert.equal(await page.locator('.notice').count(), 0);

  // The clock stands still from here, so only runFor moves it. It is the whole browser
  // context's clock: it must run again for the tests after this one.
  await page.clock.pauseAt(Date.now() + 1000);
  try {
    await run.click();
    await page.getByText('A network error happened').waitFor();
    await page.clock.runFor(4900);
    assert.equal(await page.locator('.notice').count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.locator('.notice').count(), 0);
  } finally {
    await page.clock.resume();
  }
});

test('the operations sent are the page operations of the fixture, word for word', async () => {
  const fixture = readFileSync(
    new URL('../fixtures/graphql/webpage-operations.graphql', import.meta.url),
    'utf8',
  );
  let release;
  const held = new Promise((r) => (release = r));
  const { page, requests, subscription } = await openPage(
    {
      id: '0',
      name: 'o',
      title: 'ops',
      allElements: [element('Button', '1', 'go'), element('TextField', '2', 't', { textValue: '' })],
    },
    {
      answer: async (body) => {
        if (body.operationName !== 'TRIGGER_ACTION') {
          return { data: { elementUpdate: element('TextField', '2', 't', { textValue: 'x' }) } };
        }
        await held;
        return { data: { elementTrigger: { __typename: 'Button', id: '1' } } };
      },
    },
  );
  // "Run" stays disabled until its trigger is answered.
  const run = page.getByRole('button', { name: 'Run' });
  await run.click();
  await eventually(() => requests.length === 2, 'the trigger');
  assert.equal(await run.isDisabled(), true);
  release();
  await eventually(async () => await run.isEnabled(), 'Run enabled again');
  await page.locator('input[type=text]').fill('x');
  await eventually(() => requests.length === 3, 'three requests');
  const sent = [...requests, subscription.payload];
  const blocks = (text) => text.trim().split(/\n\n+/).map((b) => b.trim());
  const known = new Set(blocks(fixture));
  for (const { query, operationName } of sent) {
    for (const block of blocks(query)) assert.ok(known.has(block), `${operationName}: ${block}`);
  }
  assert.deepEqual(sent.map((r) => r.operationName).sort(), [
    'GET_TOOL_SESSION',
    'TOOL_EVENTS',
    'TRIGGER_ACTION',
    'UPDATE_TOOL_ELEMENT',
  ]);
  assert.deepEqual(requests[0].variables, { id: '0' });
});

test('an older update answered after a newer one does not bring its value back', async () => {
  let releaseFirst;
  const firstHeld = new Promise((r) => (releaseFirst = r));
  let answered = 0;
  const { page, requests } = await openPage(
    {
      id: '0',
      name: 'r',
      title: 'race',
      allElements: [element('TextField', '1', 'word', { textValue: '' })],
    },
    {
      answer: async (body) => {
        const text = body.variables.element.textValue;
        if (text === 'a') await firstHeld;
        answered++;
        return { data: { elementUpdate: element('TextField', '1', 'word', { textValue: text }) } };
      },
    },
  );
  const input = page.locator('input[type=text]');
  await input.fill('a');
  await eventually(() => requests.length === 2, 'the first update');
  await input.fill('ab');
  await eventually(() => answered === 1, 'the second answer');
  releaseFirst();
  await eventually(() => answered === 2, 'the first answer');
  await page.locator('.syncing').waitFor({ state: 'hidden' });
  await page.waitForTimeout(100);
  assert.equal(await input.inputValue(), 'ab');
});

// The GraphQL library's playground page in a real browser: a query by POST
// and a subscription over "graphql-transport-ws" on the same path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { CASE_TIMEOUT_MS, launchBrowser } from './lib/browser.mjs';
import { closeAll, endFileAfter } from './lib/deadline.mjs';
import { startTestServer } from './lib/testserver.mjs';

let server;
let browser;
before(async () => {
  server = await startTestServer();
  browser = await launchBrowser();
});
after(() => closeAll(browser, server), { timeout: 60000 });
endFileAfter(180000, 'graphql-playground.test.mjs');

test('the playground runs a query and a subscription', { timeout: CASE_TIMEOUT_MS }, async () => {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.port}/playground`);
  assert.equal(await page.title(), 'GraphQL playground');

  await page.fill('#query', '{ hello(name: "page") }');
  await page.click('#run');
  await page.waitForFunction(() => document.querySelector('#result').textContent.includes('hello, page'));
  assert.deepEqual(JSON.parse(await page.textContent('#result')), { data: { hello: 'hello, page' } });

  await page.fill('#query', 'subscription { count(to: 3, everyMs: 5) }');
  await page.click('#run');
  await page.waitForFunction(() => document.querySelector('#result').textContent.includes('"count": 3'));
  const events = JSON.parse(await page.textContent('#result'));
  assert.deepEqual(events.map((e) => e.data.count), [3, 2, 1]);
  await page.close();
});

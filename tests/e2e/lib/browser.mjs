// Debian's chromium, headless, on a fresh profile. Playwright makes the profile and removes it
// when the browser closes, and also when this process ends with the browser still open.
import { chromium } from 'playwright-core';
import { within } from './deadline.mjs';

// The bound of one browser test case.
export const CASE_TIMEOUT_MS = 90000;

export async function launchBrowser() {
  const context = await chromium.launchPersistentContext('', {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: () => within(context.close(), 30000, 'the browser to close'),
  };
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { run, stripFeedback } from './lib/run.mjs';

const ESC = '\x1b';

test('help with status 0 for the root', async () => {
  const r = await run([]);
  assert.equal(r.status, 0);
  assert.match(r.stdout, /^\n.*°/);
  assert.match(r.stdout, /Usage:\n  quorvel \[command\]/);
  assert.match(r.stdout, /Other Commands:\n/);
  assert.doesNotMatch(r.stdout, /\n  push /, 'moved stubs are hidden');
  assert.equal(r.stderr, '');
});

test('group commands print their help with status 0, also with an unknown word', async () => {
  for (const args of [['legacy'], ['legacy', 'frobnicate', 'x'], ['legacy', '--help']]) {
    const r = await run(args);
    assert.equal(r.status, 0, args.join(' '));
    assert.match(r.stdout, /^Commands for managing legacy apps on Quorvel\n/);
    assert.equal(r.stderr, '');
  }
});

test('version on standard error', async () => {
  for (const args of [['version'], ['-l', 'WARNING', 'version'], ['--log-level=debug', 'version']]) {
    const r = await run(args);
    assert.equal(r.status, 0, args.join(' '));
    assert.equal(r.stderr, 'Quorvel CLI version 0.19.2\n');
    assert.equal(stripFeedback(r.stdout), '');
  }
});

test('an invalid log level is a flag error followed by the root usage', async () => {
  const r = await run(['-l', 'verbose', 'version']);
  assert.equal(r.status, 1);
  assert.equal(
    r.stdout,
    `${ESC}[31m✕${ESC}[0m ${ESC}[31mError: invalid argument "verbose" for "-l, --log-level" flag: ` +
      `must be one of "debug", "info", "warning" or "error"${ESC}[0m\n${ESC}[33m${ESC}[0m`,
  );
  assert.match(r.stderr, /^\nUsage:\n  quorvel \[command\]/);
});

test('moved commands print their notice and succeed', async () => {
  for (const name of ['push', 'publish', 'unpublish', 'list', 'log']) {
    const r = await run([name, 'extra', 'words']);
    assert.equal(r.status, 0);
    const out = stripFeedback(r.stdout);
    assert.ok(
      out.startsWith(
        `${ESC}[1;36mPlease note that the command "quorvel ${name}" has moved to "quorvel legacy ${name}"${ESC}[0m\n`,
      ),
      out,
    );
    assert.ok(out.endsWith('See https://quorvel.com/docs/cli#legacy-commands for more information.\n'));
  }
});

test('an unknown command is an error with the root usage', async () => {
  const r = await run(['frobnicate']);
  assert.equal(r.status, 1);
  assert.match(r.stdout, /Error: unknown command "frobnicate" for "quorvel"/);
  assert.match(r.stderr, /^\nUsage:/);
});

test('completion scripts are not mixed with the feedback invitation', async () => {
  for (const shell of ['bash', 'zsh', 'fish']) {
    for (let i = 0; i < 15; i++) {
      const r = await run(['completion', shell]);
      assert.equal(r.status, 0);
      assert.ok(r.stdout.startsWith(shell === 'zsh' ? '#compdef quorvel' : `# ${shell} completion`), r.stdout);
    }
  }
});

test('the completion helper lists commands and flags', async () => {
  let r = await run(['__complete', 'ver']);
  assert.equal(r.stdout, 'version\tPrint the version of the Quorvel CLI\n:4\n');
  r = await run(['__complete', '--log']);
  assert.match(r.stdout, /^--log-level\t/);
});

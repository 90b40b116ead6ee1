import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run, stripFeedback } from './lib/run.mjs';
import { runOnPty, plain } from './lib/pty.mjs';

const ESC = '\x1b';
const SUCCESS =
  `\nThe app has been initialized! 🎉\n\nThe information you entered is now stored in ${ESC}[1;36mquorvel.toml${ESC}[0m.\n\n` +
  `Next steps:\n 1. Use ${ESC}[1;36mquorvel login${ESC}[0m to login to Quorvel.\n` +
  ` 2. Use ${ESC}[1;36mquorvel organization${ESC}[0m to manage the organizations to deploy apps to.\n` +
  ` 3. Use ${ESC}[1;36mquorvel deploy${ESC}[0m to deploy your app.\n`;
const GREETING =
  "Hi there, welcome to Quorvel.\nWe're happy you're here!\nLet's get started by entering basic information about your app.\n";

// A folder with a fake interpreter first on PATH, so the version is known.
function workspace() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-init-'));
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'python'), "#!/bin/sh\necho 'Python 3.10.13'\n");
  chmodSync(join(bin, 'python'), 0o755);
  const work = join(dir, 'work');
  mkdirSync(work);
  return { dir, work, env: { PATH: `${bin}:/usr/bin:/bin` } };
}

const TOML_PYTHON = `name = "My App"
description = "An app"
cover_image = "app_cover.jpg"
exclude = ["*venv", "venv*", ".git", ".env"]
port = 80

[python]
  library = "streamlit"
  version = "3.10"
  app_file = "main.py"
  requirements_file = "requirements.txt"
`;

test('init with every flag given asks nothing and writes the files', async () => {
  const w = workspace();
  const r = await run(['init', '-n', 'My App', '-d', 'An app', '-t', 'streamlit', '-f', 'main.py', '-r', 'requirements.txt'], {
    cwd: w.work,
    env: w.env,
  });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.equal(stripFeedback(r.stdout), SUCCESS);
  assert.equal(r.stderr, '');
  assert.equal(readFileSync(join(w.work, 'quorvel.toml'), 'utf8'), TOML_PYTHON);
  assert.equal(readFileSync(join(w.work, 'requirements.txt'), 'utf8'), 'streamlit\n');
  assert.deepEqual(readdirSync(w.work).sort(), ['.gitignore', 'app_cover.jpg', 'main.py', 'quorvel.toml', 'requirements.txt']);

  // ./sub is the working directory's sub; initialize is the same command.
  mkdirSync(join(w.work, 'sub'));
  const again = await run(['initialize', './sub', '-n', 'My App', '-d', 'An app', '-t', 'streamlit', '-f', 'main.py', '-r', 'requirements.txt'], {
    cwd: w.work,
    env: w.env,
  });
  assert.equal(again.status, 0, again.stdout);
  assert.equal(readFileSync(join(w.work, 'sub', 'quorvel.toml'), 'utf8'), TOML_PYTHON);

  // With every flag given the folder is not created: writing fails.
  const missing = await run(['init', 'nowhere', '-n', 'A', '-t', 'panel', '-f', 'a.py', '-r', 'r.txt'], { cwd: w.work, env: w.env });
  assert.equal(missing.status, 1);
  assert.match(missing.stdout, /Error bootstrapping files\./);
  assert.ok(!existsSync(join(w.work, 'nowhere')));
});

test('init refusals: an existing manifest, an unsupported library, extra arguments', async () => {
  const w = workspace();
  writeFileSync(join(w.work, 'quorvel.toml'), 'name = "old"\n');
  const r = await run(['init'], { cwd: w.work, env: w.env });
  assert.equal(r.status, 1);
  assert.equal(
    stripFeedback(r.stdout),
    `${ESC}[31m✕${ESC}[0m ${ESC}[31mAn app is already initialized in "${w.work}"${ESC}[0m\n` +
      `${ESC}[33m💡 You can initialize an app in another folder by specifying a\n   path in the command, like below:\n\nquorvel init ./my-app-folder\n\n${ESC}[0m` +
      `${ESC}[31m✕${ESC}[0m ${ESC}[31mError: app already initialized${ESC}[0m\n${ESC}[33m${ESC}[0m`,
  );
  assert.match(r.stderr, /^\nUsage:/);

  const lib = await run(['init', 'x', '-t', 'Streamlit'], { cwd: w.work, env: w.env });
  assert.equal(lib.status, 1);
  assert.match(lib.stdout, /Unsupported library.*\n.*The specified library Streamlit is not supported\. Supported libraries are streamlit, plotly, marimo, panel, and quorvel\./);
  assert.match(lib.stdout, /Error: unsupported library/);
  assert.ok(!existsSync(join(w.work, 'x')));

  const args = await run(['init', 'a', 'b'], { cwd: w.work, env: w.env });
  assert.equal(args.status, 1);
  assert.match(args.stdout, /Error: accepts at most 1 arg\(s\), received 2/);
});

test('init without a terminal fails at the first question and writes nothing', async () => {
  const w = workspace();
  const r = await run(['init', 'app'], { cwd: w.work, env: w.env, input: 'yes\nname\n' });
  assert.equal(r.status, 1);
  const out = stripFeedback(r.stdout);
  assert.ok(out.startsWith(GREETING), out);
  assert.match(out, /Error running initialization wizard.*\n.*Details: standard input is not a terminal/);
  assert.match(out, /Error: standard input is not a terminal/);
  assert.ok(!existsSync(join(w.work, 'app')));
});

test('init through the wizard: a Python app', async () => {
  const w = workspace();
  mkdirSync(join(w.work, 'src'));
  writeFileSync(join(w.work, 'src', 'main.py'), '');
  const r = await runOnPty(['init', '.'], {
    cwd: w.work,
    env: w.env,
    steps: [
      { expect: `Use the existing folder ${w.work} for your app? (default: yes)` },
      { send: '\r' },
      { expect: 'Name your app:' },
      { send: '\r' },
      { expect: 'value is required' },
      { send: 'Wizard App\r' },
      { expect: 'description for your app:' },
      { send: 'Made by the wizard\r' },
      { expect: 'Dockerfile' },
      { send: '\x1b[B\x1b[B\r' }, // Marimo
      { expect: 'Provide the path to your app:' },
      { send: 'sr\t' },
      { expect: 'src/' },
      { send: 'm\t\r' },
      { expect: 'requirements file:' },
      { send: '\r' },
      { expect: 'The app has been initialized!' },
    ],
  });
  assert.equal(r.failed, null, plain(r.output));
  assert.equal(r.status, 0, plain(r.output));
  const toml = readFileSync(join(w.work, 'quorvel.toml'), 'utf8');
  assert.equal(
    toml,
    `name = "Wizard App"
description = "Made by the wizard"
cover_image = "app_cover.jpg"
exclude = ["*venv", "venv*", ".git", ".env"]
port = 8000

[python]
  library = "marimo"
  version = "3.10"
  app_file = "src/main.py"
  requirements_file = "requirements.txt"
`,
  );
  assert.ok(plain(r.output).includes(GREETING));
  assert.match(plain(r.output), /Skipping creation of "[^"]*\/work\/src\/main.py"; it already exists/);
});

test('init through the wizard: a Docker app, with a port that is no number', async () => {
  const w = workspace();
  const r = await runOnPty(['init', 'new-app'], {
    cwd: w.work,
    env: w.env,
    steps: [
      { expect: `Create new folder '${join(w.work, 'new-app')}'? (default: yes)` },
      { send: 'y\r' },
      { expect: 'Name your app:' },
      { send: 'Docked\r' },
      { expect: 'description' },
      { send: '\r' },
      { expect: 'Dockerfile' },
      { send: '\x1b[A\r' }, // up from the first: Dockerfile
      { expect: 'Select the Dockerfile' },
      { send: '\r' },
      { expect: 'Select the Docker build context folder' },
      { send: '\r' },
      { expect: 'Select the port number of your app' },
      { send: '99999999999999999999\r' },
      { expect: 'must be a number' },
      { send: '\x15' + '08080\r' },
      { expect: 'The app has been initialized!' },
    ],
  });
  assert.equal(r.failed, null, plain(r.output));
  assert.equal(r.status, 0);
  assert.equal(
    readFileSync(join(w.work, 'new-app', 'quorvel.toml'), 'utf8'),
    `name = "Docked"
description = ""
cover_image = "app_cover.jpg"
exclude = ["*venv", "venv*", ".git", ".env"]
port = 8080

[docker]
  dockerfile = "Dockerfile"
  context = "."
`,
  );
  assert.match(readFileSync(join(w.work, 'new-app', 'Dockerfile'), 'utf8'), /EXPOSE 8080/);
});

// `init deep/new/folder` in a workspace where only deep exists, answered up
// to the question `at`, then the steps `last`.
async function stopAt(at, last) {
  const w = workspace();
  mkdirSync(join(w.work, 'deep'));
  const steps = [{ expect: 'Create new folder' }];
  if (at !== 'Create new folder') steps.push({ send: '\r' }, { expect: 'Name your app:' });
  if (at === 'Select which app library') steps.push({ send: 'x\r' }, { expect: 'description' }, { send: '\r' }, { expect: at });
  const r = await runOnPty(['init', 'deep/new/folder'], { cwd: w.work, env: w.env, steps: [...steps, ...last] });
  assert.equal(r.failed, null, plain(r.output));
  return { r, deep: readdirSync(join(w.work, 'deep')) };
}

test('init stops with status 0 and no files on no, Ctrl-C and Ctrl-D', async () => {
  for (const [key, at] of [
    ['n\r', 'Create new folder'],
    ['\x03', 'Create new folder'],
    ['\x03', 'Name your app:'],
    ['\x04', 'Name your app:'],
    ['\x03', 'Select which app library'],
  ]) {
    const { r, deep } = await stopAt(at, [{ send: key }, { expect: 'stop app init' }]);
    assert.equal(r.status, 0, JSON.stringify(key));
    const out = plain(r.output);
    assert.match(out, /Error running initialization wizard\nDetails: stop app init/);
    assert.doesNotMatch(out, /initialized!|Error: /);
    // The folders this run created are gone again; the one that was there stays.
    assert.deepEqual(deep, [], `${JSON.stringify(key)} at ${at}`);
  }
});

test('a terminating signal at a question removes the folders this run created and still kills', async () => {
  for (const [sig, at] of [
    ['SIGTERM', 'Create new folder'],
    ['SIGTERM', 'Name your app:'],
    ['SIGHUP', 'Name your app:'],
    ['SIGINT', 'Select which app library'],
  ]) {
    const { r, deep } = await stopAt(at, [{ signal: sig }]);
    assert.equal(r.signal, sig, `${sig} at ${at}: ${plain(r.output)}`);
    assert.doesNotMatch(plain(r.output), /initialized!|Error/);
    assert.deepEqual(deep, [], `${sig} at ${at}`);
  }
});

test('init paths are the app folder\'s: absolute flags inside it, outside refused', async () => {
  const w = workspace();
  const flags = ['-n', 'A', '-t', 'streamlit', '-r', 'requirements.txt'];
  mkdirSync(join(w.work, 'src'));
  const r = await run(['init', ...flags, '-f', join(w.work, 'src', 'main.py')], { cwd: w.work, env: w.env });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(readFileSync(join(w.work, 'quorvel.toml'), 'utf8'), /\n  app_file = "src\/main.py"\n/);
  assert.ok(existsSync(join(w.work, 'src', 'main.py')));

  mkdirSync(join(w.work, 'other'));
  for (const file of [join(w.dir, 'main.py'), '../main.py']) {
    const out = await run(['init', 'other', ...flags, '-f', file], { cwd: w.work, env: w.env });
    assert.equal(out.status, 1);
    assert.match(stripFeedback(out.stdout), /Path outside the app folder[\s\S]*--app-file names .*main\.py, which is outside the app folder .*\/work\/other\./);
    assert.match(out.stdout, /Error: --app-file .*main\.py: path is outside the app folder/);
    assert.deepEqual(readdirSync(join(w.work, 'other')), [], 'nothing written');
  }
});

test('init wizard completes and takes paths in the app folder, not the working folder', async () => {
  const w = workspace();
  mkdirSync(join(w.work, 'dockapp', 'docker'), { recursive: true });
  const r = await runOnPty(['init', 'dockapp', '-n', 'Docked', '-t', 'dockerfile', '--docker-port', '8080'], {
    cwd: w.work,
    env: w.env,
    steps: [
      { expect: 'Use the existing folder' },
      { send: '\r' },
      { expect: 'description' },
      { send: '\r' },
      { expect: 'Select the Dockerfile' },
      { send: '\t' },
      { expect: 'docker/' },
      { send: 'Dockerfile\r' },
      { expect: 'Select the Docker build context folder' },
      { send: 'dock\t' },
      { expect: 'docker/' },
      { send: '\r' },
      { expect: 'The app has been initialized!' },
    ],
  });
  assert.equal(r.failed, null, plain(r.output));
  assert.equal(r.status, 0, plain(r.output));
  assert.match(readFileSync(join(w.work, 'dockapp', 'quorvel.toml'), 'utf8'), /\[docker\]\n  dockerfile = "docker\/Dockerfile"\n  context = "docker"\n/);
  assert.match(readFileSync(join(w.work, 'dockapp', 'docker', 'Dockerfile'), 'utf8'), /EXPOSE 8080/);
});

// The stand-in Python package on its own: the reader's standard output carries
// the definition document and nothing else, and the demo app's own code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { PYTHON, ROOT, appFolder } from './lib/dev.mjs';

function read(code) {
  const dir = appFolder({ 'app.py': code });
  return spawnSync(PYTHON, ['-m', 'quorvel', 'read', 'app.py', 'App'], { cwd: dir, encoding: 'utf8', timeout: 20000 });
}

test('what the app prints while it is loaded goes to standard error', () => {
  const r = read(
    'import os, subprocess, sys\n' +
      'print("hello from import")\n' +
      'os.write(1, b"on the descriptor\\n")\n' +
      'subprocess.run(["echo", "from a child"])\n' +
      'import quorvel as qv\n' +
      'class App(qv.App):\n' +
      '    print("in the class body")\n',
  );
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { app: { title: 'App', name: 'App', elements: [] } });
  assert.equal(r.stdout.trimEnd().split('\n').length, 1, r.stdout);
  assert.equal(r.stderr, 'hello from import\non the descriptor\nfrom a child\nin the class body\n');
});

test('a load error is the one document on standard output too', () => {
  const r = read('print("before the failure")\nraise ValueError("broken")\n');
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).error.unknown.typename, 'ValueError');
  assert.equal(r.stderr, 'before the failure\n');
});

test('a save of the same size within the same second is read anew', () => {
  const dir = appFolder({});
  const file = path.join(dir, 'app.py');
  const when = new Date(Math.floor(Date.now() / 1000) * 1000);
  // The import system writes and trusts cached bytecode unless told not to.
  const env = { ...process.env };
  delete env.PYTHONDONTWRITEBYTECODE;
  const defaults = [];
  for (const word of ['first', 'other']) {
    fs.writeFileSync(file, `import quorvel as qv\nclass App(qv.App):\n    t = qv.Text("T", default="${word}")\n`);
    fs.utimesSync(file, when, when);
    const r = spawnSync(PYTHON, ['-m', 'quorvel', 'read', 'app.py', 'App'], { cwd: dir, env, encoding: 'utf8', timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    defaults.push(JSON.parse(r.stdout).app.elements[0].default);
  }
  assert.deepEqual(defaults, ['first', 'other']);
});

test('the demo writes the name it greets into its HTML escaped', () => {
  const r = spawnSync(
    PYTHON,
    [
      '-B',
      '-c',
      'import app\n' +
        'a = app.DemoApp()\n' +
        'a.name = "<img src=x onerror=\\"alert(1)\\">&"\n' +
        'a.greet()\n' +
        'print("greeting:", a.greeting)\n',
    ],
    { cwd: path.join(ROOT, 'examples/demo'), encoding: 'utf8', timeout: 20000 },
  );
  assert.equal(r.status, 0, r.stderr);
  assert.equal(
    r.stdout.split('\n').find((l) => l.startsWith('greeting: ')),
    'greeting: <p>Hello, &lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;!!!</p>',
  );
});

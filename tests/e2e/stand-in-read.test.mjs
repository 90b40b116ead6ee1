// The stand-in Python package's reader on its own: standard output carries
// the definition document and nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { PYTHON, appFolder } from './lib/dev.mjs';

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

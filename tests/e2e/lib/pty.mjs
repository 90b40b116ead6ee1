// Runs the binary on a pseudo-terminal (through Python's pty module) and
// plays a dialogue of expected texts and typed keys.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { BIN } from './run.mjs';

const PTY_RUN = fileURLToPath(new URL('./pty-run.py', import.meta.url));

// steps: [{ expect: 'text' } | { send: 'keys' } | { signal: 'SIGTERM' } | { wait: fifo }]
// (`wait` blocks until the test writes to the named pipe `fifo`)
// Resolves to { status, signal, output, failed }.
export function runOnPty(args, options = {}) {
  return playOnPty([BIN, ...args], options);
}

// The same for any program (argv[0] is looked up on PATH).
export function playOnPty(argv, { env = {}, cwd, steps = [], timeout = 10 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [PTY_RUN], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (code) => {
      try {
        resolve(JSON.parse(out));
      } catch (e) {
        reject(new Error(`pty-run failed (${code}): ${out}`));
      }
    });
    child.stdin.end(JSON.stringify({ argv, env, cwd, steps, timeout }));
  });
}

// The text without colour and cursor sequences and carriage returns.
export function plain(text) {
  return text.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replace(/\r/g, '');
}

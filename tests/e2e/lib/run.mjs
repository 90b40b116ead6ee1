// Runs the built binary as a user would and collects what it printed.
import { spawn } from 'node:child_process';

export const BIN = process.env.QUORVEL_BIN;
if (!BIN) throw new Error('QUORVEL_BIN is not set (run the tests through ctest)');

// The feedback invitation may appear on any run of a runnable command.
export const FEEDBACK_RE =
  /^\x1b\[1;36mThank you for using Quorvel!\x1b\[0m\n[\s\S]*?\/app\/feedback\x1b\[0m\n\n/;

export function stripFeedback(stdout) {
  return stdout.replace(FEEDBACK_RE, '');
}

export function run(args, { env = {}, input, cwd, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BIN, args, {
      cwd,
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    // A program that ends without reading its input is no failure of the run.
    child.stdin.on('error', () => {});
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

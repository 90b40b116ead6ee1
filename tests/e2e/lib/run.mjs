// Runs the built binary as a user would and collects what it printed.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export const BIN = process.env.QUORVEL_BIN;
if (!BIN) throw new Error('QUORVEL_BIN is not set (run the tests through ctest)');

// The feedback invitation may appear on any run of a runnable command.
export const FEEDBACK_RE =
  /^\x1b\[1;36mThank you for using Quorvel!\x1b\[0m\n[\s\S]*?\/app\/feedback\x1b\[0m\n\n/;

export function stripFeedback(stdout) {
  return stdout.replace(FEEDBACK_RE, '');
}

// With `peakMemory` the run goes through GNU time, and the result adds
// `peakBytes`, the largest resident size the binary reached. With
// `addressSpace` (bytes) the binary runs under that RLIMIT_AS.
export function run(args, { env = {}, input, cwd, timeoutMs = 20000, peakMemory = false, addressSpace } = {}) {
  const timeFile = peakMemory ? join(mkdtempSync(join(tmpdir(), 'qv-time-')), 'rss') : undefined;
  const binary = addressSpace ? ['/usr/bin/prlimit', `--as=${addressSpace}`, '--', BIN] : [BIN];
  const [command, commandArgs] = peakMemory
    ? ['/usr/bin/time', ['-f', '%M', '-o', timeFile, ...binary, ...args]]
    : [binary[0], [...binary.slice(1), ...args]];
  return new Promise((resolve, reject) => {
    const child = spawn(command, commandArgs, {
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
      let peakBytes;
      if (timeFile) {
        // GNU time reports a child's end by signal as a status of 128 + signal.
        const lines = readFileSync(timeFile, 'utf8').trim().split('\n');
        peakBytes = Number(lines.at(-1)) * 1024;
        rmSync(dirname(timeFile), { recursive: true, force: true });
        if (status > 128 && lines.some((l) => l.startsWith('Command terminated by signal'))) {
          signal = `signal ${status - 128}`;
        }
      }
      resolve({ status, signal, stdout, stderr, peakBytes });
    });
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

// Runs `quorvel dev` on a throw-away app folder with the stand-in Python
// package (python/quorvel, linked into the folder so that `python3 -m
// quorvel` finds it in the working folder), and talks to its server.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopOnExit, within } from './deadline.mjs';
import { BIN } from './run.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const PYTHON = '/usr/bin/python3';

// A port nobody listens on at the moment.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A folder holding the files given (name -> text) and the package.
export function appFolder(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-dev-'));
  fs.symlinkSync(path.join(ROOT, 'python/quorvel'), path.join(dir, 'quorvel'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

// Waits until check() gives a truthy value, polling.
export async function until(check, { timeoutMs = 10000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Starts `quorvel dev <location>` in dir. Standard output and error are
// collected; waitFor(re) waits until standard output matches.
export async function startDev(dir, { location = 'app.py:App', port, args = [], env = {} } = {}) {
  port = port ?? (await freePort());
  const child = spawn(
    BIN,
    ['dev', location, '--python', PYTHON, '--port', String(port), ...args],
    { cwd: dir, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  // SIGTERM also stops the dev command's app.
  stopOnExit(child);
  let stopping = false;
  const dev = {
    child,
    port,
    dir,
    stdout: '',
    stderr: '',
    url: `http://localhost:${port}/query`,
    wsUrl: `ws://localhost:${port}/query`,
    exited: new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal }))),
    waitFor(re, opts = {}) {
      return until(() => dev.stdout.match(re), { what: String(re), ...opts });
    },
    // Sends signal and gives how the process ended; one that has not ended after 20 s is
    // killed, so that it cannot hold the test file open.
    async stop(signal = 'SIGTERM') {
      stopping = true;
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      try {
        return await within(dev.exited, 20000, `quorvel dev to end on ${signal}`);
      } catch (e) {
        child.kill('SIGKILL');
        await dev.exited;
        throw e;
      }
    },
  };
  child.stdout.setEncoding('utf8').on('data', (d) => (dev.stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (dev.stderr += d));
  // A dev that ends before it is stopped leaves the later cases refused without a word of
  // why: say how it ended, with the end of what it printed.
  child.on('close', (status, signal) => {
    if (stopping) return;
    const tail = (text) => text.split('\n').slice(-20).join('\n');
    console.error(
      `quorvel dev (pid ${child.pid}, port ${port}) ended before it was stopped: ` +
        `status ${status}, signal ${signal}\n${tail(dev.stdout)}\n${tail(dev.stderr)}`,
    );
  });
  return dev;
}

// One HTTP request with exactly the headers given (Host included).
export function request(port, { method = 'GET', path: p = '/', headers = {}, body, host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path: p, headers, setHost: !('Host' in headers) }, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// POSTs a GraphQL request to the server and gives the parsed answer.
export async function gql(dev, query, variables = {}, headers = {}) {
  const res = await request(dev.port, {
    method: 'POST',
    path: '/query',
    headers: { 'Content-Type': 'application/json', Host: `localhost:${dev.port}`, ...headers },
    body: JSON.stringify({ query, variables }),
  });
  let json;
  try {
    json = JSON.parse(res.text);
  } catch {
    json = undefined;
  }
  return { ...res, json };
}

// Whether a process runs (a zombie does not count).
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// An app with elements of every kind; its app process records its pid and
// what it was started with, and its reader records whether the app it
// replaces still runs.
export function fixtureApp({ extra = '', elements } = {}) {
  return `import json, os, sys
import quorvel as qv

_here = os.path.dirname(os.path.abspath(__file__))
if sys.argv[1:2] == ["run"]:
    with open(os.path.join(_here, "app.pid"), "a") as f:
        f.write(str(os.getpid()) + "\\n")
    with open("/proc/self/environ", "rb") as f:
        env = [e.decode() for e in f.read().split(b"\\0") if e]
    # Written whole under another name first: the test reads it as soon as it exists.
    with open(os.path.join(_here, "started.json.part"), "w") as f:
        json.dump({"argv": sys.argv[1:], "env": env, "cwd": os.getcwd()}, f)
    os.replace(os.path.join(_here, "started.json.part"), os.path.join(_here, "started.json"))
else:
    pids = open(os.path.join(_here, "app.pid")).read().split() if os.path.exists(os.path.join(_here, "app.pid")) else []
    def _running(pid):
        try:
            stat = open("/proc/%s/stat" % pid).read()
            return stat[stat.rindex(")") + 2] != "Z"
        except OSError:
            return False
    with open(os.path.join(_here, "reads.log"), "a") as f:
        f.write(("running" if pids and _running(pids[-1]) else "none") + "\\n")
${extra}

class App(qv.App):
    title = "Fixture"
${elements ?? `    text = qv.Text("A text", default="hello")
    number = qv.Number("A number", default=2)
    box = qv.Container("A box", level=qv.Slider("Level", default=5, min=0, max=10))
    page = qv.HTML("Page", default="<b>x</b>")

    @qv.action("Press")
    def press(self):
        self.page = "<i>pressed " + str(self.text) + "</i>"`}
`;
}

// `quorvel dev` through the real binary, with the stand-in Python package and
// the machine's python3: arguments, start-up, the app's command line and
// environment, its output relays, the reader's failures, reloads, signals
// and the port.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import WebSocket from 'ws';
import { createClient } from 'graphql-ws';
import { run, stripFeedback } from './lib/run.mjs';
import { PYTHON, alive, appFolder, fixtureApp, freePort, gql, startDev, until } from './lib/dev.mjs';

const WAITING = /Waiting for changes to 'app\.py'\.\.\.\n/;

function readJSON(dir, name) {
  return JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8'));
}

function pids(dir) {
  const file = path.join(dir, 'app.pid');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

test('argument errors end before anything starts', async () => {
  const cases = [
    [[], 'an app module and class must be specified'],
    [['a.py:A', 'b.py:B'], 'too many arguments. only one app can be specified'],
    [['app.py'], "invalid app location 'app.py', there must be exactly 1 ':'"],
    [['a:b:c'], "invalid app location 'a:b:c', there must be exactly 1 ':'"],
  ];
  for (const [args, message] of cases) {
    const r = await run(['dev', ...args]);
    assert.equal(r.status, 1, message);
    assert.ok(stripFeedback(r.stdout).includes(`Error: ${message}`), r.stdout);
    assert.doesNotMatch(r.stdout, /Starting/);
  }
});

test('a missing module file ends with status 1 after the starting line', async () => {
  const dir = appFolder({});
  for (const location of ['missing.py:App', ':App']) {
    const port = await freePort();
    const r = await run(['dev', location, '--python', PYTHON, '--port', String(port)], { cwd: dir });
    assert.equal(r.status, 1);
    const out = stripFeedback(r.stdout);
    const module = location.split(':')[0];
    assert.match(out, new RegExp(`^Starting ${module}:App app at http://localhost:${port}\\n`));
    assert.match(out, new RegExp(`Could not find app module ${module}: .*no such file or directory`));
  }
});

test('start-up, the app command line, its two environment entries and SIGINT', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir, { env: { HOME: '/nowhere', VIRTUAL_ENV: '/venv' } });
  try {
    await dev.waitFor(WAITING);
    const out = stripFeedback(dev.stdout);
    assert.match(
      out,
      new RegExp(`^Starting app\\.py:App app at http://localhost:${dev.port}\\nStarted app\\.py:App\\nWaiting for changes to 'app\\.py'\\.\\.\\.\\n`),
    );
    await until(() => fs.existsSync(path.join(dir, 'started.json')), { what: 'the app' });
    const started = readJSON(dir, 'started.json');
    assert.deepEqual(started.argv, [
      'run',
      '--graphql-url', `http://localhost:${dev.port}/query`,
      '--graphql-ws-url', `ws://localhost:${dev.port}/query`,
      'app.py', 'App', '0',
    ]);
    assert.deepEqual(started.env, ['PYTHONUNBUFFERED=1', `PATH=${process.env.PATH}`]);
    assert.equal(started.cwd, fs.realpathSync(dir));
    // The stand-in's own line, relayed with the app's name in front.
    await dev.waitFor(/app\.py:App│App is running on session 0\n/);
  } finally {
    const { status } = await dev.stop('SIGINT');
    assert.equal(status, 0);
  }
  assert.equal(dev.stdout.match(/Stopping development server/g).length, 1);
  const [pid] = pids(dir);
  assert.ok(pid && !alive(pid), 'the app is killed and reaped at shutdown');
});

test('the relays: both streams, a CR before the line end dropped, a line past the limit ends its stream', async () => {
  const extra = `if sys.argv[1:2] == ["run"]:
    print("first\\r")
    print("y" * 65535)
    print("x" * 65536)
    print("never shown")
    print("on stderr", file=sys.stderr)
    sys.stdout.flush()
`;
  const dir = appFolder({ 'app.py': fixtureApp({ extra }) });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/app\.py:App│on stderr\n/);
    // The stand-in says it runs on stdout once it has subscribed; that line
    // must not come.
    await until(() => fs.existsSync(path.join(dir, 'started.json')));
    await new Promise((r) => setTimeout(r, 500));
    assert.match(dev.stdout, /app\.py:App│first\n/);
    assert.ok(dev.stdout.includes(`app.py:App│${'y'.repeat(65535)}\n`));
    assert.ok(!dev.stdout.includes('x'.repeat(65536)));
    assert.doesNotMatch(dev.stdout, /never shown/);
    assert.doesNotMatch(dev.stdout, /App is running/, 'nothing after the long line on stdout');
  } finally {
    await dev.stop();
  }
});

test('the reader: its four load errors and an output that is not JSON', async () => {
  const cases = [
    ['class App(:\n', /A syntax error occurred, loading your app module 'app\.py': invalid syntax\nThe error occurred in "app\.py", line 1, column \d+:\n│class App\(:/],
    ['import no_such_module_here\n', /The module 'no_such_module_here' imported in your python code was not found\nCommon reasons for this include:/],
    // A class bound to a second name is listed once.
    ['import quorvel as qv\nclass Other(qv.App):\n    pass\n\nappdef = Other\n', /The app 'App' was not found in the specified module 'app\.py'\nThe following apps were found in the module\n \* Other\n(?! \*)/],
    ['raise ValueError("broken app")\n', /An unhandled exception of type 'ValueError' was raised loading 'app\.py'\n│Traceback[\s\S]*│ValueError: broken app/],
    ['print("hello from import")\nimport quorvel as qv\nclass App(qv.App):\n    pass\n', /An error occurred while reading the app definition of app\.py:App: .+\n/],
  ];
  for (const [code, expected] of cases) {
    const dir = appFolder({ 'app.py': code });
    const dev = await startDev(dir);
    try {
      await dev.waitFor(WAITING);
      assert.match(dev.stdout, expected);
      assert.doesNotMatch(dev.stdout, /Started app\.py:App/);
    } finally {
      assert.equal((await dev.stop()).status, 0);
    }
  }
});

test('an interpreter that does not exist fails the read with empty output', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir, { args: ['--python', '/nonexistent/python'] });
  try {
    await dev.waitFor(WAITING);
    assert.match(dev.stdout, /An error occurred while reading the app definition of app\.py:App: .*\/nonexistent\/python.*\nThis could be due to a bug in the quorvel app engine\.\nThe following error message was produced, while reading the app:\n│\n/);
  } finally {
    await dev.stop();
  }
});

// Subscribes to the session's events with a graphql-ws client.
function subscribe(dev, events) {
  const client = createClient({ url: dev.wsUrl, webSocketImpl: WebSocket, retryAttempts: 0 });
  return new Promise((resolve, reject) => {
    let subscribed = false;
    client.on('connected', () => {});
    const dispose = client.subscribe(
      {
        query: `subscription { toolSessionEvent(toolSessionId: "0", clientId: "watcher") {
          __typename
          ... on ToolSessionElementAdded { element { __typename id name label } }
          ... on ToolSessionElementRemoved { element { __typename id name label } }
          ... on ToolSessionElementUpdated { element { __typename id name label } }
          ... on ToolSessionActionTriggered { element { id name } } } }`,
      },
      { next: (r) => events.push(r.data?.toolSessionEvent ?? r), error: reject, complete: () => {} },
    );
    // The subscription is set up once the server has acknowledged it; a
    // query on the same connection after it proves that.
    client.subscribe({ query: '{ __typename }' }, {
      next: () => {},
      error: reject,
      complete: () => {
        if (!subscribed) resolve({ client, dispose });
        subscribed = true;
      },
    });
  });
}

for (const how of ['a plain write', 'a save by rename']) {
  test(`reload after ${how}: the app is killed first, the difference reaches a subscriber`, async () => {
    const dir = appFolder({ 'app.py': fixtureApp() });
    const dev = await startDev(dir);
    const events = [];
    let sub;
    try {
      await dev.waitFor(/App is running on session 0/);
      sub = await subscribe(dev, events);
      // Past the watcher's interval since start.
      await new Promise((r) => setTimeout(r, 1100));
      const changed = fixtureApp({
        elements: `    text = qv.Text("A new label", default="hello")
    number = qv.Number("A number", default=2)
    page = qv.HTML("Page", default="<b>x</b>")
    extra = qv.Number("Extra", default=7)

    @qv.action("Press")
    def press(self):
        pass`,
      });
      const file = path.join(dir, 'app.py');
      if (how === 'a plain write') {
        fs.writeFileSync(file, changed);
      } else {
        fs.writeFileSync(`${file}.tmp`, changed);
        fs.renameSync(`${file}.tmp`, file);
      }
      await dev.waitFor(/File 'app\.py' changed, restarting app\.\.\.\n[\s\S]*Started app\.py:App\n[\s\S]*Waiting/);
      await until(() => events.length >= 4, { what: 'four events' });
      const kinds = events.map((e) => `${e.__typename}:${e.element.name}`);
      assert.deepEqual(kinds.sort(), [
        'ToolSessionElementAdded:extra',
        'ToolSessionElementRemoved:box',
        'ToolSessionElementRemoved:level',
        'ToolSessionElementUpdated:text',
      ].sort());
      assert.equal(events.find((e) => e.element.name === 'text').element.label, 'A new label');
      // Every read after the first found the app it replaces gone.
      await until(() => pids(dir).length === 2, { what: 'the second app' });
      const reads = fs.readFileSync(path.join(dir, 'reads.log'), 'utf8').split('\n').filter(Boolean);
      assert.deepEqual(reads, ['none', 'none']);
      assert.ok(!alive(pids(dir)[0]), 'the old app is reaped');
      const s = await gql(dev, '{ toolSession(id: "0") { allElements { name label } } }');
      assert.deepEqual(
        s.json.data.toolSession.allElements.map((e) => e.name).sort(),
        ['extra', 'number', 'page', 'press', 'text'],
      );
    } finally {
      if (sub) {
        sub.dispose();
        await sub.client.dispose();
      }
      await dev.stop();
    }
  });
}

test('a broken edit stops the app and keeps the session; SIGTERM ends with status 0', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/App is running on session 0/);
    const r = await gql(dev, 'mutation { elementUpdate(toolSessionId: "0", clientId: "t", element: { elementID: "0", textValue: "kept" }) { id } }');
    assert.equal(r.status, 200);
    await new Promise((res) => setTimeout(res, 1100));
    fs.writeFileSync(path.join(dir, 'app.py'), 'class (:\n');
    await dev.waitFor(/A syntax error occurred/);
    await until(() => !alive(pids(dir)[0]), { what: 'the app to end' });
    const s = await gql(dev, '{ toolSession(id: "0") { allElements { ... on TextField { value } } } }');
    assert.equal(s.json.data.toolSession.allElements[0].value, 'kept');
  } finally {
    assert.equal((await dev.stop('SIGTERM')).status, 0);
  }
  assert.match(dev.stdout, /Stopping development server\n$/);
});

test('a reader that writes one object of many keys is refused at once; the session is kept', async () => {
  const dir = appFolder({ 'app.py': fixtureApp() });
  const dev = await startDev(dir);
  try {
    await dev.waitFor(/App is running on session 0/);
    const r = await gql(dev, 'mutation { elementUpdate(toolSessionId: "0", clientId: "t", element: { elementID: "0", textValue: "kept" }) { id } }');
    assert.equal(r.status, 200);
    // Past the watcher's interval since start.
    await new Promise((res) => setTimeout(res, 1100));
    // 200,000 keys, each compared with those before it, would take minutes.
    const extra = `if sys.argv[1:2] == ["read"]:
    sys.stdout.write('{"app": {"title": "Wide", "elements": [{"name": "a", "type": "action", "default": {'
                     + ','.join('"k%d": 0' % i for i in range(200000)) + '}}]}}')
    sys.stdout.flush()
    sys.exit(0)
`;
    fs.writeFileSync(path.join(dir, 'app.py'), fixtureApp({ extra }));
    await dev.waitFor(/An error occurred while reading the app definition of app\.py:App: .*more than 1000 members/, { timeoutMs: 15000 });
    const s = await gql(dev, '{ toolSession(id: "0") { allElements { ... on TextField { value } } } }');
    assert.equal(s.json.data.toolSession.allElements[0].value, 'kept');
  } finally {
    assert.equal((await dev.stop()).status, 0);
  }
});

test('a port that is taken ends the command with status 1 and starts no app', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const { port } = blocker.address();
  try {
    const dir = appFolder({ 'app.py': fixtureApp() });
    const r = await run(['dev', 'app.py:App', '--python', PYTHON, '--port', String(port)], { cwd: dir });
    assert.equal(r.status, 1);
    assert.match(stripFeedback(r.stdout), new RegExp(`Could not start the development server: listen tcp 127\\.0\\.0\\.1:${port}: address already in use`));
    assert.ok(!fs.existsSync(path.join(dir, 'reads.log')), 'the app was not read');
    const bad = await run(['dev', 'app.py:App', '--python', PYTHON, '--port', 'http'], { cwd: dir });
    assert.equal(bad.status, 1);
    assert.match(stripFeedback(bad.stdout), /Could not start the development server: listen tcp: address 127\.0\.0\.1:http: invalid port/);
  } finally {
    blocker.close();
  }
});

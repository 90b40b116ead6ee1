// What one request may cost `quorvel dev`: a document whose cost is past the
// bound is refused before it runs, and an answer past its limit is stopped
// while it is written, so that neither memory nor time grows with what a
// page or client asks. The app nests containers 40 deep and holds 2,000 texts
// with labels of 10,000 bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appFolder, fixtureApp, gql, request, startDev } from './lib/dev.mjs';
import { within } from './lib/deadline.mjs';

let nested = 'qv.Text("Leaf", default="x")';
for (let i = 39; i >= 0; i--) nested = `qv.Container("L${i}", c=${nested})`;
const elements = `    deep = ${nested}
    for _i in range(2000):
        locals()["t%d" % _i] = qv.Text("T" * 10000, default="x")
`;

let dev;
before(async () => {
  dev = await startDev(appFolder({ 'app.py': fixtureApp({ elements }) }));
  await dev.waitFor(/App is running on session 0/, { timeoutMs: 30000 });
});
after(async () => {
  const { status } = await dev.stop();
  assert.equal(status, 0);
});

// The most memory the process has held, in MiB.
function peakMiB() {
  const status = fs.readFileSync(`/proc/${dev.child.pid}/status`, 'utf8');
  return Number(status.match(/VmHWM:\s+(\d+) kB/)[1]) / 1024;
}

const aliases = (prefix, n, field) =>
  Array.from({ length: n }, (_, i) => `${prefix}${i}: ${field}`).join(' ');

const TOO_COMPLEX = '{"errors":[{"message":"operation too complex: its cost is above the limit of 1000000"}]}';

test('a costly GET from any page is refused at once', async () => {
  const query =
    `query { ...A }\nfragment A on Query { ${aliases('a', 200, 'toolSession(id: "0") { ...B }')} }\n` +
    `fragment B on ToolSession { ${aliases('b', 200, 'allElements { ...C }')} }\n` +
    `fragment C on Element { ${aliases('c', 200, 'graphContext { parent { id } }')} }`;
  // As an <img> or a no-cors fetch sends it: a GET without Origin.
  const res = await within(
    request(dev.port, { path: `/query?query=${encodeURIComponent(query)}`, headers: { Host: `localhost:${dev.port}` } }),
    5000,
    'the answer to the costly GET',
  );
  assert.equal(res.status, 200);
  assert.equal(res.text, TOO_COMPLEX);
});

test("the deep app's leaf through two aliases a hop is refused at once", async () => {
  const hop = (i) => `a: graphContext { parent { ...H${i + 1} } } b: graphContext { parent { ...H${i + 1} } }`;
  let query = 'query { toolSession(id: "0") { allElements { ...H0 } } }\n';
  query += `fragment H0 on Element { ${hop(0)} }\n`;
  for (let i = 1; i < 40; i++) query += `fragment H${i} on ElementGraphParent { ... on Container { ${hop(i)} } }\n`;
  query += 'fragment H40 on ElementGraphParent { id }';
  const res = await within(gql(dev, query), 5000, 'the answer to the deep query');
  assert.equal(res.text, TOO_COMPLEX);
});

test('an answer past its limit is stopped while it is written', async () => {
  // Far within the cost bound, but some 400 MB of answer over this app.
  const query =
    'query { toolSession(id: "0") { ...B } }\n' +
    `fragment B on ToolSession { ${aliases('b', 20, 'allElements { label }')} }`;
  const started = Date.now();
  const res = await within(gql(dev, query), 20000, 'the answer to the large query');
  assert.equal(res.status, 500);
  assert.equal(res.text, '{"errors":[{"message":"response too large"}]}');
  // AddressSanitizer keeps up to 256 MiB of freed memory in quarantine.
  const limitMiB = process.env.QV_SANITIZER === 'address' ? 640 : 300;
  assert.ok(peakMiB() < limitMiB, `peak ${peakMiB()} MiB`);
  assert.ok(Date.now() - started < 10000);
  // The server still answers.
  const small = await gql(dev, '{ toolSession(id: "0") { id } }');
  assert.equal(small.text, '{"data":{"toolSession":{"id":"0"}}}');
});

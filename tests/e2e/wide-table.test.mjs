// The tables of `organization list` and `legacy list` against a platform that
// sends one very wide value among many short ones, and a run out of memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { run, stripFeedback } from './lib/run.mjs';
import { startKeyring, mintToken } from './lib/keyring.mjs';
import { startFakePlatform } from '../fakes/platform/platform.mjs';

// The tests share one keyring and one fake and so run one after another.
let keyring;
let fake;
before(async () => {
  keyring = await startKeyring();
  fake = await startFakePlatform();
  keyring.storeUser(mintToken(3600), 'refresh-1');
});
after(async () => {
  await keyring.stop();
  await fake.close();
});

const env = () => ({ ...keyring.env, QUORVEL_ACCESS_TOKEN: '', QUORVEL_GRAPHQL_HTTP_URL: fake.graphqlURL, QUORVEL_GRAPHQL_WS_URL: fake.wsURL });
const quorvel = (args, options = {}) => run(args, { env: env(), timeoutMs: 30000, ...options });

const MiB = 1024 * 1024;
const BOUND = 256; // the widest a cell's line is shown
const WIDE = 'w'.repeat(MiB);
const reply = (field, value) => ({ http: { body: JSON.stringify({ data: { [field]: value } }), gzip: true } });
const memberships = (count, wideAt) =>
  Array.from({ length: count }, (_, i) => ({ role: 'ADMIN', organization: { id: `o${i}`, name: i === wideAt ? WIDE : `org ${i}`, slug: `org-${i}` } }));
const tools = (count, wideAt) =>
  Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    name: `tool ${i}`,
    description: i === wideAt ? WIDE : 'short',
    createdAt: '2024-03-04T23:30:00Z',
    sharedUrl: `https://share.example/t${i}`,
    publicUrl: null,
  }));
const LISTS = [
  ['organization list', ['organization', 'list'], (count, wideAt) => reply('me', { fullName: 'Ada', memberships: memberships(count, wideAt) })],
  ['legacy list', ['legacy', 'list'], (count, wideAt) => reply('tools', tools(count, wideAt))],
];

test('one 1 MiB value among 1,000 short ones is shown cut, line by line, in little memory', async () => {
  for (const [name, args, answer] of LISTS) {
    fake.setScenario({ graphql: { [args[0] === 'legacy' ? 'tools' : 'me']: answer(1000, 500) } });
    const r = await quorvel(args, { peakMemory: true });
    assert.equal(r.signal, null, name);
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    const lines = stripFeedback(r.stdout).split('\n');
    // Top, header and its cell's bottom border, the rule, 1,000 rows with
    // rules between them, bottom, and the final line break.
    assert.equal(lines.length, 4 + 1000 * 2 - 1 + 1 + 1, name);
    const wide = lines.filter((l) => l.includes('w…'));
    assert.equal(wide.length, 1, name);
    assert.ok(wide[0].includes(` ${'w'.repeat(BOUND - 1)}… `), name);
    assert.ok(!wide[0].includes('w'.repeat(BOUND)), name);
    // Every line, the rules included, is as wide as the widest row.
    const widths = new Set(lines.slice(0, -1).map((l) => [...l.replace(/\x1b\[[0-9;]*m/g, '')].length));
    assert.equal(widths.size, 1, `${name}: widths ${[...widths]}`);
    assert.ok([...widths][0] < 2 * BOUND, name);
    assert.ok(r.peakBytes < 100 * MiB, `${name}: peak ${r.peakBytes} bytes`);
  }
});

// One arena keeps the address space a run takes close to what it holds.
test('out of memory a list ends with status 1 and a line naming what ran out, never a signal', async () => {
  const huge = (field, value) => ({ graphql: { [field]: reply(field, value) } });
  const name = 'n'.repeat(40 * MiB);
  const cases = [
    ['organization list', ['organization', 'list'], huge('me', { fullName: 'Ada', memberships: [{ role: 'R', organization: { id: 'o', name, slug: 's' } }] })],
    ['legacy list', ['legacy', 'list'], huge('tools', [{ ...tools(1, -1)[0], description: name }])],
  ];
  for (const [what, args, scenario] of cases) {
    fake.setScenario(scenario);
    const r = await quorvel(args, { addressSpace: 160 * MiB, env: { ...env(), MALLOC_ARENA_MAX: '1' } });
    assert.equal(r.signal, null, what);
    assert.equal(r.status, 1, `${what}: ${r.stdout.slice(0, 300)} ${r.stderr}`);
    assert.equal(r.stderr, 'quorvel: out of memory: the command ends\n', what);
  }
});

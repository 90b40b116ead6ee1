// The GraphQL library's executor against the npm graphql package's execute:
// the same schema (printed by the test server) and the same resolvers must
// give the same data for every document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { buildSchema, parse, execute, getIntrospectionQuery } from 'graphql';
import { startTestServer, post, TESTSERVER } from './lib/testserver.mjs';

let server;
let schema;
before(async () => {
  server = await startTestServer();
  schema = buildSchema(execFileSync(TESTSERVER, ['--print-schema'], { encoding: 'utf8' }));
});
after(async () => server.close());

const rootValue = {
  hello: ({ name }) => `hello, ${name}`,
  echo: (args) => ({ text: null, number: null, id: null, flag: null, ...args }),
  items: ({ count }) => Array.from({ length: count }, (_, i) => ({ index: i, name: `item ${i}` })),
  fail: ({ message }) => { throw new Error(message); },
  failNonNull: ({ message }) => { throw new Error(message); },
  add: ({ a, b }) => a + b,
};

const cases = [
  ['scalar arguments and defaults', '{ hello a: hello(name: "x") b: hello(name: null) }'],
  ['echo of every scalar', '{ echo(text: "t\\u0001\\"\\t", number: 2.5e6, id: 7, flag: true) { text number id flag } }'],
  ['floats in both notations', '{ a: echo(number: 0.0001) { number } b: echo(number: 123456) { number } c: echo(number: 1e-7) { number } d: echo(number: -0.5) { number } }'],
  ['lists of objects', '{ items(count: 3) { index name } none: items(count: 0) { index } }'],
  ['typename everywhere', '{ __typename echo { __typename } items(count: 1) { __typename } }'],
  ['fragments, inline fragments and merging', `
    query { ...Q echo(text: "a") { text } echo(text: "a") { id } }
    fragment Q on Query { items(count: 2) { ... on Item { name } ...I } }
    fragment I on Item { index name }`],
  ['skip and include', 'query($yes: Boolean!) { a: hello @skip(if: $yes) b: hello @include(if: $yes) items(count: 2) @include(if: false) { index } }', { yes: true }],
  ['variables of every kind', 'query($t: String, $n: Float, $i: ID, $f: Boolean, $c: Int!) { echo(text: $t, number: $n, id: $i, flag: $f) { text number id flag } items(count: $c) { name } }',
    { t: 'vé', n: 3, i: 'id-1', f: false, c: 1 }],
  ['an error in a nullable field', '{ hello fail(message: "bad") }'],
  ['an error in a non-null field nulls the data', '{ hello failNonNull(message: "bad") }'],
  ['mutations in order', 'mutation { a: add(a: 1, b: 2) b: add(a: -5, b: 5) }'],
  ['operation name chooses', 'query A { hello } query B { items(count: 1) { index } }', undefined, 'B'],
  ['type introspection', '{ __type(name: "Echo") { name kind fields { name args { name } type { kind name ofType { kind name } } } } }'],
  ['argument introspection with defaults', '{ __type(name: "Query") { fields { name args { name defaultValue type { name kind ofType { name kind } } } } } }'],
  ['introspection of an unknown type', '{ __type(name: "Nope") { name } }'],
  ['schema roots', '{ __schema { queryType { name } mutationType { name } subscriptionType { name } } }'],
];

for (const [name, query, variables, operationName] of cases) {
  test(`same data as graphql execute: ${name}`, async () => {
    const expected = await execute({ schema, document: parse(query), rootValue, variableValues: variables, operationName });
    const got = await post(server.url, { query, variables, operationName });
    assert.equal(got.status, 200, got.text);
    assert.deepEqual(got.json.data, JSON.parse(JSON.stringify(expected.data)), got.text);
    assert.equal(Boolean(got.json.errors), Boolean(expected.errors), got.text);
    if (expected.errors) {
      assert.deepEqual(got.json.errors.map((e) => e.path), expected.errors.map((e) => e.path));
    }
  });
}

test('the full introspection query gives the same schema', async () => {
  const query = getIntrospectionQuery({ specifiedByUrl: true });
  const expected = await execute({ schema, document: parse(query) });
  const got = await post(server.url, { query });
  assert.equal(got.json.errors, undefined, got.text);
  const byName = (s) => Object.fromEntries(s.types.map((t) => [t.name, t]));
  const mine = got.json.data.__schema;
  const ref = JSON.parse(JSON.stringify(expected.data.__schema));
  assert.deepEqual(byName(mine), byName(ref));
  // The library declares @defer; graphql 16 declares @oneOf. The rest match.
  const directives = (s) => s.directives.filter((d) => !['defer', 'oneOf'].includes(d.name));
  assert.deepEqual(directives(mine), directives(ref));
  assert.deepEqual(mine.directives.map((d) => d.name).filter((n) => n === 'defer'), ['defer']);
});

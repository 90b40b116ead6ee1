// Differential test: our validator (through graphql-verdicts) and the
// reference implementation (npm graphql) must give every document the same
// verdict, down to the set of rules that refuse it; the documented quirks in
// the corpus must differ exactly as listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import {
  buildSchema, parse, validate, specifiedRules, getVariableValues, getOperationAST,
} from 'graphql';
import { cases } from './corpus.mjs';

const root = new URL('../../', import.meta.url);
const testSchemaPath = new URL('tests/graphql/test-schema.graphql', root).pathname;
const schemas = {
  dev: buildSchema(readFileSync(new URL('src/internal/graphql/schema.graphqls', root), 'utf8')),
  test: buildSchema(readFileSync(testSchemaPath, 'utf8')),
};

function referenceVerdict(c) {
  const schema = schemas[c.schema];
  let doc;
  try {
    doc = parse(c.query);
  } catch (err) {
    return { rules: ['syntax'], variables: null };
  }
  const rules = new Set();
  for (const rule of specifiedRules) {
    if (validate(schema, doc, [rule]).length > 0) rules.add(rule.name.replace(/Rule$/, ''));
  }
  let variables = null;
  if (c.variables !== undefined && rules.size === 0) {
    const op = getOperationAST(doc, c.operationName);
    const coerced = getVariableValues(schema, op.variableDefinitions ?? [],
      JSON.parse(c.variables));
    variables = coerced.errors ? coerced.errors.map((e) => e.message) : [];
  }
  return { rules: [...rules].sort(), variables };
}

function ourVerdicts() {
  const input = JSON.stringify(cases.map((c) => ({
    id: c.id, schema: c.schema, query: c.query, operationName: c.operationName,
    ...(c.variables !== undefined ? { variables: c.variables } : {}),
  })));
  const out = execFileSync(process.env.GRAPHQL_VERDICTS_BIN, [testSchemaPath], {
    input, maxBuffer: 64 << 20,
  });
  const verdicts = new Map();
  for (const v of JSON.parse(out)) verdicts.set(v.id, v);
  return verdicts;
}

// A verdict as a list of names: the rules, and 'variables' for refused values.
function names(rules, variableErrors) {
  const out = [...rules];
  if (variableErrors && variableErrors.length > 0) out.push('variables');
  return out.sort();
}

const ours = ourVerdicts();

for (const c of cases) {
  test(c.id, () => {
    const mine = ours.get(c.id);
    assert.ok(mine, 'no verdict');
    const ref = referenceVerdict(c);
    const got = names(mine.rules, mine.variableErrors);
    const want = names(ref.rules, ref.variables);
    if (c.quirk) {
      assert.deepEqual(got, [...c.quirk.ours].sort(), `ours: ${mine.messages.join(' | ')}`);
      assert.deepEqual(want, [...c.quirk.reference].sort(), 'reference');
    } else {
      assert.deepEqual(got, want,
        `ours: ${mine.messages.join(' | ')} ${JSON.stringify(mine.variableErrors)} ` +
        `reference: ${JSON.stringify(ref)}`);
    }
  });
}

// Variable coercion over every input type of the test schema and a pool of
// values. Where the two differ, the reference must refuse a number given for
// a String or ID, or text given for a Float, which we accept on purpose.
test('variable coercion matrix', () => {
  const types = ['ID', 'ID!', 'String', 'Int', 'Float', 'Boolean', 'Date', 'Command', 'Filter',
    'Filter!', '[Int!]', '[Int]!', 'Point', '[[Point]]'];
  const values = ['1', '1.5', '-0', '"1"', '"abc"', 'true', 'null', '[]', '[1]', '[null]', '{}',
    '{"required":true}', '{"required":"x"}', '3000000000', '1e3', '2.0', '"SIT"', '"RED"',
    '"Inf"', '{"x":1,"y":2}', '{"x":1}', '{"x":1,"y":2,"label":null,"z":3}',
    '[{"x":1,"y":"2"}]', '[[{"x":1,"y":2.5,"z":null}]]', '{"required":true,"names":"a"}',
    '{"required":true,"names":[1]}', '{"required":true,"nested":{"required":false,"minLegs":1.0}}',
    '{"required":true,"color":"red"}'];
  const matrix = [];
  for (const type of types) {
    for (const value of values) {
      matrix.push({ id: `${type} = ${value}`, schema: 'test', query: `query($v: ${type}) { version }`,
        variables: `{"v":${value}}`, variablesOnly: true });
    }
  }
  const out = JSON.parse(execFileSync(process.env.GRAPHQL_VERDICTS_BIN, [testSchemaPath],
    { input: JSON.stringify(matrix), maxBuffer: 64 << 20 }));
  const leniency = /(String|ID) cannot represent (a non string )?value: -?[0-9.e+]+$|Float cannot represent non numeric value: "/;
  for (const [i, c] of matrix.entries()) {
    const op = parse(c.query).definitions[0];
    const ref = getVariableValues(schemas.test, op.variableDefinitions, JSON.parse(c.variables));
    const ourOk = out[i].variableErrors.length === 0;
    if (ourOk === !ref.errors) continue;
    assert.ok(ourOk && leniency.test(ref.errors[0].message),
      `${c.id}: ours ${JSON.stringify(out[i].variableErrors)}, reference ${ref.errors?.[0]?.message}`);
  }
});

test('every case has a distinct id', () => {
  assert.equal(new Set(cases.map((c) => c.id)).size, cases.length);
});

// The reference's rate of executing the web page's GET_TOOL_SESSION query
// over the same session, in executions (with the response written as JSON)
// per second; called by main.cpp, which also compares the two responses.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { buildSchema, parse, execute } = require('graphql');

const [queryFile, sessionFile, outFile, secondsArg] = process.argv.slice(2);
const schema = buildSchema(readFileSync(
  new URL('../../src/internal/graphql/schema.graphqls', import.meta.url), 'utf8'));
const document = parse(readFileSync(queryFile, 'utf8'));
const seconds = Number(secondsArg ?? 2);

// Elements reference one another by ID in the file; the resolvers get the
// records themselves, with __typename telling the interface their type.
const raw = JSON.parse(readFileSync(sessionFile, 'utf8'));
const byId = new Map(raw.elements.map((e) => [e.id, e]));
for (const e of raw.elements) {
  e.graphContext = {
    parent: e.parent === null ? null : byId.get(e.parent),
    affectedBy: e.affectedBy.map((id) => byId.get(id)),
    affects: e.affects.map((id) => byId.get(id)),
  };
}
const session = { ...raw.session, allElements: raw.elements };
const rootValue = { toolSession: ({ id }) => (id === session.id ? session : null) };

const run = () => JSON.stringify(execute({ schema, document, rootValue, variableValues: { id: '0' } }));
writeFileSync(outFile, run());
// Warm up the JIT first.
for (let i = 0; i < 50; i++) run();
let rounds = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < seconds) {
  for (let i = 0; i < 10; i++) run();
  rounds += 10;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
console.log(rounds / elapsed);

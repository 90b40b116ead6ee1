// The reference's rate of executing the web page's GET_TOOL_SESSION query
// over the same session, in executions (with the response written as JSON)
// per second of wall time and per second of CPU time; called by main.cpp,
// which also compares the two responses.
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
// Warm up the JIT first: 50 runs, or a second for large sessions.
const warm = process.hrtime.bigint();
for (let i = 0; i < 50 && Number(process.hrtime.bigint() - warm) < 1e9; i++) run();
let rounds = 0;
const start = process.hrtime.bigint();
const cpuStart = process.cpuUsage();
let elapsed = 0;
while (elapsed < seconds) {
  run();
  rounds += 1;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
const cpu = process.cpuUsage(cpuStart);
// Executions per second of wall time and per second of CPU time (all threads).
console.log(rounds / elapsed, rounds / ((cpu.user + cpu.system) / 1e6));

// The reference's rate of parse plus validate on the given documents, in
// rounds (all documents once) per second; called by main.cpp.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const { buildSchema, parse, validate } = require('graphql');

const [opsFile, secondsArg] = process.argv.slice(2);
const ops = JSON.parse(readFileSync(opsFile, 'utf8'));
const schema = buildSchema(readFileSync(
  new URL('../../src/internal/graphql/schema.graphqls', import.meta.url), 'utf8'));
const seconds = Number(secondsArg ?? 2);

const round = () => {
  for (const op of ops) {
    const errors = validate(schema, parse(op));
    if (errors.length) throw new Error(errors[0].message);
  }
};
// Warm up the JIT first.
for (let i = 0; i < 2000; i++) round();
let rounds = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
while (elapsed < seconds) {
  for (let i = 0; i < 100; i++) round();
  rounds += 100;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
}
console.log(rounds / elapsed);

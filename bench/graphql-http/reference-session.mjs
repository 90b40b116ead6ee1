// The reference for the session query of the GraphQL HTTP benchmark: the npm
// graphql package behind graphql-http on node:http, serving the development
// API's schema at /query with the session that `quorvel dev` answered (the
// response file), so that both answer the same bytes. Prints "listening on
// PORT" once it listens.
//   node reference-session.mjs TESTS_DIR RESPONSE_FILE
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [testsDir, responseFile] = process.argv.slice(2);
const require = createRequire(`${testsDir}/`);
const { buildSchema } = require('graphql');
const { createHandler } = require('graphql-http/lib/use/http');
const schema = buildSchema(readFileSync(
  new URL('../../src/internal/graphql/schema.graphqls', import.meta.url), 'utf8'));

// Back from the response (with its aliases) to records that the default
// resolvers read: __typename picks an element's type.
const answered = JSON.parse(readFileSync(responseFile, 'utf8')).data.toolSession;
const VALUES = ['numberValue', 'textValue', 'sliderValue', 'buttonValue'];
const byId = new Map();
for (const e of answered.allElements) {
  const record = { __typename: e.__typename, id: e.id, name: e.name, label: e.label };
  for (const v of VALUES) if (v in e) record.value = e[v];
  for (const f of ['maxValue', 'minValue', 'html']) if (f in e) record[f] = e[f];
  byId.set(e.id, record);
}
for (const e of answered.allElements) {
  const g = e.graphContext;
  byId.get(e.id).graphContext = {
    parent: g.parent === null ? null : byId.get(g.parent.id),
    affectedBy: g.affectedBy.map((x) => byId.get(x.id)),
    affects: g.affects.map((x) => byId.get(x.id)),
  };
}
const session = {
  id: answered.id, clientID: answered.clientID, name: answered.name, title: answered.title,
  allElements: answered.allElements.map((e) => byId.get(e.id)),
};
const rootValue = { toolSession: ({ id }) => (id === session.id ? session : null) };
const handler = createHandler({ schema, rootValue });
const server = http.createServer((req, res) => {
  if (req.url.startsWith('/query')) handler(req, res);
  else res.writeHead(404).end();
});
server.listen(0, '127.0.0.1', () => console.log(`listening on ${server.address().port}`));

// The reference for the GraphQL HTTP benchmark: the npm graphql package
// behind graphql-http on node:http, serving the test server's schema at
// /query. Prints "listening on PORT" once it listens.
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

// The packages come from the tests' node_modules.
const [testserver, testsDir] = process.argv.slice(2);
const require = createRequire(`${testsDir}/`);
const { buildSchema } = require('graphql');
const { createHandler } = require('graphql-http/lib/use/http');
const schema = buildSchema(execFileSync(testserver, ['--print-schema'], { encoding: 'utf8' }));
const rootValue = {
  hello: ({ name }) => `hello, ${name}`,
  echo: (args) => args,
  items: ({ count }) => Array.from({ length: count }, (_, i) => ({ index: i, name: `item ${i}` })),
  add: ({ a, b }) => a + b,
};
const handler = createHandler({ schema, rootValue });
const server = http.createServer((req, res) => {
  if (req.url.startsWith('/query')) handler(req, res);
  else res.writeHead(404).end();
});
server.listen(0, '127.0.0.1', () => console.log(`listening on ${server.address().port}`));

// The reference for the WebSocket benchmark: graphql-ws on node (ws) with
// the npm graphql package, serving the test server's schema with the
// broadcast extension at /query. Prints "listening on PORT".
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const [testserver, testsDir] = process.argv.slice(2);
const require = createRequire(`${testsDir}/`);
const { buildSchema } = require('graphql');
const { useServer } = require('graphql-ws/use/ws');
const { WebSocketServer } = require('ws');

const schema = buildSchema(
  execFileSync(testserver, ['--print-schema', '--broadcast'], { encoding: 'utf8' }),
);

// Open `messages` subscriptions: each an async iterator fed by publish.
const subscribers = new Set();
function messages() {
  const queue = [];
  let wake = null;
  const sub = {
    push(v) {
      queue.push(v);
      if (wake) { wake(); wake = null; }
    },
  };
  subscribers.add(sub);
  return {
    [Symbol.asyncIterator]() { return this; },
    async next() {
      while (queue.length === 0) await new Promise((r) => (wake = r));
      return { value: { messages: queue.shift() }, done: false };
    },
    async return() {
      subscribers.delete(sub);
      return { value: undefined, done: true };
    },
  };
}

const rootValue = {
  hello: ({ name }) => `hello, ${name}`,
  publish: ({ text }) => {
    for (const s of subscribers) s.push(text);
    return subscribers.size;
  },
  messages,
};

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/query' });
useServer({ schema, roots: { query: rootValue, mutation: rootValue, subscription: rootValue } }, wss);
wss.on('listening', () => console.log(`listening on ${wss.address().port}`));

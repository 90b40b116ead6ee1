// A stand-in for the identity provider's OAuth endpoints, for tests.
// Prints its port on the first line of standard output and ends when its
// standard input closes.
//
//   POST /_script    [{path, status, body, headers}]  queues replies (body: object or text)
//   GET  /_requests  the requests received so far: [{method, path, contentType, form, raw}]
//
// Each request to another path takes the next reply queued for that path;
// with none queued the reply is status 500 {"error": "nothing scripted"}.
import http from 'node:http';

const queues = new Map();
const requests = [];

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(text);
}

const server = http.createServer((req, res) => {
  let raw = '';
  req.setEncoding('utf8');
  req.on('data', (d) => (raw += d));
  req.on('end', () => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/_script') {
      for (const r of JSON.parse(raw)) {
        if (!queues.has(r.path)) queues.set(r.path, []);
        queues.get(r.path).push(r);
      }
      return send(res, 200, {});
    }
    if (path === '/_requests') return send(res, 200, requests);
    requests.push({
      method: req.method,
      path,
      contentType: req.headers['content-type'] ?? '',
      form: Object.fromEntries(new URLSearchParams(raw)),
      raw,
    });
    const next = queues.get(path)?.shift();
    if (!next) return send(res, 500, { error: 'nothing scripted' });
    send(res, next.status ?? 200, next.body ?? '', next.headers);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

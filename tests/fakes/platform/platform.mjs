// A fake of the hosted platform for the tests: GraphQL over HTTP (JSON and the
// GraphQL multipart request form), subscriptions over WebSocket in the older
// "graphql-ws" protocol, and storage addresses for uploads and downloads.
// Replies are scripted per test (see README.md); every request is recorded.
import http from 'node:http';
import https from 'node:https';
import crypto from 'node:crypto';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { buildSchema, parse, validate, execute, subscribe, GraphQLError, isAbstractType, Kind } from 'graphql';
import { WebSocketServer } from 'ws';
import subscriptionsTransportWs from 'subscriptions-transport-ws';

const { SubscriptionServer } = subscriptionsTransportWs;

// Every *.graphql file of this folder, in name order: schema.graphql and the
// parts that extend it.
const schemaText = fs
  .readdirSync(new URL('.', import.meta.url))
  .filter((name) => name.endsWith('.graphql'))
  .sort()
  .map((name) => fs.readFileSync(new URL(`./${name}`, import.meta.url), 'utf8'))
  .join('\n');

function makeSchema() {
  const schema = buildSchema(schemaText);
  for (const type of Object.values(schema.getTypeMap())) {
    if (isAbstractType(type)) type.resolveType = (value) => value?.__typename;
  }
  return schema;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const never = () => new Promise(() => {});

// tls: {key, cert} (PEM texts) serves https and wss instead.
export async function startFakePlatform({ host = '127.0.0.1', port = 0, tls } = {}) {
  const schema = makeSchema();
  let scenario = {};
  let cursors = new Map();
  let records = { http: [], ws: [] };
  let wsUpgrades = 0;
  let seq = 0; // orders the HTTP and WebSocket records together
  const storage = new Map();
  const sockets = new Set();
  let base = '';

  // Strings of the scenario may name the fake's own address as {{base}}.
  const fill = (value) => {
    if (typeof value === 'string') return value.replaceAll('{{base}}', base);
    if (Array.isArray(value)) return value.map(fill);
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
    }
    return value;
  };

  // A list of replies is used one per request, the last one for every later request.
  const nextReply = (table, name) => {
    const entry = table?.[name];
    if (!Array.isArray(entry)) return entry;
    const key = `q:${name}`;
    const i = cursors.get(key) ?? 0;
    cursors.set(key, i + 1);
    return entry[Math.min(i, entry.length - 1)];
  };

  const nextRun = (name) => {
    const runs = scenario.subscriptions?.[name];
    if (!Array.isArray(runs)) return undefined;
    const key = `s:${name}`;
    const i = cursors.get(key) ?? 0;
    cursors.set(key, i + 1);
    return runs[i];
  };

  const rootFieldNames = (document, operationName) => {
    const ops = document.definitions.filter((d) => d.kind === Kind.OPERATION_DEFINITION);
    const op = operationName ? ops.find((o) => o.name?.value === operationName) : ops[0];
    return (op?.selectionSet.selections ?? [])
      .filter((s) => s.kind === Kind.FIELD)
      .map((s) => s.name.value);
  };

  const rootValue = (replies) =>
    new Proxy(
      {},
      {
        get: (_, name) => {
          if (typeof name !== 'string') return undefined;
          return () => {
            const reply = replies.get(name);
            if (reply === undefined) throw new GraphQLError(`fake platform: no reply scripted for ${name}`);
            if (reply.error !== undefined) {
              throw new GraphQLError(reply.error, { extensions: reply.extensions });
            }
            return fill(reply.data);
          };
        },
      },
    );

  const subscriptionRoot = new Proxy(
    {},
    {
      get: (_, name) => {
        if (typeof name !== 'string') return undefined;
        return (args, context) => {
          const steps = nextRun(name);
          return (async function* run() {
            for (const step of steps ?? []) {
              if (step.wait !== undefined) await sleep(step.wait);
              else if ('data' in step) yield { [name]: fill(step.data) };
              else if (step.raw !== undefined) context.socket.send(step.raw);
              else if (step.error !== undefined) {
                yield {
                  get [name]() {
                    throw new GraphQLError(step.error);
                  },
                };
              } else if (step.fail !== undefined) throw new Error(step.fail);
              else if (step.complete) return;
              else if (step.drop) {
                context.socket.terminate();
                await never();
              } else if (step.freeze) {
                // Neither reads nor writes any more: pings go unanswered.
                context.socket._socket.pause();
                await never();
              } else if (step.close !== undefined) {
                // 1005 is what a close frame without a status reads as.
                if (step.close === 1005) context.socket.close();
                else context.socket.close(step.close, step.reason ?? '');
                await never();
              }
            }
            await never();
          })();
        };
      },
    },
  );

  const reply = (res, status, body, contentType = 'application/json; charset=utf-8', headers = {}) => {
    res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(body), ...headers });
    res.end(body);
  };

  // A body without end: `head`, then `repeat` again and again (gzip-encoded
  // when asked) until the client leaves or 1 GiB has gone out; the record
  // gets the bytes written as `bodyBytes`.
  const endless = (res, status, head, repeat, { contentType, headers = {}, gzip = false, record = {} } = {}) => {
    res.writeHead(status, {
      ...(contentType ? { 'Content-Type': contentType } : {}),
      ...(gzip ? { 'Content-Encoding': 'gzip' } : {}),
      ...headers,
    });
    const out = gzip ? zlib.createGzip() : res;
    if (gzip) out.pipe(res);
    const chunk = Buffer.from(String(repeat).repeat(Math.max(1, Math.floor(65536 / Math.max(1, String(repeat).length)))));
    // Without `repeat` (gzip alone) only the head goes out.
    let left = String(repeat).length > 0 ? 1024 * 1024 * 1024 : 0;
    let stopped = false;
    res.on('close', () => {
      stopped = true;
      if (gzip) out.destroy();
    });
    record.bodyBytes = 0;
    const pump = () => {
      while (!stopped && left > 0) {
        left -= chunk.length;
        record.bodyBytes += chunk.length;
        if (!out.write(chunk)) return out.once('drain', pump);
      }
      if (!stopped) out.end();
    };
    out.write(Buffer.from(head));
    pump();
  };

  const fileInfo = (data, filename, contentType) => ({
    filename,
    contentType,
    size: data.length,
    sha256: crypto.createHash('sha256').update(data).digest('hex'),
    text: data.length <= 65536 ? data.toString('utf8') : undefined,
  });

  async function handleGraphQL(req, res, body, record) {
    let params;
    const type = req.headers['content-type'] ?? '';
    try {
      if (type.startsWith('multipart/form-data')) {
        const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(type);
        const parts = parseMultipart(body, boundary[1] ?? boundary[2]);
        const byName = new Map(parts.map((p) => [p.name, p]));
        params = JSON.parse(byName.get('operations').data.toString('utf8'));
        const map = JSON.parse(byName.get('map').data.toString('utf8'));
        record.multipart = { map, parts: parts.map((p) => ({ name: p.name, filename: p.filename, contentType: p.contentType })) };
        record.files = {};
        for (const [field, paths] of Object.entries(map)) {
          const part = byName.get(field);
          const info = fileInfo(part.data, part.filename, part.contentType);
          record.files[field] = info;
          for (const path of paths) setPath(params, path, info);
        }
      } else {
        params = JSON.parse(body.toString('utf8'));
      }
    } catch (e) {
      record.badRequest = String(e);
      return reply(res, 400, JSON.stringify({ errors: [{ message: `bad request: ${e.message}` }] }));
    }
    Object.assign(record, { query: params.query, variables: params.variables, operationName: params.operationName });

    let document;
    try {
      document = parse(params.query);
    } catch (e) {
      record.validationErrors = [e.message];
      return reply(res, 400, JSON.stringify({ errors: [{ message: e.message }] }));
    }
    const invalid = validate(schema, document);
    if (invalid.length) {
      record.validationErrors = invalid.map((e) => e.message);
      return reply(res, 200, JSON.stringify({ errors: invalid }));
    }

    const replies = new Map();
    for (const name of rootFieldNames(document, params.operationName)) {
      const r = nextReply(scenario.graphql, name);
      if (r !== undefined) replies.set(name, r);
    }
    for (const r of replies.values()) {
      if (r.http) {
        const { status = 200, body = '', contentType, headers, repeat, gzip } = r.http;
        if (repeat !== undefined || gzip) {
          return endless(res, status, fill(body), repeat ?? '', {
            contentType: contentType ?? 'application/json',
            headers: fill(headers ?? {}),
            gzip,
            record,
          });
        }
        return reply(res, status, fill(body), contentType, fill(headers ?? {}));
      }
      if (r.errors) {
        const errors = r.errors.map((e) => (typeof e === 'string' ? { message: e } : e));
        return reply(res, 200, JSON.stringify({ data: r.data ?? null, errors }));
      }
    }
    const result = await execute({
      schema,
      document,
      rootValue: rootValue(replies),
      variableValues: params.variables,
      operationName: params.operationName,
    });
    if (result.errors) record.executionErrors = result.errors.map((e) => e.message);
    reply(res, 200, JSON.stringify(result));
  }

  function handleStorage(req, res, url, body, record) {
    const [, kind, ...rest] = url.pathname.split('/').slice(1);
    const key = decodeURIComponent(rest.join('/'));
    record.kind = 'storage';
    if (kind === 'upload' && req.method === 'PUT') {
      Object.assign(record, fileInfo(body));
      storage.set(key, body);
      const status = scenario.storage?.uploadStatus ?? 200;
      const headers = fill(scenario.storage?.uploadHeaders ?? {});
      if (scenario.storage?.uploadRepeat !== undefined) {
        return endless(res, status, '', scenario.storage.uploadRepeat, { headers, record });
      }
      res.writeHead(status, { 'Content-Length': 0, ...headers });
      return res.end();
    }
    if (kind === 'download' && req.method === 'GET') {
      const scripted = scenario.storage?.files?.[key];
      const data =
        scripted !== undefined
          ? Buffer.from(scripted.base64 ?? scripted, scripted.base64 ? 'base64' : 'utf8')
          : storage.get(key);
      if (data === undefined) return reply(res, 404, 'not found', 'text/plain');
      if (scenario.storage?.downloadRepeat !== undefined) {
        return endless(res, scenario.storage?.downloadStatus ?? 200, data, scenario.storage.downloadRepeat, {
          contentType: 'application/octet-stream',
          record,
        });
      }
      res.writeHead(scenario.storage?.downloadStatus ?? 200, {
        'Content-Type': 'application/octet-stream',
        'Content-Length': data.length,
        ...fill(scenario.storage?.downloadHeaders ?? {}),
      });
      // The connection is cut after this many bytes of the body.
      const cut = scenario.storage?.downloadCutAfter;
      if (cut !== undefined) {
        res.write(data.subarray(0, cut), () => setTimeout(() => res.socket.destroy(), 50));
        return;
      }
      return res.end(data);
    }
    reply(res, 405, 'method not allowed', 'text/plain');
  }

  const handler = async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, base);
    const record = { kind: 'http', seq: ++seq, method: req.method, path: req.url, headers: req.headers, size: body.length };
    records.http.push(record);
    try {
      if (url.pathname === '/query' && req.method === 'POST') {
        record.kind = 'graphql';
        return await handleGraphQL(req, res, body, record);
      }
      if (url.pathname.startsWith('/storage/')) return handleStorage(req, res, url, body, record);
      reply(res, 404, 'not found', 'text/plain');
    } catch (e) {
      record.failure = String(e?.stack ?? e);
      reply(res, 500, String(e), 'text/plain');
    }
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has('graphql-ws') ? 'graphql-ws' : false),
  });
  SubscriptionServer.create(
    {
      schema,
      execute,
      subscribe,
      rootValue: subscriptionRoot,
      onOperation: (message, params, socket) => ({ ...params, context: { socket } }),
    },
    wss,
  );
  // Raw frames that break the WebSocket protocol, written by the server.
  const violations = {
    invalidUTF8: [0x81, 0x01, 0xff],
    reservedBits: [0xf1, 0x00],
    maskedFrame: [0x81, 0x81, 1, 2, 3, 4, 0x7a],
    unknownOpcode: [0x83, 0x00],
  };
  // Once the server has acknowledged the connection: 'drop' cuts it, 'pings'
  // sends pings only (every 50 ms) and no message at all, a name of
  // `violations` writes that frame.
  function misbehaveAfterAck(ws, what) {
    const send = ws.send.bind(ws);
    ws.send = (data, ...rest) => {
      let type;
      try {
        type = JSON.parse(String(data)).type;
      } catch {}
      if (type !== 'connection_ack') {
        if (what !== 'pings') send(data, ...rest);
        return;
      }
      send(data, () => {
        if (what === 'drop') return ws.terminate();
        if (what === 'pings') {
          const timer = setInterval(() => ws.readyState === ws.OPEN && ws.ping(), 50);
          return ws.on('close', () => clearInterval(timer));
        }
        ws._socket.write(Buffer.from(violations[what]));
      });
    };
  }

  server.on('upgrade', (req, socket, head) => {
    const conn = { seq: ++seq, path: req.url, headers: req.headers, protocol: req.headers['sec-websocket-protocol'], messages: [] };
    records.ws.push(conn);
    wsUpgrades += 1;
    const refuse = scenario.ws?.refuse;
    if (new URL(req.url, base).pathname !== '/query' || refuse === true || (refuse && wsUpgrades <= refuse)) {
      conn.refused = true;
      socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const drop = scenario.ws?.dropAfterUpgrade;
    wss.handleUpgrade(req, socket, head, (ws) => {
      if (drop === true || (drop && wsUpgrades <= drop)) {
        conn.dropped = true;
        ws.terminate();
        return;
      }
      ws.on('message', (data) => {
        try {
          conn.messages.push(JSON.parse(data.toString('utf8')));
        } catch {
          conn.messages.push({ unparsed: data.toString('utf8') });
        }
      });
      ws.on('close', (code) => (conn.closeCode = code));
      const afterAck = scenario.ws?.afterAck;
      if (afterAck) misbehaveAfterAck(ws, afterAck);
      const ka = scenario.ws?.keepAlive;
      if (ka) {
        const timer = setInterval(() => ws.readyState === ws.OPEN && ws.send('{"type":"ka"}'), ka);
        ws.on('close', () => clearInterval(timer));
      }
      wss.emit('connection', ws, req);
    });
  });

  await new Promise((resolve) => server.listen(port, host, resolve));
  base = `${tls ? 'https' : 'http'}://${host}:${server.address().port}`;

  return {
    url: base,
    graphqlURL: `${base}/query`,
    wsURL: `${base.replace(/^http/, 'ws')}/query`,
    // Replaces the scenario and forgets what was recorded.
    setScenario(next = {}) {
      scenario = next ?? {};
      cursors = new Map();
      records = { http: [], ws: [] };
      wsUpgrades = 0;
      seq = 0;
      storage.clear();
    },
    requests: () => records,
    async close() {
      for (const client of wss.clients) client.terminate();
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

function setPath(object, path, value) {
  const keys = path.split('.');
  let target = object;
  for (const k of keys.slice(0, -1)) target = target[k];
  target[keys.at(-1)] = value;
}

// multipart/form-data (RFC 7578): parts with their name, file name, type and bytes.
function parseMultipart(body, boundary) {
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let pos = body.indexOf(delimiter);
  while (pos !== -1) {
    pos += delimiter.length;
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    pos += 2; // CRLF after the delimiter
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    const headers = body.subarray(pos, headerEnd).toString('utf8');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headerEnd);
    const data = body.subarray(headerEnd + 4, next);
    const disposition = /content-disposition:([^\r\n]*)/i.exec(headers)?.[1] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1],
      filename: /\bfilename="([^"]*)"/.exec(disposition)?.[1],
      contentType: /content-type:\s*([^\r\n]*)/i.exec(headers)?.[1],
      data,
    });
    pos = next + 2;
  }
  return parts;
}

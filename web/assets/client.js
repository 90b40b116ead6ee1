// The page's GraphQL client: queries and mutations by HTTP POST to /query on the page's own
// origin, subscriptions over one "graphql-transport-ws" WebSocket on the same path, opened when
// the first subscription starts.

export class NetworkError extends Error {
  constructor(message, cause) {
    super(message, { cause });
    this.name = 'NetworkError';
  }
}

export class GraphQLErrors extends Error {
  constructor(errors) {
    super(errors.map((e) => e?.message).join('; ') || 'GraphQL error');
    this.name = 'GraphQLErrors';
    this.errors = errors;
  }
}

// One console line per error, with its message, locations and path.
export function logGraphQLErrors(errors) {
  for (const e of errors) {
    console.error(
      `[GraphQL error]: Message: ${e?.message}, Location: ${JSON.stringify(e?.locations ?? [])}, ` +
        `Path: ${JSON.stringify(e?.path ?? [])}`,
    );
  }
}

// onNetworkError(error) is called for every network failure, before the operation fails.
export function createClient({ origin = location.origin, onNetworkError = () => {} } = {}) {
  const httpUrl = new URL('/query', origin).href;
  const wsUrl = httpUrl.replace(/^http/, 'ws');

  function networkFailure(message, cause) {
    const error = new NetworkError(message, cause);
    console.error(`[Network error]: ${message}`, cause ?? '');
    onNetworkError(error);
    return error;
  }

  // Gives the response's data; fails with NetworkError or GraphQLErrors.
  async function request(operation, variables) {
    let response;
    try {
      response = await fetch(httpUrl, {
        method: 'POST',
        headers: { 'content-type': 'application/json', accept: 'application/json' },
        body: JSON.stringify({ operationName: operation.name, variables, query: operation.text }),
      });
    } catch (e) {
      throw networkFailure(`${operation.name}: ${e.message}`, e);
    }
    let body;
    try {
      body = await response.json();
    } catch (e) {
      throw networkFailure(`${operation.name}: HTTP ${response.status} without a GraphQL answer`, e);
    }
    if (body === null || typeof body !== 'object' || (!('data' in body) && !('errors' in body))) {
      throw networkFailure(`${operation.name}: HTTP ${response.status} without a GraphQL answer`);
    }
    if (Array.isArray(body.errors) && body.errors.length > 0) {
      logGraphQLErrors(body.errors);
      throw new GraphQLErrors(body.errors);
    }
    return body.data;
  }

  // The one WebSocket, or null while none is open.
  let connection = null;
  let nextId = 1;

  function connect() {
    const ws = new WebSocket(wsUrl, 'graphql-transport-ws');
    const conn = { ws, acked: false, sinks: new Map(), waiting: [] };
    const send = (message) => ws.send(JSON.stringify(message));
    ws.addEventListener('open', () => send({ type: 'connection_init' }));
    ws.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        console.error('[Subscription error]: a message that is not JSON', event.data);
        return;
      }
      const sink = conn.sinks.get(message.id);
      switch (message.type) {
        case 'connection_ack':
          conn.acked = true;
          for (const m of conn.waiting.splice(0)) send(m);
          break;
        case 'ping':
          send({ type: 'pong' });
          break;
        case 'next':
          sink?.next(message.payload);
          break;
        case 'error':
          conn.sinks.delete(message.id);
          if (Array.isArray(message.payload)) logGraphQLErrors(message.payload);
          sink?.error(new GraphQLErrors(Array.isArray(message.payload) ? message.payload : []));
          break;
        case 'complete':
          conn.sinks.delete(message.id);
          sink?.complete();
          break;
      }
    });
    ws.addEventListener('close', (event) => {
      if (connection === conn) connection = null;
      if (conn.sinks.size === 0) return;
      const error = networkFailure(
        `subscription socket closed (${event.code}${event.reason ? ` ${event.reason}` : ''})`,
      );
      for (const sink of conn.sinks.values()) sink.error(error);
      conn.sinks.clear();
    });
    conn.send = (message) => (conn.acked ? send(message) : conn.waiting.push(message));
    return conn;
  }

  // sink: { next(payload), error(err), complete() }. Gives a function that ends the subscription.
  function subscribe(operation, variables, sink) {
    connection ??= connect();
    const conn = connection;
    const id = String(nextId++);
    conn.sinks.set(id, sink);
    conn.send({
      id,
      type: 'subscribe',
      payload: { operationName: operation.name, variables, query: operation.text },
    });
    return () => {
      if (!conn.sinks.delete(id)) return;
      if (conn.ws.readyState === WebSocket.OPEN) conn.send({ id, type: 'complete' });
    };
  }

  return { request, subscribe };
}

// Helpers for driving the development web page in the browser.
import { until } from './dev.mjs';

// An element as the page's element fragment selects it.
export function element(typename, id, name, fields = {}, parent = null) {
  return {
    __typename: typename,
    id,
    name,
    label: `${name} label`,
    ...fields,
    graphContext: {
      __typename: 'ElementGraphContext',
      affectedBy: [],
      affects: [],
      parent: parent === null ? null : { __typename: 'Container', id: parent, name: '', label: '' },
    },
  };
}

// The page's GraphQL requests as the browser sent them: { operationName, variables, query }.
export function recordRequests(page) {
  const requests = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/query') {
      requests.push(JSON.parse(request.postData()));
    }
  });
  return requests;
}

// What the page wrote to the browser console, one text per line.
export function recordConsole(page) {
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  return lines;
}

// Waits until check() holds; fails naming what after timeoutMs.
export const eventually = (check, what, timeoutMs = 10000) => until(check, { what, timeoutMs });

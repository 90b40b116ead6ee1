// The development page: the live session of the app that `quorvel dev` runs. The shell loads
// this module under a fixed name; the other modules sit beside it.
import { createClient } from './client.js';
import { ElementViews, h } from './elements.js';
import { GET_TOOL_SESSION, TOOL_EVENTS, TRIGGER_ACTION, UPDATE_TOOL_ELEMENT } from './operations.js';
import { buildTree } from './tree.js';

const SESSION_ID = '0';
const NOTICE_MS = 5000;

// The field that holds each input type's value, and the element input that sends it.
const INPUTS = {
  NumberField: {
    key: 'numberValue',
    input: (id, value) => ({ elementID: id, numberValue: value, textValue: null }),
  },
  TextField: {
    key: 'textValue',
    input: (id, value) => ({ elementID: id, numberValue: null, textValue: value }),
  },
  SliderElement: { key: 'sliderValue', input: (id, value) => ({ elementID: id, sliderValue: value }) },
};

function upperFirst(text) {
  return text.replace(/^./su, (c) => c.toUpperCase());
}

// The network notice: one at a time, closed after 5 seconds or by its button.
function createNotices(host) {
  let open = null;
  return function notify() {
    if (open) return;
    const close = h('button', {
      class: 'notice-close',
      type: 'button',
      ariaLabel: 'Close',
      textContent: '×',
    });
    const notice = h(
      'div',
      { class: 'notice', role: 'status' },
      h('div', { class: 'notice-title', textContent: 'A network error happened' }),
      h('div', {
        class: 'notice-text',
        textContent: 'We are investigating this issue. Please try again later.',
      }),
      close,
    );
    const timer = setTimeout(dismiss, NOTICE_MS);
    function dismiss() {
      clearTimeout(timer);
      notice.remove();
      if (open === notice) open = null;
    }
    close.addEventListener('click', dismiss);
    open = notice;
    host.append(notice);
  };
}

function startPage(root) {
  const notices = h('div', { class: 'notices' });
  const title = h('h1', { class: 'title' });
  const syncing = h(
    'span',
    { class: 'syncing', hidden: true },
    h('span', { class: 'spinner small', ariaHidden: 'true' }),
    'Syncing',
  );
  const tree = h('div', { class: 'tree' });
  const header = h('header', { class: 'header' }, title, syncing);
  const column = h('main', { class: 'column', hidden: true }, header, tree);
  root.replaceChildren(column, notices);

  const client = createClient({ onNetworkError: createNotices(notices) });
  const state = {
    session: null,
    clientId: null,
    // The elements as last confirmed by the server or its events.
    elements: [],
    // Anticipated elements of updates in flight, oldest first; each covers its element.
    anticipated: [],
    syncing: false,
  };
  // Per element id, the number of the latest update whose answer was applied: an older answer
  // arriving after a newer one must not bring the older value back.
  const applied = new Map();
  let updateCount = 0;
  let reportedFor = null;

  function shownElements() {
    if (state.anticipated.length === 0) return state.elements;
    const cover = new Map(state.anticipated.map((a) => [a.element.id, a.element]));
    return state.elements.map((e) => cover.get(e?.id) ?? e);
  }

  function render() {
    syncing.hidden = !state.syncing;
    if (!state.session) return;
    column.hidden = false;
    title.textContent = upperFirst(state.session.title ?? '');
    const { roots, orphaned } = buildTree(shownElements());
    if (orphaned && reportedFor !== state.elements) {
      reportedFor = state.elements;
      console.warn('One or more elements has a parent that does not exist');
    }
    views.render(tree, roots);
  }

  function replaceElement(element) {
    const i = state.elements.findIndex((e) => e?.id === element.id);
    if (i < 0) return;
    state.elements = state.elements.with(i, element);
  }

  async function update(element, value) {
    const kind = INPUTS[element.__typename];
    const number = ++updateCount;
    const entry = { number, element: { ...element, [kind.key]: value } };
    state.anticipated.push(entry);
    state.syncing = true;
    render();
    try {
      const data = await client.request(UPDATE_TOOL_ELEMENT, {
        clientId: state.clientId,
        toolSessionId: SESSION_ID,
        element: kind.input(element.id, value),
      });
      const answer = data?.elementUpdate;
      if (answer && number > (applied.get(answer.id) ?? 0)) {
        applied.set(answer.id, number);
        replaceElement(answer);
      }
    } catch (e) {
      console.error('The element update failed:', e);
    } finally {
      state.anticipated = state.anticipated.filter((a) => a !== entry);
      state.syncing = false;
      render();
    }
  }

  async function trigger(element) {
    try {
      await client.request(TRIGGER_ACTION, {
        toolSessionId: SESSION_ID,
        clientId: state.clientId,
        actionElementId: element.id,
      });
    } catch (e) {
      console.error('The action failed:', e);
    }
  }

  const views = new ElementViews({ update, trigger });

  function applyEvent(payload) {
    const event = payload?.data?.toolSessionEvent;
    if (!event) {
      console.error('No subscription data found on event');
      return;
    }
    const element = event.element;
    if (!element) return;
    const present = state.elements.some((e) => e?.id === element.id);
    switch (event.__typename) {
      case 'ToolSessionElementAdded':
        if (present) return;
        state.elements = [...state.elements, element];
        break;
      case 'ToolSessionElementRemoved':
        state.elements = state.elements.filter((e) => e?.id !== element.id);
        break;
      case 'ToolSessionElementUpdated':
        if (!present) return;
        replaceElement(element);
        break;
      default:
        return;
    }
    render();
  }

  let unsubscribe = null;
  function follow(clientId) {
    if (clientId === state.clientId) return;
    unsubscribe?.();
    state.clientId = clientId;
    unsubscribe = client.subscribe(
      TOOL_EVENTS,
      { toolSessionId: SESSION_ID, clientId },
      {
        next: applyEvent,
        error: (e) => console.error('The session event stream failed:', e),
        complete: () => {},
      },
    );
  }

  client.request(GET_TOOL_SESSION, { id: SESSION_ID }).then(
    (data) => {
      const session = data?.toolSession;
      if (!session) return;
      state.session = session;
      state.elements = session.allElements ?? [];
      render();
      if (session.clientID) follow(session.clientID);
    },
    (e) => console.error('The session could not be read:', e),
  );
}

function main() {
  const root = document.getElementById('root');
  root.replaceChildren(h('div', { class: 'loading' }, h('span', { class: 'spinner' })));
  try {
    startPage(root);
  } catch (e) {
    root.replaceChildren(
      h(
        'div',
        { class: 'alert', role: 'alert' },
        h('div', { class: 'alert-title', textContent: 'Error' }),
        h('div', { textContent: e?.name ?? String(e) }),
      ),
    );
    console.error(e);
  }
}

main();

// One view per element, kept by element id across renders, so that an input keeps its focus and
// what the user typed, and an HTML frame is not reloaded when something else changes.

// How long an input waits after its last change before its value goes out.
export const UPDATE_DELAY_MS = 150;

export function h(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node[key] = value;
  }
  node.append(...children.filter((c) => c !== null && c !== undefined));
  return node;
}

// Puts exactly these nodes into parent, in this order, moving only nodes that are out of place:
// a frame that is moved in the document loads its page again.
export function place(parent, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...parent.childNodes]) if (!wanted.has(child)) child.remove();
  nodes.forEach((node, i) => {
    if (parent.childNodes[i] !== node) parent.insertBefore(node, parent.childNodes[i] ?? null);
  });
}

let fieldCount = 0;

function card(title, ...body) {
  const heading = h('h2', { class: 'card-title' });
  const root = h('section', { class: 'card' }, heading, ...body);
  return { root, setTitle: (text) => (heading.textContent = text) };
}

// Calls send(value) once, UPDATE_DELAY_MS after the last of a burst of calls, with the last value.
function debounced(send) {
  let timer = null;
  let latest;
  const call = (value) => {
    latest = value;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      send(latest);
    }, UPDATE_DELAY_MS);
  };
  call.cancel = () => clearTimeout(timer);
  return call;
}

// A labelled input. read() gives the input's value (undefined while its text is no value yet),
// show(value) writes a value into it, valueOf(element) is the element's value.
function inputView(actions, { type, valueKey, read, show, same, extra }) {
  const id = `field-${++fieldCount}`;
  const label = h('label', { class: 'field-label', htmlFor: id });
  const input = h('input', { id, type, class: `input input-${type}` });
  const parts = [label, ...(extra ? [extra.node] : []), input];
  const root = h('div', { class: 'field' }, ...parts);
  let element = null;
  let shown;
  const send = debounced((value) => actions.update(element, value));
  input.addEventListener('input', () => {
    const value = read(input);
    if (value === undefined) return;
    extra?.show(value);
    send(value);
  });
  return {
    root,
    update(next) {
      element = next;
      label.textContent = next.label;
      input.placeholder = next.name;
      extra?.configure?.(input, next);
      const value = next[valueKey];
      if (value !== shown) {
        shown = value;
        // The input follows the element's value, but text that already reads as that value
        // (a number being typed, such as "1.") is left as it is.
        if (!same(input, value)) show(input, value);
        extra?.show(value);
      }
    },
    dispose: () => send.cancel(),
  };
}

function numberField(actions) {
  return inputView(actions, {
    type: 'number',
    valueKey: 'numberValue',
    read(input) {
      if (input.validity.badInput) return undefined;
      if (input.value === '') {
        // An emptied field stands for 0; selected, so that the next digit replaces it.
        input.value = '0';
        input.select();
        return 0;
      }
      return Number(input.value);
    },
    show: (input, value) => (input.value = value == null ? '' : String(value)),
    same: (input, value) =>
      !input.validity.badInput && input.value !== '' && Number(input.value) === value,
  });
}

function textField(actions) {
  return inputView(actions, {
    type: 'text',
    valueKey: 'textValue',
    read: (input) => input.value,
    show: (input, value) => (input.value = value ?? ''),
    same: (input, value) => input.value === (value ?? ''),
  });
}

function slider(actions) {
  const valueText = h('span', { class: 'muted slider-value' });
  return inputView(actions, {
    type: 'range',
    valueKey: 'sliderValue',
    read: (input) => Number(input.value),
    show: (input, value) => (input.value = String(value ?? 0)),
    same: (input, value) => Number(input.value) === value,
    extra: {
      node: valueText,
      show: (value) => (valueText.textContent = String(value ?? 0)),
      configure(input, element) {
        input.min = String(element.minValue);
        input.max = String(element.maxValue);
        input.step = '1';
      },
    },
  });
}

function button(actions) {
  const run = h('button', { class: 'button primary', type: 'button', textContent: 'Run' });
  const view = card('', run, h('p', { class: 'muted', textContent: 'Description' }));
  let element = null;
  run.addEventListener('click', async () => {
    run.disabled = true;
    try {
      await actions.trigger(element);
    } finally {
      run.disabled = false;
    }
  });
  return {
    root: view.root,
    update(next) {
      element = next;
      view.setTitle(next.name);
    },
  };
}

function htmlPane() {
  const frame = h('iframe', { class: 'html-frame' });
  frame.style.height = '0px';
  // Each time the frame has loaded, it takes the height of its content plus 20 px; measured
  // at height 0, so that the frame's own height does not count as content.
  frame.addEventListener('load', () => {
    const doc = frame.contentDocument;
    if (!doc?.documentElement) return;
    frame.style.height = '0px';
    frame.style.height = `${doc.documentElement.scrollHeight + 20}px`;
  });
  const view = card('', frame);
  view.root.classList.add('wide');
  let html;
  return {
    root: view.root,
    update(next) {
      view.setTitle(next.name);
      if (next.html !== html) {
        html = next.html;
        frame.srcdoc = html ?? '';
      }
    },
  };
}

function container() {
  const body = h('div', { class: 'children' });
  const view = card('', body);
  return {
    root: view.root,
    update(next, children) {
      view.setTitle(next.name);
      place(body, children);
    },
  };
}

function elementList() {
  const heading = h('h2', { class: 'list-title' });
  const count = h('p', { class: 'muted list-count' });
  const body = h('div', { class: 'children' });
  const empty = h('p', { class: 'muted', textContent: 'Empty' });
  const add = h(
    'button',
    { class: 'button', type: 'button' },
    h('span', { class: 'plus', ariaHidden: 'true', textContent: '+' }),
    ' New',
  );
  const root = h('section', { class: 'element-list' }, heading, count, h('hr'), body, h('hr'));
  root.append(add, h('hr'));
  return {
    root,
    update(next, children) {
      heading.textContent = next.name;
      count.textContent = `${children.length} ${children.length === 1 ? 'element' : 'elements'} in list`;
      place(body, children.length > 0 ? children : [empty]);
    },
  };
}

const VIEWS = {
  NumberField: numberField,
  TextField: textField,
  SliderElement: slider,
  Button: button,
  HTMLElement: htmlPane,
  Container: container,
  ElementList: elementList,
};

export class ElementViews {
  // actions: update(element, value) and trigger(element), each giving a promise.
  constructor(actions) {
    this.actions = actions;
    this.views = new Map();
  }

  // Renders the tree's roots into parent; views of elements no longer shown are dropped.
  render(parent, roots) {
    const seen = new Set();
    place(parent, this.#nodes(roots, seen));
    for (const [id, view] of this.views) {
      if (seen.has(id)) continue;
      view.dispose?.();
      this.views.delete(id);
    }
  }

  #nodes(treeNodes, seen) {
    const out = [];
    for (const { element, children } of treeNodes) {
      const make = VIEWS[element.__typename];
      // An element of another type is not shown, and neither are its children.
      if (!make || seen.has(element.id)) continue;
      seen.add(element.id);
      let view = this.views.get(element.id);
      if (view?.type !== element.__typename) {
        view?.dispose?.();
        view = make(this.actions);
        view.type = element.__typename;
        this.views.set(element.id, view);
      }
      view.update(element, this.#nodes(children, seen));
      out.push(view.root);
    }
    return out;
  }
}

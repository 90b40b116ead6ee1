// The element tree from the session's flat element list.

function parentId(element) {
  return element.graphContext?.parent?.id || '';
}

// Gives { roots, orphaned }: each node is { element, children }. An element without a parent
// (or with an empty parent id) is a root; any other becomes a child of the element with that id,
// wherever the parent stands in the list. Roots and children keep list order. Elements whose
// parent is not in the list are left out, and orphaned tells that some were.
export function buildTree(elements) {
  const nodes = elements.filter(Boolean).map((element) => ({ element, children: [] }));
  const byId = new Map();
  for (const node of nodes) if (!byId.has(node.element.id)) byId.set(node.element.id, node);
  const roots = [];
  let orphaned = false;
  for (const node of nodes) {
    const id = parentId(node.element);
    if (id === '') {
      roots.push(node);
      continue;
    }
    const parent = byId.get(id);
    if (parent) parent.children.push(node);
    else orphaned = true;
  }
  return { roots, orphaned };
}

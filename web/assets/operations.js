// The four operations of the page, with __typename in every selection set. Those that
// select elements carry the element fragment along.

const ELEMENT_FRAGMENT = `fragment ElementFragment on Element {
  __typename
  id
  name
  label
  ... on NumberField {
    numberValue: value
    __typename
  }
  ... on TextField {
    textValue: value
    __typename
  }
  ... on SliderElement {
    sliderValue: value
    maxValue
    minValue
    __typename
  }
  ... on Button {
    id
    buttonValue: value
    __typename
  }
  ... on HTMLElement {
    html
    __typename
  }
  graphContext {
    __typename
    affectedBy {
      id
      __typename
    }
    affects {
      id
      __typename
    }
    parent {
      __typename
      id
      ... on Container {
        name
        label
        __typename
      }
      ... on ElementList {
        name
        label
        __typename
      }
    }
  }
}`;

export const GET_TOOL_SESSION = {
  name: 'GET_TOOL_SESSION',
  text: `query GET_TOOL_SESSION($id: ID!) {
  toolSession(id: $id) {
    __typename
    id
    clientID
    name
    title
    allElements {
      ...ElementFragment
      __typename
    }
  }
}

${ELEMENT_FRAGMENT}`,
};

export const TOOL_EVENTS = {
  name: 'TOOL_EVENTS',
  text: `subscription TOOL_EVENTS($toolSessionId: ID!, $clientId: ID!) {
  toolSessionEvent(toolSessionId: $toolSessionId, clientId: $clientId) {
    __typename
    ... on ToolSessionElementAdded {
      element {
        ...ElementFragment
        __typename
      }
      __typename
    }
    ... on ToolSessionElementRemoved {
      element {
        ...ElementFragment
        __typename
      }
      __typename
    }
    ... on ToolSessionElementUpdated {
      element {
        ...ElementFragment
        __typename
      }
      __typename
    }
  }
}

${ELEMENT_FRAGMENT}`,
};

export const UPDATE_TOOL_ELEMENT = {
  name: 'UPDATE_TOOL_ELEMENT',
  text: `mutation UPDATE_TOOL_ELEMENT($clientId: ID!, $toolSessionId: ID!, $element: ElementInput!) {
  elementUpdate(clientId: $clientId, toolSessionId: $toolSessionId, element: $element) {
    ...ElementFragment
    __typename
  }
}

${ELEMENT_FRAGMENT}`,
};

export const TRIGGER_ACTION = {
  name: 'TRIGGER_ACTION',
  text: `mutation TRIGGER_ACTION($toolSessionId: ID!, $clientId: ID!, $actionElementId: ID!) {
  elementTrigger(
    toolSessionId: $toolSessionId
    clientId: $clientId
    actionElementId: $actionElementId
  ) {
    id
    __typename
  }
}`,
};

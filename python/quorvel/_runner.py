"""Runs an app against the development API: reads the session, follows its
events and answers actions by calling the app's functions."""

import json
import math
import sys
import traceback
import urllib.request

from ._elements import Action, Container
from ._ws import Closed, WebSocket

_FRAGMENT = """
fragment E on Element {
  __typename id name label graphContext { parent { id } }
  ... on TextField { textValue: value }
  ... on NumberField { numberValue: value }
  ... on SliderElement { sliderValue: value }
  ... on HTMLElement { htmlValue: html }
}
"""

_SESSION = _FRAGMENT + """
query Session($id: ID!) { toolSession(id: $id) { id clientID allElements { ...E } } }
"""

_EVENTS = _FRAGMENT + """
subscription Events($s: ID!, $c: ID!) {
  toolSessionEvent(toolSessionId: $s, clientId: $c) {
    __typename
    ... on ToolSessionElementAdded { element { ...E } }
    ... on ToolSessionElementRemoved { element { ...E } }
    ... on ToolSessionElementUpdated { element { ...E } }
    ... on ToolSessionActionTriggered { element { ...E } }
  }
}
"""

_UPDATE = _FRAGMENT + """
mutation Update($s: ID!, $c: ID!, $e: ElementInput!) {
  elementUpdate(toolSessionId: $s, clientId: $c, element: $e) { ...E }
}
"""

_VALUE_KEYS = ("textValue", "numberValue", "sliderValue", "htmlValue")
_INPUT_KEY = {"string": "textValue", "number": "numberValue", "slider": "sliderValue",
              "html": "htmlValue"}


def _sendable(value):
    """The value with each number that JSON cannot carry (infinite or not a
    number) given as the text that the API's Float reader parses."""
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Inf" if value > 0 else "-Inf")
    if isinstance(value, dict):
        return {k: _sendable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_sendable(v) for v in value]
    return value


class Runner:
    def __init__(self, cls, url, ws_url, session):
        self.cls = cls
        self.app = cls()
        self.url = url
        self.ws_url = ws_url
        self.session = session
        self.client_id = ""
        self.elements = {}  # id -> element record of the API

    def post(self, query, variables):
        body = json.dumps({"query": query, "variables": _sendable(variables)}).encode()
        req = urllib.request.Request(self.url, data=body,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=30) as res:
            answer = json.load(res)
        errors = "; ".join(e.get("message", "") for e in answer.get("errors") or [])
        if answer.get("data") is None:
            raise RuntimeError(errors or "the development API answered without data")
        if errors:
            # A value that the API cannot write (a number that is not
            # finite) comes as null with an error; the rest of the answer
            # stands, and the app goes on with that value unset.
            print("the development API answered with errors: " + errors, file=sys.stderr)
        return answer["data"]

    def path(self, element):
        names = []
        seen = set()
        while element is not None and element["id"] not in seen:
            seen.add(element["id"])
            names.append(element["name"])
            parent = (element.get("graphContext") or {}).get("parent")
            element = self.elements.get(parent["id"]) if parent else None
        return tuple(reversed(names))

    def take_value(self, element):
        for key in _VALUE_KEYS:
            if key in element:
                self.app._values[self.path(element)] = element[key]

    def remember(self, element):
        self.elements[element["id"]] = element
        self.take_value(element)

    def push_changes(self):
        changed, self.app._changed = self.app._changed, []
        by_path = {self.path(e): e for e in self.elements.values()}
        for path in changed:
            element = by_path.get(path)
            declared = self.app._element(path)
            if element is None or declared is None or isinstance(declared, (Action, Container)):
                continue
            value = self.app._values.get(path)
            data = self.post(_UPDATE, {"s": self.session, "c": self.client_id,
                                       "e": {"elementID": element["id"],
                                             _INPUT_KEY[declared.type]: value}})
            self.remember(data["elementUpdate"])

    def trigger(self, element):
        declared = self.app._element(self.path(element))
        if not isinstance(declared, Action) or declared.function is None:
            return
        try:
            declared.function(self.app)
        except Exception:
            traceback.print_exc()
        self.push_changes()

    def handle(self, event):
        kind = event.get("__typename")
        element = event.get("element")
        if not element:
            return
        if kind == "ToolSessionElementRemoved":
            self.elements.pop(element["id"], None)
        elif kind == "ToolSessionActionTriggered":
            self.trigger(element)
        else:
            self.remember(element)

    def run(self):
        session = self.post(_SESSION, {"id": self.session})["toolSession"]
        self.client_id = session["clientID"]
        for element in session["allElements"]:
            if element:
                self.elements[element["id"]] = element
        for element in session["allElements"]:
            if element:
                self.take_value(element)
        ws = WebSocket(self.ws_url, "graphql-transport-ws")
        try:
            ws.send(json.dumps({"type": "connection_init"}))
            while json.loads(ws.recv()).get("type") != "connection_ack":
                pass
            ws.send(json.dumps({"id": "1", "type": "subscribe",
                                "payload": {"query": _EVENTS,
                                            "variables": {"s": self.session,
                                                          "c": self.client_id}}}))
            print(f"{self.cls.__name__} is running on session {self.session}")
            while True:
                message = json.loads(ws.recv())
                kind = message.get("type")
                if kind == "ping":
                    ws.send(json.dumps({"type": "pong"}))
                elif kind == "next":
                    payload = message.get("payload") or {}
                    event = (payload.get("data") or {}).get("toolSessionEvent")
                    if event:
                        self.handle(event)
                elif kind in ("error", "complete"):
                    print("the session's event stream ended: " + json.dumps(message),
                          file=sys.stderr)
                    return 1
        except Closed as e:
            print(f"the development API closed the connection: {e}", file=sys.stderr)
            return 1
        finally:
            ws.close()

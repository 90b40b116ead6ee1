"""A small stand-in of the platform's Python app package.

An app is a class deriving from `App` whose class attributes are elements:

    import quorvel as qv

    class Hello(qv.App):
        title = "Hello"
        name = qv.Text("Your name", default="world")
        greeting = qv.HTML("Greeting", default="<p>Hello</p>")

        @qv.action("Greet")
        def greet(self):
            self.greeting = f"<p>Hello {self.name}</p>"

`python -m quorvel read MODULE CLASS` prints the app's definition as JSON;
`python -m quorvel run --graphql-url URL --graphql-ws-url URL MODULE CLASS
SESSION` runs it against a development API. Only the standard library is
used.
"""

from ._elements import (  # noqa: F401
    Action,
    App,
    Container,
    Element,
    HTML,
    Number,
    Slider,
    Text,
    action,
)

__all__ = ["Action", "App", "Container", "Element", "HTML", "Number", "Slider", "Text", "action"]

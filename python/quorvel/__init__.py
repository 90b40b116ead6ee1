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

The same app as a decorated plain class, whose annotated fields are
elements (`float` a number, `str` a text, `slider(...)` a slider):

    from quorvel import action, app, slider

    @app
    class Counter:
        count: float
        step: float = slider(min_value=0, max_value=10)

        @action
        def increment(self):
            self.count += self.step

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
    app,
    slider,
)

__all__ = [
    "Action", "App", "Container", "Element", "HTML", "Number", "Slider", "Text",
    "action", "app", "slider",
]

"""A small app to try `quorvel dev` with: run `scripts/demo` from the
repository's root and open the address it prints."""

from html import escape

import quorvel as qv


class DemoApp(qv.App):
    title = "Quorvel demo"

    name = qv.Text("Your name", default="world")
    count = qv.Number("How many greetings", default=1)
    settings = qv.Container(
        "Settings",
        loudness=qv.Slider("Loudness", default=3, min=0, max=10),
    )
    greeting = qv.HTML("Greeting", default="<p>Press Greet</p>")

    @qv.action("Greet")
    def greet(self):
        times = max(1, int(self.count or 1))
        mark = "!" * int(self.settings.loudness or 0)
        # The pane shows HTML: what the user typed is text in it, never markup.
        line = f"Hello, {escape(str(self.name or ''))}{mark}"
        print(f"greeting {self.name} {times} time(s)")
        self.greeting = "".join(f"<p>{line}</p>" for _ in range(times))

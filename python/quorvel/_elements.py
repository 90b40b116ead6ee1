"""Elements, the app base class and the app definition document."""


class Element:
    """One declared element; a descriptor on the app class."""

    type = ""
    initial = None

    def __init__(self, label="", default=None):
        self.label = label
        self.default = self.initial if default is None else default
        self.name = ""

    def __set_name__(self, owner, name):
        self.name = name

    def definition(self):
        return {
            "name": self.name,
            "label": self.label,
            "type": self.type,
            "default": self.default,
        }

    # Values live on the app instance, keyed by the element's path of names.
    def _path(self, scope):
        return scope + (self.name,)

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        return instance._get((self.name,))

    def __set__(self, instance, value):
        instance._set((self.name,), value)


class Number(Element):
    type = "number"
    initial = 0


class Text(Element):
    type = "string"
    initial = ""


class HTML(Element):
    type = "html"
    initial = ""


class Slider(Element):
    type = "slider"
    initial = 0

    def __init__(self, label="", default=None, min=0, max=100):
        super().__init__(label, default)
        self.min = min
        self.max = max

    def definition(self):
        d = super().definition()
        d["slider_min_value"] = self.min
        d["slider_max_value"] = self.max
        return d


class Action(Element):
    """A button; pressing it calls the function with the app instance."""

    type = "action"

    def __init__(self, label="", function=None):
        super().__init__(label)
        self.function = function

    def __get__(self, instance, owner=None):
        if instance is None or self.function is None:
            return self
        return self.function.__get__(instance, owner)

    def __set__(self, instance, value):
        raise AttributeError("an action has no value")


def action(label=""):
    """Declares the decorated method as an action element: `@action` (the
    method's name is its label) or `@action("Label")`."""
    if callable(label):
        return Action(label.__name__, label)

    def wrap(function):
        return Action(label or function.__name__, function)

    return wrap


def slider(min_value=0, max_value=100, default=None, label=""):
    """A slider field of an `@app` class; its default is min_value unless given."""
    return Slider(label, min_value if default is None else default, min=min_value, max=max_value)


class _ContainerView:
    """A container's children as attributes of one app instance."""

    def __init__(self, app, container, scope):
        object.__setattr__(self, "_app", app)
        object.__setattr__(self, "_container", container)
        object.__setattr__(self, "_scope", scope)

    def _child(self, name):
        for child in self._container.elements:
            if child.name == name:
                return child
        raise AttributeError(name)

    def __getattr__(self, name):
        child = self._child(name)
        path = self._scope + (name,)
        if isinstance(child, Container):
            return _ContainerView(self._app, child, path)
        if isinstance(child, Action):
            return child.function.__get__(self._app) if child.function else child
        return self._app._get(path)

    def __setattr__(self, name, value):
        self._child(name)
        self._app._set(self._scope + (name,), value)


class Container(Element):
    """Groups the elements given as keyword arguments, in their order."""

    type = "container"

    def __init__(self, label="", **elements):
        super().__init__(label)
        self.elements = []
        for name, element in elements.items():
            element.name = name
            self.elements.append(element)

    def definition(self):
        d = super().definition()
        d["elements"] = [e.definition() for e in self.elements]
        return d

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        return _ContainerView(instance, self, (self.name,))

    def __set__(self, instance, value):
        raise AttributeError("a container has no value")


def _walk(elements, scope=()):
    for e in elements:
        path = scope + (e.name,)
        yield path, e
        if isinstance(e, Container):
            yield from _walk(e.elements, path)


class App:
    """The base class of apps. `title` names the app on the page."""

    title = ""

    @classmethod
    def elements(cls):
        seen = {}
        for klass in reversed(cls.__mro__):
            for name, value in vars(klass).items():
                if isinstance(value, Element):
                    seen.pop(name, None)
                    seen[name] = value
        return list(seen.values())

    @classmethod
    def definition(cls):
        return {
            "title": cls.title or cls.__name__,
            "name": cls.__name__,
            "elements": [e.definition() for e in cls.elements()],
        }

    def __init__(self):
        self._values = {}
        self._changed = []
        for path, e in _walk(self.elements()):
            if not isinstance(e, (Action, Container)):
                self._values[path] = e.default

    def _get(self, path):
        return self._values.get(path)

    def _set(self, path, value):
        self._values[path] = value
        if path not in self._changed:
            self._changed.append(path)

    def _element(self, path):
        for p, e in _walk(self.elements()):
            if p == path:
                return e
        return None


# The element kind of a field annotation of an `@app` class, and the Python
# types its default may have.
_FIELD_KINDS = {
    "float": (Number, (int, float)),
    "int": (Number, (int, float)),
    "str": (Text, (str,)),
}


_MISSING = object()


def _field(cls, name, annotation, default):
    if isinstance(default, Element):
        default.label = default.label or name
        return default
    key = annotation if isinstance(annotation, str) else getattr(annotation, "__name__", "")
    if key not in _FIELD_KINDS:
        raise TypeError(f"{cls.__name__}.{name}: a field is a float, an int, a str or an element "
                        f"such as slider(...), not {annotation!r}")
    kind, types = _FIELD_KINDS[key]
    if default is _MISSING:
        default = kind.initial
    if isinstance(default, bool) or not isinstance(default, types):
        raise TypeError(f"{cls.__name__}.{name}: the default {default!r} is not a {key}")
    return kind(name, default)


def app(cls=None, *, title=None):
    """Makes a plain class an app: `@app` or `@app(title="...")`. Each
    annotated field is an element (`float` or `int` a number, `str` a text, a
    default made by `slider(...)` or an element class that element), in their
    order, followed by the actions and other elements of the class body; the
    package's docstring has an example."""
    if cls is None:
        return lambda c: app(c, title=title)
    namespace = {"__module__": cls.__module__, "__qualname__": cls.__qualname__,
                 "__doc__": cls.__doc__}
    annotations = vars(cls).get("__annotations__", {})
    for name, annotation in annotations.items():
        if name.startswith("_") or "ClassVar" in str(annotation):
            continue
        namespace[name] = _field(cls, name, annotation, vars(cls).get(name, _MISSING))
    for name, value in vars(cls).items():
        if isinstance(value, Element) and name not in namespace:
            namespace[name] = value
    if title is not None:
        namespace["title"] = title
    own_init = vars(cls).get("__init__")
    if own_init is not None:
        def __init__(self, *args, **kwargs):
            App.__init__(self)
            own_init(self, *args, **kwargs)

        namespace["__init__"] = __init__
    # The class keeps its own methods and attributes before those of App.
    return type(cls.__name__, (cls, App), namespace)

"""python -m quorvel read MODULE CLASS | run --graphql-url URL --graphql-ws-url URL MODULE CLASS SESSION"""

import argparse
import inspect
import json
import os
import sys
import traceback
import types

from ._elements import App


def load_module(path):
    """Runs the module file as a fresh module. Its source is compiled here:
    the import system would trust cached bytecode whose recorded mtime (whole
    seconds) and size match, and so serve a stale module after two saves of
    the same size within a second."""
    name = os.path.splitext(os.path.basename(path))[0] or "app"
    with open(path, "rb") as f:
        source = f.read()
    module = types.ModuleType(name)
    module.__file__ = os.path.abspath(path)
    sys.modules[name] = module
    # Modules beside the app can be imported by it.
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    exec(compile(source, path, "exec", dont_inherit=True), vars(module))
    return module


def apps_of(module):
    """The names of the module's app classes, each class once: under its own
    name where the module binds it so, else under the first name bound to it
    (a class is often bound to `appdef` as well)."""
    names = {}
    for name, value in vars(module).items():
        if inspect.isclass(value) and issubclass(value, App) and value is not App:
            if id(value) not in names or name == value.__name__:
                names[id(value)] = name
    return list(names.values())


def load_app(path, class_name):
    """The app class, or the error document of why it could not be loaded."""
    try:
        module = load_module(path)
    except SyntaxError as e:
        return None, {
            "appsyntax": {
                "msg": e.msg or "",
                "context": e.text or "",
                "pos": {"line": e.lineno or 0, "offset": e.offset or 0},
            }
        }
    except ModuleNotFoundError as e:
        return None, {"modulenotfound": {"module": e.name or ""}}
    except Exception as e:  # any other failure of the app's code
        return None, {"unknown": {"typename": type(e).__name__, "traceback": traceback.format_exc()}}
    cls = getattr(module, class_name, None)
    if not (inspect.isclass(cls) and issubclass(cls, App)):
        return None, {"appnotfound": {"app": class_name, "found_apps": apps_of(module)}}
    return cls, None


def definition_channel():
    """Standard output, kept for the definition alone: from here on whatever
    the app prints, through sys.stdout or on descriptor 1 (C code, child
    processes), goes to standard error."""
    sys.stdout.flush()
    channel = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return channel


def read(args):
    channel = definition_channel()
    cls, error = load_app(args.module, args.cls)
    if error is not None:
        document = {"error": error}
    else:
        try:
            document = {"app": cls.definition()}
        except Exception as e:
            document = {"error": {"unknown": {"typename": type(e).__name__,
                                              "traceback": traceback.format_exc()}}}
    sys.stderr.flush()
    channel.write(json.dumps(document))
    channel.write("\n")
    channel.close()
    return 0


def run(args):
    cls, error = load_app(args.module, args.cls)
    if error is not None:
        print("could not load the app: " + json.dumps(error), file=sys.stderr)
        return 1
    from ._runner import Runner

    return Runner(cls, args.graphql_url, args.graphql_ws_url, args.session).run()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorvel")
    sub = parser.add_subparsers(dest="verb", required=True)
    r = sub.add_parser("read", help="print the app definition as JSON")
    r.add_argument("module")
    r.add_argument("cls")
    u = sub.add_parser("run", help="run the app against a development API")
    u.add_argument("--graphql-url", required=True)
    u.add_argument("--graphql-ws-url", required=True)
    u.add_argument("module")
    u.add_argument("cls")
    u.add_argument("session")
    args = parser.parse_args(argv)
    return read(args) if args.verb == "read" else run(args)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        # Ctrl-C in the terminal reaches the app as well as the dev command,
        # which stops and reports on its own: end quietly.
        sys.exit(130)

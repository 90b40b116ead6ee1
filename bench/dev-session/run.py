"""Large sessions in `quorvel dev`: a chain of containers and one wide
container, a wide container renamed while the app runs, then 1,000 aliases
of the session on a session holding a 16 MiB value and on one of 99,999
elements, each against a peer build in the same run.

    python3 bench/dev-session/run.py build/quorvel [--peer OTHER/quorvel] [--runs 3] [--only TEXT]

For each shape it starts `quorvel dev` on a generated stand-in app and gives
the time until the app runs (reading the definition, creating the session
and the app's own first session query), the web page's session query (three
times; the first includes converting the session) and the tool's peak
memory. The rename case changes the container's name in the app file (every
element is removed and added again) and gives the time from the change until
the app runs again. The alias case gives the wall and CPU time of the query
and the peak. Prints min/median/max over the runs. An app that does not run within
60 s is given as such, after one run. With --only, just the cases whose
name holds TEXT.
"""

import json
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGE = open(os.path.join(ROOT, "tests/fixtures/graphql/webpage-operations.graphql")).read()
SHAPES = [("chain of 999 containers", 999, 1), ("one container of 99,999", 1, 99999),
          ("chain of 500", 500, 1), ("one container of 20,000", 1, 20000)]
RENAMES = [("rename a container of 20,000", 20000), ("rename a container of 99,999", 99999)]
LIMIT = 60


def app(depth, width, field="c"):
    return f"""import sys
sys.setrecursionlimit(100000)
import quorvel as qv
inner = qv.Container("C", **{{f"n{{i}}": qv.Number("N", default=1) for i in range({width})}})
for _ in range({depth} - 1):
    inner = qv.Container("C", c=inner)
class App(qv.App):
    title = "Big"
    {field} = inner
"""


class Dev:
    def __init__(self, binary, source):
        self.dir = tempfile.mkdtemp()
        with open(os.path.join(self.dir, "app.py"), "w") as f:
            f.write(source)
        os.symlink(os.path.join(ROOT, "python/quorvel"), os.path.join(self.dir, "quorvel"))
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        self.port = s.getsockname()[1]
        s.close()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [binary, "dev", "app.py:App", "--python", "/usr/bin/python3", "--port", str(self.port)],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def running(self):
        """Seconds until the app runs, or None past the limit."""
        while time.monotonic() < self.started + LIMIT:
            if select.select([self.proc.stdout], [], [], 1)[0]:
                if "is running on session 0" in self.proc.stdout.readline():
                    return time.monotonic() - self.started
        return None

    def rewrite(self, source):
        """Changes the app file in place; running() then waits for the reload."""
        with open(os.path.join(self.dir, "app.py"), "w") as f:
            f.write(source)
        self.started = time.monotonic()

    def post(self, body):
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/query", data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "Host": f"localhost:{self.port}"})
        t = time.monotonic()
        try:
            urllib.request.urlopen(req, timeout=LIMIT).read()
        except OSError:
            return None
        return time.monotonic() - t

    def cpu(self):
        fields = open(f"/proc/{self.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_mib(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmHWM"):
                return int(line.split()[1]) // 1024

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def shape(binary, depth, width):
    dev = Dev(binary, app(depth, width))
    try:
        start = dev.running()
        if start is None:
            return {"start": None, "first": None, "again": None, "peak": dev.peak_mib()}
        page = {"query": PAGE, "operationName": "GET_TOOL_SESSION", "variables": {"id": "0"}}
        queries = [dev.post(page) for _ in range(3)]
        return {"start": start, "first": queries[0], "again": queries[2], "peak": dev.peak_mib()}
    finally:
        dev.stop()


def rename(binary, width):
    dev = Dev(binary, app(1, width))
    try:
        if dev.running() is None:
            return {"reload": None, "peak": dev.peak_mib()}
        dev.rewrite(app(1, width, field="d"))
        return {"reload": dev.running(), "peak": dev.peak_mib()}
    finally:
        dev.stop()


def aliases(binary, wide=False):
    source = app(1, 99998) if wide else \
        'import quorvel as qv\nclass App(qv.App):\n    text = qv.Text("T", default="x")\n'
    dev = Dev(binary, source)
    try:
        dev.running()
        if not wide:
            dev.post({"query": 'mutation($v: String) { elementUpdate(toolSessionId: "0", clientId: "c", '
                               'element: {elementID: "0", textValue: $v}) { id } }',
                      "variables": {"v": "y" * (16 << 20)}})
        query = "{" + " ".join(f's{i}: toolSession(id: "0") {{ id }}' for i in range(1000)) + " }"
        cpu = dev.cpu()
        wall = dev.post({"query": query})
        return {"wall": wall, "cpu": dev.cpu() - cpu, "peak": dev.peak_mib()}
    finally:
        dev.stop()


def spread(values, unit):
    if any(v is None for v in values):
        return f"not within {LIMIT} s" if unit == "s" else "-"
    values = sorted(values)
    fmt = "{:.3f}" if unit == "s" else "{:.0f}"
    return "/".join(fmt.format(v) for v in (values[0], statistics.median(values), values[-1])) + " " + unit


def main():
    args = sys.argv[1:]
    binaries = [("this", os.path.abspath(args[0]))]
    if "--peer" in args:
        binaries.append(("peer", os.path.abspath(args[args.index("--peer") + 1])))
    runs = int(args[args.index("--runs") + 1]) if "--runs" in args else 3
    only = args[args.index("--only") + 1] if "--only" in args else ""
    with open("/proc/loadavg") as f:
        print("load average", " ".join(f.read().split()[:3]), "; min/median/max of", runs, "runs")
    for name, depth, width in SHAPES:
        if only not in name:
            continue
        for who, binary in binaries:
            got = []
            for _ in range(runs):
                got.append(shape(binary, depth, width))
                if got[-1]["start"] is None:
                    break  # once is enough to tell
            print(f"{name}, {who}: app runs after {spread([g['start'] for g in got], 's')}; "
                  f"page query {spread([g['first'] for g in got], 's')}, "
                  f"again {spread([g['again'] for g in got], 's')}; "
                  f"peak {spread([g['peak'] for g in got], 'MiB')}")
    for name, width in RENAMES:
        if only not in name:
            continue
        for who, binary in binaries:
            got = []
            for _ in range(runs):
                got.append(rename(binary, width))
                if got[-1]["reload"] is None:
                    break
            print(f"{name}, {who}: app runs again after {spread([g['reload'] for g in got], 's')}; "
                  f"peak {spread([g['peak'] for g in got], 'MiB')}")
    for who, binary in binaries if only in "1,000 aliases" else []:
        got = [aliases(binary) for _ in range(runs)]
        print(f"1,000 aliases on a 16 MiB value, {who}: {spread([g['wall'] for g in got], 's')} wall, "
              f"{spread([g['cpu'] for g in got], 's')} CPU; peak {spread([g['peak'] for g in got], 'MiB')}")
    for who, binary in binaries if only in "1,000 aliases on 99,999 elements" else []:
        got = [aliases(binary, wide=True) for _ in range(runs)]
        print(f"1,000 aliases on 99,999 elements, {who}: {spread([g['wall'] for g in got], 's')} wall, "
              f"{spread([g['cpu'] for g in got], 's')} CPU; peak {spread([g['peak'] for g in got], 'MiB')}")


if __name__ == "__main__":
    main()

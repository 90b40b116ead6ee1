"""Runs a program on a pseudo-terminal of its own and plays a dialogue.

Reads one JSON object from standard input: argv, env (merged over the
environment), cwd, steps (each {"expect": text} to wait for, or {"send":
text} to type, or {"signal": name}, or {"wait": path} to block until the
test writes to that named pipe) and timeout in seconds per expectation.
Writes one JSON object: status (exit status, or 128 + signal), signal (the
name of the signal that ended the program, or null), output (all bytes the
program drew, as text), and failed (the expectation that timed out).
"""
import json
import os
import pty
import select
import signal
import sys
import time

job = json.load(sys.stdin)
env = dict(os.environ)
env.update(job.get("env", {}))
timeout = job.get("timeout", 10)

pid, fd = pty.fork()
if pid == 0:
    if job.get("cwd"):
        os.chdir(job["cwd"])
    os.execvpe(job["argv"][0], job["argv"], env)

out = b""
seen = 0
failed = None


def read_some(wait):
    global out
    r, _, _ = select.select([fd], [], [], wait)
    if not r:
        return False
    try:
        data = os.read(fd, 65536)
    except OSError:
        return None
    if not data:
        return None
    out += data
    return True


for step in job.get("steps", []):
    if "expect" in step:
        want = step["expect"].encode()
        deadline = time.time() + timeout
        while True:
            at = out.find(want, seen)
            if at >= 0:
                seen = at + len(want)
                break
            left = deadline - time.time()
            if left <= 0 or read_some(left) is None:
                failed = step["expect"]
                break
        if failed is not None:
            break
    elif "send" in step:
        os.write(fd, step["send"].encode())
    elif "signal" in step:
        os.kill(pid, getattr(signal, step["signal"]))
    elif "wait" in step:
        # Until the test writes to the named pipe (it says when a peer of its
        # own has reached a point), within the timeout.
        signal.alarm(timeout)
        with open(step["wait"], "rb") as pipe:
            pipe.read(1)
        signal.alarm(0)

if failed is not None:
    os.kill(pid, signal.SIGKILL)
# The program's end closes the terminal: read to there.
deadline = time.time() + timeout
while time.time() < deadline and read_some(0.2) is not None:
    pass
if time.time() >= deadline:
    os.kill(pid, signal.SIGKILL)
_, status = os.waitpid(pid, 0)
code = 128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
killed_by = signal.Signals(os.WTERMSIG(status)).name if os.WIFSIGNALED(status) else None
json.dump({"status": code, "signal": killed_by, "output": out.decode("utf-8", "replace"), "failed": failed}, sys.stdout)

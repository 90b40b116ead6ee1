"""Runs a program on a pseudo-terminal of its own and answers one question.

Usage: pty_run.py WAIT_FOR KEYS PROGRAM [ARGS...]
Waits until the terminal shows the text WAIT_FOR, types KEYS (Python string
escapes allowed, such as \\r or \\x03), then reads the terminal until the
program ends. Writes everything the terminal showed to standard output and
ends with the program's exit status (128 + signal when it was killed).
"""
import os
import pty
import select
import sys
import time

wait_for = sys.argv[1].encode()
keys = sys.argv[2].encode().decode("unicode_escape").encode("latin-1")
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[3], sys.argv[3:])

seen = b""
typed = False
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.1)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    if not typed and wait_for in seen:
        typed = True
        os.write(fd, keys)
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(seen)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))

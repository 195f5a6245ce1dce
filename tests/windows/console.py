#!/usr/bin/env python3
"""console.py COMMAND...: runs COMMAND (a Windows console program under Wine) on a pseudo-terminal,
as a user at a console runs it. Waits for the passphrase prompt, types a passphrase without Enter,
then presses Ctrl+C. Fails when the prompt does not come, when the typed characters are echoed, or
when the program is still running a while after Ctrl+C."""
import os
import pty
import select
import sys
import termios
import time

SECRET = b"typed-secret"


def fail(why):
    print(f"FAIL: {why}", file=sys.stderr)
    sys.exit(1)


pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])

seen = b""


def read_until(done, seconds):
    """Reads the terminal until done(seen) or the time is up; False when the program has ended."""
    global seen
    end = time.monotonic() + seconds
    while not done(seen) and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            seen += data
    return True


read_until(lambda s: b"Passphrase:" in s, 60)
if b"Passphrase:" not in seen:
    fail(f"no passphrase prompt on the console: {seen!r}")
seen = b""
# Under Wine the pseudo-terminal still echoes for a moment after the prompt, until Wine's console
# has taken it over and set the terminal's own echo off (seen here with keys sent at once). That
# moment is Wine's, not the program's, which turns the echo off before it prompts: the keys wait
# for it, however long a busy machine makes it.
settled = time.monotonic() + 30
while termios.tcgetattr(fd)[3] & termios.ECHO and time.monotonic() < settled:
    read_until(lambda s: False, 0.1)
seen = b""
os.write(fd, SECRET)
read_until(lambda s: False, 2)
if SECRET[:4] in seen:
    fail(f"the passphrase is echoed: {seen!r}")
os.write(fd, b"\x03")
# The terminal reaches its end when the console lets go of it, which can be a moment before the
# process itself has ended: wait for the process, not for the terminal.
deadline = time.monotonic() + 30
ended = 0
while ended == 0 and time.monotonic() < deadline:
    if not read_until(lambda s: False, 0.2):
        time.sleep(0.05)
    ended, _ = os.waitpid(pid, os.WNOHANG)
if ended == 0:
    os.kill(pid, 9)
    fail("still running 30 s after Ctrl+C")
print("ok: prompt without echo, ended by Ctrl+C")

#!/usr/bin/env python3
"""quietvault-cli on a pseudo-terminal: Ctrl-C and Ctrl-\\ at the passphrase prompt give the
terminal its echo back, and an envelope sealed to the terminal ends with a line break."""
import os
import pty
import resource
import select
import signal
import sys
import tempfile
import termios
import time

cli = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp()
failures = []


def spawn(args):
    pid, master = pty.fork()
    if pid == 0:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # Ctrl-\ would dump core
        os.chdir(work)
        os.execv(cli, [cli] + args)
    return pid, master


def read_until(master, token, seconds=20):
    got = b""
    deadline = time.time() + seconds
    while token not in got and time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got


def echo_on(master):
    return bool(termios.tcgetattr(master)[3] & termios.ECHO)


with open(os.path.join(work, "in.txt"), "wb") as f:
    f.write(b"some data\n")
with open(os.path.join(work, "pass"), "wb") as f:
    f.write(b"correct horse\n")

for key, sig in ((b"\x03", signal.SIGINT), (b"\x1c", signal.SIGQUIT)):
    pid, master = spawn(["seal", "in.txt"])
    prompt = read_until(master, b"Passphrase: ")
    if b"Passphrase: " not in prompt:
        failures.append(f"no prompt before {sig.name}: {prompt!r}")
    elif echo_on(master):
        failures.append("echo still on at the prompt")
    os.write(master, key)
    _, status = os.waitpid(pid, 0)
    if not (os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig):
        failures.append(f"{sig.name} at the prompt: status {status}")
    if not echo_on(master):
        failures.append(f"{sig.name} at the prompt left the terminal without echo")
    os.close(master)

# Sealed to a terminal, the envelope ends with a line break so the prompt starts a line of its own.
pid, master = spawn(["seal", "--passphrase-file", "pass", "in.txt"])
out = read_until(master, b"SeeYouLater\r\n")
os.waitpid(pid, 0)
os.close(master)
if not out.endswith(b"Goodbye! SeeYouLater\r\n"):
    failures.append(f"sealed to a terminal, the envelope ends {out[-30:]!r}")

for name in os.listdir(work):
    os.unlink(os.path.join(work, name))
os.rmdir(work)
for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""quietvault-cli open -o OUT stopped by a signal in the middle of writing: SIGINT, SIGTERM,
SIGHUP and SIGKILL all leave OUT's folder as it was, with no partial result under any name;
also when OUT has a second name, and is rewritten in place."""
import os
import signal
import subprocess
import sys
import tempfile
import time

cli = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp()
failures = []
os.chdir(work)
with open("pass", "wb") as f:
    f.write(b"correct horse\n")
with open("plain", "wb") as f:
    f.write(os.urandom(48 * 1024 * 1024))  # long enough to be caught while writing
subprocess.run([cli, "seal", "--passphrase-file", "pass", "-o", "env", "plain"], check=True)
os.unlink("plain")
os.mkdir("dest")
with open("dest/out", "wb") as f:
    f.write(b"the old result")
dest = os.path.join(work, "dest")


def writing_into_dest(pid):
    """True once the process holds a file of dest open: its result in the making."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(dest + "/"):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


for linked in (False, True):
    if linked:
        os.link("dest/out", "dest/out2")
    expected = ["out", "out2"] if linked else ["out"]
    how = "hard-linked OUT, " if linked else ""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
        proc = subprocess.Popen([cli, "open", "--passphrase-file", "pass", "-o", "dest/out", "env"])
        deadline = time.time() + 60
        while not writing_into_dest(proc.pid) and proc.poll() is None and time.time() < deadline:
            time.sleep(0.001)
        # Stop it where it stands, make sure it is still writing, then signal it.
        os.kill(proc.pid, signal.SIGSTOP)
        if not writing_into_dest(proc.pid):
            failures.append(f"{how}{sig.name}: could not catch the program while it wrote")
            os.kill(proc.pid, signal.SIGCONT)
            proc.wait()
            continue
        os.kill(proc.pid, sig)
        os.kill(proc.pid, signal.SIGCONT)
        status = proc.wait()
        if status != -sig:
            failures.append(f"{how}{sig.name}: status {status}")
        names = sorted(os.listdir(dest))
        if names != expected:
            failures.append(f"{how}{sig.name}: the folder holds {names}")
        for name in expected:
            with open(os.path.join("dest", name), "rb") as f:
                if f.read() != b"the old result":
                    failures.append(f"{how}{sig.name}: {name} changed")
subprocess.run(["rm", "-rf", work], check=True)
for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)

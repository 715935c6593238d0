"""Running xbmtool as a user does, and the record of failed checks."""

import argparse
import os
import subprocess
import tempfile


# The command line, filled in by __main__ before a group runs.
ARGS = argparse.Namespace()
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def command(args, tool=None):
    return (ARGS.emulator or "").split() + [tool or ARGS.tool] + args


def run(args, cwd, stdin=None, env=None, tool=None, preexec=None, timeout=120):
    """Runs the tool; returns (exit status, stdout bytes, stderr text).
    stdin: bytes, or an open file to read from."""
    cmd = command(args, tool)
    full_env = dict(os.environ, **(env or {}))
    # Files, not pipes: processes that wine leaves running would hold a pipe
    # open, and reading it to its end would wait for them.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        if stdin is None or not isinstance(stdin, bytes):
            p = subprocess.run(cmd, cwd=cwd, stdin=stdin or subprocess.DEVNULL, stdout=out, stderr=err,
                               env=full_env, preexec_fn=preexec, timeout=timeout)
        else:
            p = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=out, stderr=err, env=full_env,
                               preexec_fn=preexec, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode("utf-8", "replace").replace("\r\n", "\n")


def text(out):
    return out.decode("utf-8", "replace").replace("\r\n", "\n")


def windows():
    return ARGS.tool.endswith(".exe")


def wine_temp_folders():
    """Where the tool makes temporary files under wine: the prefix's users."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    users = os.path.join(prefix, "drive_c", "users")
    return [users] if windows() and os.path.isdir(users) else []


def as_nobody():
    """preexec_fn that drops root to the unprivileged user nobody."""
    def drop():
        os.setgid(65534)
        os.setuid(65534)
    return drop


class Drain:
    """Reads a FIFO to its end on a thread, as a program behind it would."""

    def __init__(self, path):
        import threading
        self.data = None
        self.thread = threading.Thread(target=self._read, args=(path,), daemon=True)
        self.thread.start()

    def _read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def result(self):
        self.thread.join(30)
        return self.data


class Feed:
    """Writes bytes into a FIFO on a thread."""

    def __init__(self, path, data):
        import threading
        self.thread = threading.Thread(target=self._write, args=(path, data), daemon=True)
        self.thread.start()

    def _write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

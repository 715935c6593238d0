"""Injected faults (the LD_PRELOAD library beside the tool, faults.c) and
private file systems for the groups that need them."""

import contextlib
import ctypes
import os
import subprocess

from .runner import ARGS, windows


def fault_env(rule):
    """The environment that makes the tool meet rule (CALL:ACTION[:MATCH[:SKIP]],
    see faults.c); None where the library is not there (Win32)."""
    shim = os.path.join(os.path.dirname(ARGS.tool), "libxbmtool_faults.so")
    if windows() or not os.path.exists(shim):
        return None
    return {"LD_PRELOAD": shim, "XBMTOOL_FAULT": rule}


def skip(why):
    print("SKIP:", why)


@contextlib.contextmanager
def private_fs(where, options):
    """A tmpfs of its own at where (mount options such as "size=1m" or
    "nr_inodes=8"); None where mounting is not permitted."""
    os.mkdir(where)
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", where],
                       capture_output=True, text=True) if not windows() else None
    if p is None or p.returncode != 0:
        skip("cannot mount a private tmpfs (%s)" % (p.stderr.strip() if p else "Win32"))
        yield None
        return
    try:
        yield where
    finally:
        subprocess.run(["umount", "-l", where])


def remount(where, read_only):
    """Remounts the private tmpfs at where read-only or writable; False when
    the system refuses (EBUSY while a file there is open for writing)."""
    libc = ctypes.CDLL(None, use_errno=True)
    # MS_REMOUNT, and MS_RDONLY
    return libc.mount(b"tmpfs", where.encode(), b"tmpfs", 0x20 | (1 if read_only else 0), None) == 0


def run_tag(pid):
    """The tag the tool gives its folders for the process pid: its id and
    start time (field 22 of its stat line)."""
    with open("/proc/%d/stat" % pid) as f:
        line = f.read()
    return "%d.%s" % (pid, line[line.rindex(")") + 2:].split()[19])


def ended_pid():
    """The id of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid

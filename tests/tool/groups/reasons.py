"""The xbmtool_reasons test."""

import json
import os
import subprocess

from ..files import leftovers_below, read, write
from ..pictures import p4, random_picture, xbm_text
from ..runner import ARGS, check, run, text


def fail_io():
    return os.path.join(os.path.abspath(ARGS.build), "bin", "libxbmtool_fail_io.so")


def faulty(call, errno, part, beyond=None):
    """The environment that makes the OS fail calls on files whose path holds part."""
    env = {"LD_PRELOAD": fail_io(), "FAIL_IO_CALL": call, "FAIL_IO_ERRNO": str(errno), "FAIL_IO_PATH": part}
    if beyond is not None:
        env["FAIL_IO_FROM"] = str(beyond)
    return env


def small_tmpfs(d, name, size):
    """A tmpfs of size bytes at d/name, or None where mounting is not permitted."""
    path = os.path.join(d, name)
    os.mkdir(path)
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path], capture_output=True)
    return path if p.returncode == 0 else None


def group(d):
    """A failure below the module (the OS refusing the kernel's read or
    write) and a full temporary folder are reported with the OS's reason,
    naming the file or the folder that failed."""
    EIO, ENOSPC = 5, 28
    big = random_picture(1000, 600, 4)  # more than one 64 KiB read of the kernel either way
    write(os.path.join(d, "big.xbm"), xbm_text(big, "big"))
    write(os.path.join(d, "big.pbm"), p4(big))
    tmp = os.environ["TMPDIR"]
    # (fault, command, the message's tail on standard error)
    cases = [
        (faulty("write", EIO, ".xbmtool-"), ["encode", "big.pbm", "out.xbm"],
         "big.pbm: cannot write out.xbm: Input/output error (RC_WRITE_FAILED, -5)"),
        (faulty("write", ENOSPC, ".xbmtool-", beyond=1000), ["encode", "big.pbm", "out.xbm"],
         "big.pbm: cannot write out.xbm: No space left on device (RC_WRITE_FAILED, -5)"),
        (faulty("write", ENOSPC, tmp), ["encode", "big.pbm", "-"],
         "big.pbm: cannot write the output for standard output in TMPDIR (%s): "
         "No space left on device (RC_WRITE_FAILED, -5)" % tmp),
        (faulty("read", EIO, "big.xbm"), ["info", "big.xbm"],
         "big.xbm: Input/output error (RC_READ_FAILED, -7)"),
        (faulty("read", EIO, "big.xbm"), ["decode", "big.xbm", "out.pbm"],
         "big.xbm: Input/output error (RC_READ_FAILED, -7)"),
        # The header reads pass: the load fails part of the way.
        (faulty("read", EIO, "big.xbm", beyond=200000), ["decode", "big.xbm", "out.pbm"],
         "big.xbm: Input/output error (RC_READ_FAILED, -7) after "),
        (faulty("read", EIO, "big.xbm"), ["view", "big.xbm"], "big.xbm: Input/output error (RC_READ_FAILED, -7)"),
    ]
    for env, args, expected in cases:
        for n in ("out.xbm", "out.pbm"):
            write(os.path.join(d, n), b"old\n")
        rc, out, err = run(args, d, env=env)
        check(rc == 1 and expected in err and "disk full?" not in err,
              "%s with %s: exit %d %r" % (args, env["FAIL_IO_CALL"], rc, err))
        check(read(os.path.join(d, "out.xbm")) == b"old\n" and read(os.path.join(d, "out.pbm")) == b"old\n",
              "%s with a failing disk changed its target" % args)
        check(leftovers_below(d) == [], "%s with a failing disk left %s" % (args, leftovers_below(d)))
    rc, out, err = run(["info", "--json", "big.xbm"], d, env=faulty("read", EIO, "big.xbm"))
    report = json.loads(text(out))[0]
    check(rc == 1 and report["name"] == "RC_READ_FAILED" and report["message"] == "Input/output error",
          "info --json with a failing disk: %r" % report)
    # Without a fault the same runs succeed: the library itself changes nothing.
    rc, out, err = run(["encode", "big.pbm", "out.xbm"], d, env=faulty("write", EIO, "no such path"))
    check(rc == 0, "encode with the library loaded and no fault: %r" % err)

    # A temporary folder that really fills: the copy of standard input, and
    # an encode to standard output, name it.
    full = small_tmpfs(d, "full", 32 * 1024)
    if full is None:
        print("SKIP: a full TMPDIR: mounting a tmpfs is not permitted here")
        return
    try:
        env = {"TMPDIR": full}
        with open(os.path.join(d, "big.pbm"), "rb") as f:
            p = subprocess.run("cat big.pbm | %s encode - out.xbm" % " ".join([ARGS.tool]), shell=True, cwd=d,
                               env=dict(os.environ, **env), capture_output=True, timeout=60)
        err = p.stderr.decode()
        check(p.returncode == 1 and "-: cannot keep a copy of standard input in TMPDIR (%s): No space left on device"
              % full in err, "a pipe's copy in a full TMPDIR: %r" % err)
        rc, out, err = run(["encode", "big.pbm", "-"], d, env=env)
        check(rc == 1 and "cannot write the output for standard output in TMPDIR (%s): No space left on device"
              % full in err, "encode to standard output with a full TMPDIR: %r" % err)
        # Standard input from a file is read in place: a full TMPDIR does not matter.
        with open(os.path.join(d, "big.pbm"), "rb") as f:
            rc, out, err = run(["encode", "-", "out.xbm"], d, stdin=f, env=env)
        check(rc == 0, "encode < big.pbm with a full TMPDIR: %r" % err)
        check(os.listdir(full) == [], "a full TMPDIR kept %s" % os.listdir(full))
    finally:
        subprocess.run(["umount", full])

"""The xbmtool_interrupt test."""

import os
import subprocess

from ..files import leftovers, leftovers_below, read, write
from ..runner import check, command, run, windows, wine_temp_folders


def ended_by(rc, sig):
    """The one status an interrupt gives: death by the signal, or on Win32
    STATUS_CONTROL_C_EXIT (wine hands on its low byte)."""
    return rc in (0xC000013A, 0x3A) if windows() else rc == -sig


def group(d):
    """SIGINT, SIGTERM and SIGHUP (Ctrl-C on Win32) in the middle of a run
    leave the target as it was and no temporary folder anywhere, and end
    the process as the interrupt ends it."""
    import signal
    import time
    w, h = 8000, 8000
    write(os.path.join(d, "big.pbm"), b"P4\n%d %d\n" % (w, h) + os.urandom(w // 8 * h))
    rc, out, err = run(["encode", "big.pbm", "big.xbm"], d)
    check(rc == 0, "encode big: %s" % err)
    os.mkdir(os.path.join(d, "out"))
    os.mkdir(os.path.join(d, "batch"))
    write(os.path.join(d, "big2.xbm"), read(os.path.join(d, "big.xbm")))
    write(os.path.join(d, "single.xbm"), b"old\n")
    begun = lambda folder: lambda: leftovers(folder) != []
    cases = [(["encode", "big.pbm", "single.xbm"], begun(d), signal.SIGINT),
             (["decode", "-o", "out", "big.xbm"], begun(os.path.join(d, "out")), signal.SIGTERM),
             # A batch's run folder, with a folder in it for each worker.
             (["decode", "-j", "2", "-o", "batch", "big.xbm", "big2.xbm"], begun(os.path.join(d, "batch")),
              signal.SIGTERM),
             (["encode", "big.pbm", "-"], begun(os.environ.get("TMPDIR", d)), signal.SIGHUP)]
    hard = os.path.join(d, "hard.xbm")
    if windows():
        cases = [(a, f, signal.SIGINT) for a, f, _ in cases[:3]]  # wine turns SIGINT into Ctrl-C
    else:
        # A file with two names is rewritten in place: the signal comes once
        # the copy into it has begun (the old content is cut away), and the
        # copy still ends whole.
        write(hard, b"old\n")
        os.link(hard, os.path.join(d, "hard2.xbm"))
        cases.append((["encode", "big.pbm", "hard.xbm"], lambda: os.stat(hard).st_size != 4, signal.SIGINT))
    for args, started, sig in cases:
        for attempt in range(3):
            p = subprocess.Popen(command(args), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            seen = False
            deadline = time.time() + 60
            while p.poll() is None and time.time() < deadline:
                if started():
                    seen = True
                    break
                time.sleep(0.001)
            if seen:
                p.send_signal(sig)
            err = p.communicate(timeout=60)[1].decode("utf-8", "replace")
            if p.returncode == 0 and args[-1] != "-":
                # The run ended before the signal came: undo it and try again.
                write(os.path.join(d, "single.xbm"), b"old\n")
                if not windows():
                    write(hard, b"old\n")
                for n in os.listdir(os.path.join(d, "out")):
                    os.remove(os.path.join(d, "out", n))
                continue
            break
        check(seen and ended_by(p.returncode, sig), "%s: exit %d after %s (seen: %s) %r" % (args, p.returncode, sig, seen, err))
        check(leftovers_below(d, *wine_temp_folders()) == [], "%s after %s left %s" % (args, sig, leftovers_below(d)))
    check(read(os.path.join(d, "single.xbm")) == b"old\n", "an interrupted encode changed its target")
    check(os.listdir(os.path.join(d, "out")) == [], "an interrupted decode left %s" % os.listdir(os.path.join(d, "out")))
    made = [n for n in os.listdir(os.path.join(d, "batch")) if read(os.path.join(d, "batch", n))[:3] != b"P4\n"]
    check(made == [], "an interrupted batch left %s" % made)
    if not windows():
        whole = read(os.path.join(d, "big.xbm")).replace(b" big_", b" hard_")
        now = read(hard)
        check(now in (b"old\n", whole) and os.stat(hard).st_nlink == 2,
              "an interrupted rewrite left %d of %d bytes" % (len(now), len(whole)))

    waiting_on_a_pipe(d)


def waiting_on_a_pipe(d):
    """An interrupt while the tool waits for more of standard input (a pipe
    that holds part of a picture and stays open) takes its copy away too."""
    import signal
    import time
    temp = [os.environ.get("TMPDIR", d)] + wine_temp_folders()
    for args, first in ((["info", "-"], b"#define a_width 8\n"),
                        (["encode", "-", "piped.xbm"], b"P4\n800 800\n" + b"\x55" * 4000)):
        r, w = os.pipe()
        p = subprocess.Popen(command(args), cwd=d, stdin=r, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(r)
        os.write(w, first)
        deadline = time.time() + 60
        while leftovers_below(*temp) == [] and p.poll() is None and time.time() < deadline:
            time.sleep(0.001)
        seen = leftovers_below(*temp) != []
        p.send_signal(signal.SIGINT)
        err = p.communicate(timeout=60)[1].decode("utf-8", "replace")
        os.close(w)
        check(seen and ended_by(p.returncode, signal.SIGINT),
              "%s waiting on a pipe: exit %d (copy seen: %s) %r" % (args, p.returncode, seen, err))
        check(leftovers_below(d, *temp) == [], "%s waiting on a pipe left %s" % (args, leftovers_below(d, *temp)))
    check(not os.path.exists(os.path.join(d, "piped.xbm")), "an interrupted encode from a pipe made its target")

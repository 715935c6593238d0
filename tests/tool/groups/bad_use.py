"""The xbmtool_bad_use test."""

import os
import subprocess

from ..files import leftovers, write
from ..pictures import p4, random_picture, xbm_text
from ..runner import ARGS, check, run, text


def group(d):
    """Inputs that are no files, outputs that cannot be written, a full disk:
    a clear error, exit 1, nothing left under the target name."""
    good = random_picture(24, 30, 5)
    write(os.path.join(d, "ok.xbm"), xbm_text(good))
    write(os.path.join(d, "ok.pbm"), p4(good))
    os.mkdir(os.path.join(d, "dir.xbm"))
    for args in (["info", "dir.xbm"], ["decode", "dir.xbm", "out.pbm"], ["view", "dir.xbm"],
                 ["encode", "dir.xbm", "out.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 1 and "dir.xbm" in text(out) + err, "%s: exit %d %r" % (" ".join(args), rc, err))
    check(not os.path.exists(os.path.join(d, "out.pbm")) and not os.path.exists(os.path.join(d, "out.xbm")),
          "a refused input left an output")
    # A full disk behind standard output.
    for args in (["decode", "ok.xbm", "-"], ["encode", "ok.pbm", "-"]):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([ARGS.tool] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=full,
                               stderr=subprocess.PIPE)
        err = p.stderr.decode("utf-8", "replace")
        check(p.returncode == 1 and "cannot write" in err, "%s to a full disk: exit %d %r" % (args[0], p.returncode, err))
    # An output folder that may not be written (root may write anywhere).
    if os.geteuid() != 0:
        locked = os.path.join(d, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        rc, out, err = run(["decode", "ok.xbm", "locked/out.pbm"], d)
        check(rc == 1 and err.startswith("xbmtool: ok.xbm: "), "decode into a locked folder: exit %d %r" % (rc, err))
        check(os.listdir(locked) == [], "a locked folder got files")
        os.chmod(locked, 0o755)
    check(leftovers(d) == [], "left folders %s" % leftovers(d))

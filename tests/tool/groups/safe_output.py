"""The xbmtool_safe_output test."""

import os

from ..files import leftovers, read, write
from ..pictures import p4, random_picture, xbm_text, xbm_written
from ..runner import check, run


def group(d):
    """A failed decode or encode leaves the target as it was and no traces."""
    good = random_picture(16, 40, 2)
    write(os.path.join(d, "cut.xbm"), xbm_text(good)[:-30])        # fails after some rows
    write(os.path.join(d, "cut.pbm"), p4(good)[:-20])              # fails in the last rows
    for command, source, target in (("decode", "cut.xbm", "keep.pbm"), ("encode", "cut.pbm", "keep.xbm")):
        for existing in (b"precious\n", None):
            path = os.path.join(d, target)
            if os.path.exists(path):
                os.remove(path)
            if existing is not None:
                write(path, existing)
            rc, out, err = run([command, source, target], d)
            check(rc == 1, "%s %s over %s: exit %d" % (command, source, existing, rc))
            if existing is None:
                check(not os.path.exists(path), "%s %s left a partial %s" % (command, source, target))
            else:
                check(read(path) == existing, "%s %s changed the existing %s" % (command, source, target))
    # A success replaces an existing file whole.
    write(os.path.join(d, "ok.pbm"), p4(good))
    write(os.path.join(d, "keep.xbm"), b"old")
    rc, out, err = run(["encode", "ok.pbm", "keep.xbm"], d)
    check(rc == 0 and read(os.path.join(d, "keep.xbm")) == xbm_written(good, "keep"), "encode over a file")
    # Targets that cannot be written: a folder, a missing folder.
    os.mkdir(os.path.join(d, "folder.pbm"))
    # (A folder as OUT is a slip of the command line, found before any work.)
    for target, status, start in (("folder.pbm", 2, "xbmtool: OUT folder.pbm is a folder"),
                                  ("nowhere/x.pbm", 1, "xbmtool: cut.xbm: ")):
        rc, out, err = run(["decode", "cut.xbm", target], d)
        check(rc == status and err.startswith(start), "decode to %s: exit %d %r" % (target, rc, err))
    check(leftovers(d) == [], "left folders %s" % leftovers(d))

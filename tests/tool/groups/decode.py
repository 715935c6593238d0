"""The xbmtool_decode test."""

import os

from ..files import leftovers, read, write
from ..pictures import SIZES, random_picture, read_pbm, xbm_text
from ..runner import check, run, text


def group(d):
    """XBM in the layouts found in the wild to P4, to a file and to stdout."""
    for (w, h) in SIZES:
        for x10 in (False, True):
            pic = random_picture(w, h, w * 31 + h)
            write(os.path.join(d, "in.xbm"), xbm_text(pic, x10=x10))
            label = "decode %dx%d%s" % (w, h, " x10" if x10 else "")
            rc, out, err = run(["decode", "in.xbm", "out.pbm"], d)
            if check(rc == 0, "%s: exit %d %s" % (label, rc, err)):
                check(read_pbm(read(os.path.join(d, "out.pbm"))) == pic, label + ": pixels differ")
                check(text(out) == "in.xbm -> out.pbm: %d x %d\n" % (w, h), label + ": report " + text(out))
            rc, out, err = run(["decode", "in.xbm", "-"], d)
            check(rc == 0 and read_pbm(out) == pic, label + " to stdout: exit %d %s" % (rc, err))
    # Refusals: the file, the code's name and number, exit 1, no output.
    cases = [("notes.txt", b"just some words\n", "(RC_BAD_DATA, -37)"),
             ("drawing.dxf", b"  0\nSECTION\n  2\nHEADER\n", "(RC_NOT_XBM, -9)"),
             ("cut.xbm", xbm_text(random_picture(16, 8, 3))[:-40], "(RC_BAD_DATA, -37) after"),
             ("missing.xbm", None, "cannot open the file")]
    for name, data, expected in cases:
        if data is not None:
            write(os.path.join(d, name), data)
        rc, out, err = run(["decode", name, "refused.pbm"], d)
        check(rc == 1 and err.startswith("xbmtool: " + name + ": ") and expected in err,
              "decode %s: exit %d, %r" % (name, rc, err))
        check(not os.path.exists(os.path.join(d, "refused.pbm")), "decode %s left an output" % name)
    check(leftovers(d) == [], "decode left folders %s" % leftovers(d))

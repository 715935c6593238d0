"""The xbmtool_sizes test."""

import os

from ..files import read, write
from ..runner import check, run


def group(d):
    """Widths up to 2^31 - 1 that the info query accepts: a clear refusal or
    a picture, never an abort; rows go out with their pad bits cleared."""
    wide = b"#define w_width 2147483647\n#define w_height 1\nstatic char w_bits[] = {\n0x00 };\n"
    write(os.path.join(d, "wide.xbm"), wide)
    rc, out, err = run(["info", "wide.xbm"], d)
    check(rc == 0 and b"2147483647 x 1" in out, "info of the widest header: exit %d %r" % (rc, out))
    for args in (["decode", "wide.xbm", "wide.pbm"], ["decode", "wide.xbm", "-"], ["view", "wide.xbm"],
                 ["view", "--width", "1", "wide.xbm"], ["view", "--width", "100000", "wide.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 1 and err.startswith("xbmtool: wide.xbm: ") and "RC_" in err, "%s: exit %d %r" % (args, rc, err))
    pbms = [("p4.pbm", b"P4\n2147483647 1\n\xff"), ("p4tall.pbm", b"P4\n2147483647 2147483647\n"),
            ("p1.pbm", b"P1\n2147483647 1\n1 0 1\n")] + \
           [("p1_%d.pbm" % w, b"P1\n%d 1\n0 1 0\n" % w) for w in (2147483641, 2147483644, 2147483646)]
    for name, data in pbms:
        write(os.path.join(d, name), data)
        for target in ("wide.xbm", "-"):
            rc, out, err = run(["encode", name, target], d)
            check(rc == 1 and err.startswith("xbmtool: " + name + ": ") and "terminate" not in err, "encode %s: exit %d %r" % (name, rc, err))
    check(not os.path.exists(os.path.join(d, "wide.pbm")) and read(os.path.join(d, "wide.xbm")) == wide,
          "a refused size left an output")
    # Items with bits beyond the width: the PBM holds them cleared.
    write(os.path.join(d, "pad.xbm"), b"#define p_width 3\n#define p_height 2\nstatic char p_bits[] = {\n0xff, 0xfd };\n")
    rc, out, err = run(["decode", "pad.xbm", "-"], d)
    check(rc == 0 and out == b"P4\n3 2\n\xe0\xa0", "pad bits: exit %d %r" % (rc, out))

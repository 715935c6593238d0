"""The xbmtool_encode test."""

import os

from ..files import leftovers, read, write
from ..pictures import SIZES, p1, p4, random_picture, xbm_written
from ..runner import check, run


def group(d):
    """P1 and P4 to the text the module writes; --invert and --bottom-up."""
    for (w, h) in SIZES:
        pic = random_picture(w, h, w * 7 + h)
        for form, data in (("P4", p4(pic)), ("P1", p1(pic, comments=True))):
            label = "encode %s %dx%d" % (form, w, h)
            write(os.path.join(d, "in.pbm"), data)
            for opts, invert in (([], False), (["--invert"], True), (["--bottom-up"], False),
                                 (["--bottom-up", "--invert"], True)):
                rc, out, err = run(["encode"] + opts + ["in.pbm", "out.xbm"], d)
                if check(rc == 0, "%s %s: exit %d %s" % (label, opts, rc, err)):
                    check(read(os.path.join(d, "out.xbm")) == xbm_written(pic, "out", invert),
                          "%s %s: text differs" % (label, opts))
    pic = random_picture(12, 3, 5)
    # The identifier comes from the output's stem, blanks and dots made underscores.
    write(os.path.join(d, "in.pbm"), p4(pic))
    os.mkdir(os.path.join(d, "sub"))
    rc, out, err = run(["encode", "in.pbm", "sub/my pic.v2.xbm"], d)
    check(rc == 0 and read(os.path.join(d, "sub", "my pic.v2.xbm")) == xbm_written(pic, "my_pic_v2"),
          "identifier from a name with blanks and dots: exit %d %s" % (rc, err))
    # Standard input to standard output; the identifier names the input.
    rc, out, err = run(["encode", "-", "-"], d, stdin=p1(pic))
    check(rc == 0 and out == xbm_written(pic, "stdin"), "encode - -: exit %d %s" % (rc, err))
    rc, out, err = run(["encode", "in.pbm", "-"], d)
    check(rc == 0 and out == xbm_written(pic, "in"), "encode to -: exit %d %s" % (rc, err))
    # PBMs that cannot be encoded: a reason, exit 1, no output.
    bad = [("trunc.pbm", p4(pic)[:-2], "ends in row 2"),
           ("junk.pbm", b"P1\n3 1\n0 2 1\n", "junk"),
           ("empty.pbm", b"P4\n0 5\n", "no pixels"),
           ("gray.pgm", b"P5\n1 1\n255\n\0", "is a PGM picture; encode reads PBM or PNG")]
    for name, data, expected in bad:
        write(os.path.join(d, name), data)
        rc, out, err = run(["encode", name, "bad.xbm"], d)
        check(rc == 1 and err.startswith("xbmtool: " + name + ": ") and expected in err,
              "encode %s: exit %d %r" % (name, rc, err))
        check(not os.path.exists(os.path.join(d, "bad.xbm")), "encode %s left an output" % name)
    check(leftovers(d) == [] and leftovers(os.path.join(d, "sub")) == [], "encode left folders")

"""The xbmtool_roundtrip test."""

import os

from ..files import read, write
from ..pictures import SIZES, invert_picture, p4, random_picture, read_pbm
from ..runner import check, run


def group(d):
    """PBM -> XBM -> PBM gives the picture back, inverted twice gives it too;
    in batches, so that every picture goes through the same steps."""
    pictures = {}
    os.mkdir(os.path.join(d, "a"))
    for (w, h) in SIZES + [(1200, 3)]:
        name = "r%dx%d" % (w, h)
        pictures[name] = random_picture(w, h, w + 1000 * h)
        write(os.path.join(d, "a", name + ".pbm"), p4(pictures[name]))
    steps = [("encode", [], "a", "b"), ("decode", [], "b", "c"),
             ("encode", ["--invert", "--bottom-up"], "c", "d"), ("decode", [], "d", "e"),
             ("encode", ["--invert"], "e", "f"), ("decode", [], "f", "g")]
    for command, opts, source, target in steps:
        suffix = ".pbm" if command == "encode" else ".xbm"
        inputs = [os.path.join(source, n + suffix) for n in sorted(pictures)]
        rc, out, err = run([command] + opts + ["-o", target] + inputs, d)
        if not check(rc == 0, "round trip %s %s: exit %d %s" % (command, opts, rc, err)):
            return
    for name, pic in sorted(pictures.items()):
        check(read_pbm(read(os.path.join(d, "c", name + ".pbm"))) == pic, name + ": plain")
        check(read_pbm(read(os.path.join(d, "e", name + ".pbm"))) == invert_picture(pic), name + ": inverted")
        check(read_pbm(read(os.path.join(d, "g", name + ".pbm"))) == pic, name + ": inverted twice")

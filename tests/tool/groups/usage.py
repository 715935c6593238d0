"""The xbmtool_usage test."""

import os

from ..files import write
from ..pictures import random_picture, xbm_text
from ..runner import check, run, text


def group(d):
    """Usage errors exit 2 with the usage line; --help documents every command."""
    write(os.path.join(d, "a.xbm"), xbm_text(random_picture(8, 1, 1)))
    cases = [[], ["paint"], ["decode"], ["decode", "a.xbm"], ["decode", "a.xbm", "b", "c"],
             ["decode", "-j", "0", "a.xbm", "b.pbm"], ["decode", "-j"], ["decode", "--invert", "a.xbm", "b.pbm"],
             ["encode", "-o"], ["encode", "-o", "x"], ["view"], ["view", "--width", "wide", "a.xbm"],
             ["info"], ["info", "--color", "a.xbm"], ["decode", "-o", "d", "-", "-"]]
    for args in cases:
        rc, out, err = run(args, d)
        check(rc == 2 and "usage: xbmtool" in err and out == b"", "%s: exit %d %r" % (args, rc, err))
    rc, out, err = run(["--help"], d)
    help_text = text(out)
    check(rc == 0 and all("xbmtool %s " % c in help_text for c in ("info", "decode", "encode", "view")),
          "--help: exit %d" % rc)
    check(all(o in help_text for o in ("--invert", "--bottom-up", "-j N", "-o DIR", "--module", "--json", "--width")),
          "--help misses an option")
    for command in ("decode", "encode", "view", "info"):
        rc, out, err = run([command, "--module", "no-such-module.so", "a.xbm", "b.out"], d)
        check(rc == 3 and "cannot load the module no-such-module.so" in err, "%s --module missing: exit %d %r" % (command, rc, err))

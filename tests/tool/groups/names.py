"""The xbmtool_names test."""

import os

from ..files import read, write
from ..pictures import random_picture, read_pbm, xbm_text
from ..runner import check, run, text, windows


def group(d):
    """Names as people have them: outside any ANSI code page, paths longer
    than 260 characters, and on Win32 wildcards that the program expands."""
    import json
    pic = random_picture(12, 5, 9)
    cjk = "\u65e5\u672c \u00e9t\u00e9"
    folder = os.path.join(d, cjk)
    os.mkdir(folder)
    write(os.path.join(folder, cjk + ".xbm"), xbm_text(pic))
    name = os.path.join(cjk, cjk + ".xbm")
    rc, out, err = run(["info", name], d)
    check(rc == 0 and text(out).startswith(name + ": 12 x 5"), "info of a CJK name: %r %r" % (out, err))
    rc, out, err = run(["info", "--json", name], d)
    check(rc == 0 and json.loads(text(out))[0]["file"] == name, "info --json of a CJK name: %r" % out)
    rc, out, err = run(["decode", name, os.path.join(cjk, "out.pbm")], d)
    check(rc == 0 and read_pbm(read(os.path.join(folder, "out.pbm"))) == pic, "decode of a CJK name: %r" % err)
    rc, out, err = run(["encode", os.path.join(cjk, "out.pbm"), os.path.join(cjk, cjk + "2.xbm")], d)
    # The module makes blanks, dots and every byte outside printable ASCII underscores.
    check(rc == 0 and read(os.path.join(folder, cjk + "2.xbm")).startswith(b"#define _________t__2_width 12 "),
          "encode to a CJK name: %r" % err)
    rc, out, err = run(["decode", "-o", os.path.join(cjk, "o"), name], d)
    check(rc == 0 and os.path.exists(os.path.join(folder, "o", cjk + ".pbm")), "decode -o of a CJK name: %r" % err)
    rc, out, err = run(["view", name], d)
    check(rc == 0 and text(out).count("\n") == 3, "view of a CJK name: %r" % err)
    rc, out, err = run(["info", os.path.join(cjk, "missing.xbm")], d)
    check(rc == 1 and err.startswith("xbmtool: " + os.path.join(cjk, "missing.xbm") + ": "), "a missing CJK name: %r" % err)
    # A path of more than 300 characters, every folder a short name.
    deep = d
    for i in range(8):
        deep = os.path.join(deep, "folder-%02d-%s" % (i, "n" * 30))
    os.makedirs(deep)
    write(os.path.join(deep, "p.xbm"), xbm_text(pic))
    long_in = os.path.join(deep, "p.xbm")
    check(len(long_in) > 300, "the path is only %d characters" % len(long_in))
    for args, made in ((["info", long_in], None), (["decode", long_in, os.path.join(deep, "p.pbm")], "p.pbm"),
                       (["encode", os.path.join(deep, "p.pbm"), os.path.join(deep, "q.xbm")], "q.xbm"),
                       (["decode", "-o", os.path.join(deep, "o"), long_in], os.path.join("o", "p.pbm"))):
        rc, out, err = run(args, d)
        check(rc == 0 and (made is None or os.path.exists(os.path.join(deep, made))),
              "%s on a long path: exit %d %r" % (args[0], rc, err))
    if not windows():
        return
    # The program expands wildcards, as the C runtime would; a pattern that matches nothing stays.
    os.mkdir(os.path.join(d, "w"))
    for n in ("b.xbm", "a.xbm", "c.txt"):
        write(os.path.join(d, "w", n), xbm_text(pic))
    rc, out, err = run(["info", "w\\*.xbm"], d)
    check(rc == 0 and text(out).replace("\\", "/") == "w/a.xbm: %s\nw/b.xbm: %s\n" % (
        text(out).split(": ", 1)[1].split("\n")[0], text(out).split(": ", 1)[1].split("\n")[0]),
        "info w\\*.xbm: %r" % out)
    rc, out, err = run(["decode", "-o", "wo", "w/?.xbm"], d)
    check(rc == 0 and sorted(os.listdir(os.path.join(d, "wo"))) == ["a.pbm", "b.pbm"], "decode -o w/?.xbm: %r" % err)
    rc, out, err = run(["info", "w\\*.png"], d)
    check(rc == 1 and "*.png" in err, "a pattern that matches nothing: %r" % err)

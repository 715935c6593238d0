"""The xbmtool_identifiers test."""

import os
import subprocess

from ..files import read, write
from ..pictures import p4, random_picture, xbm_written
from ..runner import check, run, windows


def compiles_with(path, ident, folder):
    """gcc's verdict on a C file that includes path and uses IDENT_bits,
    IDENT_width and IDENT_height: None when it compiles, else its words."""
    source = os.path.join(folder, "use.c")
    write(source, ('#include "%s"\nint main(void) { return (int)sizeof %s_bits + %s_width + %s_height; }\n'
                   % (os.path.abspath(path).replace("\\", "\\\\"), ident, ident, ident)).encode())
    p = subprocess.run(["gcc", "-fsyntax-only", "-Wall", "-Werror", "-x", "c", source],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return None if p.returncode == 0 else p.stdout.decode("utf-8", "replace")


def group(d):
    """The identifier is the output's stem, or --name's, or for standard
    output the input's, made a C identifier by the module: the file then
    compiles when included, and NAME_bits is there."""
    pic = random_picture(11, 3, 4)
    write(os.path.join(d, "in.pbm"), p4(pic))
    write(os.path.join(d, "my-in.pbm"), p4(pic))
    os.mkdir(os.path.join(d, "sub"))
    long_digits = "1" + "x" * 300
    # (arguments, the file the identifier is read from, "-" for standard output, the identifier)
    cases = [
        (["in.pbm", "y.xbm"], "y.xbm", "y"),
        (["in.pbm", "my-pic.xbm"], "my-pic.xbm", "my_pic"),
        (["in.pbm", "3d.xbm"], "3d.xbm", "_3d"),
        (["in.pbm", "a b.v2.xbm"], "a b.v2.xbm", "a_b_v2"),
        (["in.pbm", "UPPER.XBM"], "UPPER.XBM", "UPPER"),
        (["in.pbm", ".hidden.xbm"], ".hidden.xbm", "_hidden"),
        (["in.pbm", "noext"], "noext", "noext"),
        (["in.pbm", "\u65e5\u672c.xbm"], "\u65e5\u672c.xbm", "______"),
        (["in.pbm", os.path.join("sub", "deep.xbm")], os.path.join("sub", "deep.xbm"), "deep"),
        (["--name", "icon", "in.pbm", "n1.xbm"], "n1.xbm", "icon"),
        (["--name=9lives", "in.pbm", "n2.xbm"], "n2.xbm", "_9lives"),
        (["--name", "a/b\\c:d", "in.pbm", "n3.xbm"], "n3.xbm", "a_b_c_d"),
        (["--name", 'say "hi" *now*?', "in.pbm", "n4.xbm"], "n4.xbm", "say__hi___now__"),
        (["--name", "trailing. ", "in.pbm", "n5.xbm"], "n5.xbm", "trailing__"),
        (["--name", "..", "in.pbm", "n6.xbm"], "n6.xbm", "__"),
        (["--name", long_digits, "in.pbm", "n7.xbm"], "n7.xbm", "_" + long_digits[:220]),
        (["--name", "\u00e9" * 150, "in.pbm", "n8.xbm"], "n8.xbm", "_" * 221),
        # Win32 keeps NUL for a device in every folder: the module's file gets an underscore more there.
        (["--name", "nul", "in.pbm", "n9.xbm"], "n9.xbm", "nul_" if windows() else "nul"),
        (["--name", "nul.x", "in.pbm", "n10.xbm"], "n10.xbm", "nul_x"),
        (["in.pbm", "-"], "-", "in"),
        (["-", "-"], "-", "stdin"),
        (["--name", "pic", "-", "-"], "-", "pic"),
        (["-o", "o", "my-in.pbm"], os.path.join("o", "my-in.xbm"), "my_in"),
        (["--name", "only", "-o", "o2", "my-in.pbm"], os.path.join("o2", "my-in.xbm"), "only"),
    ]
    for args, made, ident in cases:
        rc, out, err = run(["encode"] + args, d, stdin=p4(pic) if "-" in args[-2:-1] else None)
        path = os.path.join(d, made)
        if made == "-":
            path = os.path.join(d, "stdout.xbm")
            write(path, out)
        if not check(rc == 0 and read(path) == xbm_written(pic, ident),
                     "encode %s: exit %d %r, wants %s: %r" % (args, rc, err, ident, read(path)[:60])):
            continue
        verdict = compiles_with(path, ident, d)
        check(verdict is None, "encode %s: the output does not compile as C: %s" % (args, verdict))
    # --name names one picture, and never nothing.
    for args in (["--name", "x", "-o", "o3", "in.pbm", "my-in.pbm"], ["--name", "", "in.pbm", "e.xbm"],
                 ["--name"], ["decode", "--name", "x", "a.xbm", "a.pbm"]):
        full = args if args[0] == "decode" else ["encode"] + args
        rc, out, err = run(full, d)
        check(rc == 2 and "usage:" in err and not os.path.exists(os.path.join(d, "e.xbm")),
              "%s: exit %d %r" % (full, rc, err))

"""The xbmtool_formats test."""

import os

from ..files import read, smiley, write
from ..pictures import p1, p4, random_picture
from ..runner import check, run

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# First bytes of pictures of other kinds, each with the kind it is named as.
OTHER_KINDS = [
    ("PNG", PNG_SIGNATURE + b"\0\0\0\rIHDR" + b"\0" * 17),
    ("PGM", b"P5\n1 1\n255\n\0"),
    ("PGM", b"P2 1 1 255 0\n"),
    ("PPM", b"P6\n1 1\n255\n\0\0\0"),
    ("PAM", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\0"),
    ("GIF", b"GIF89a\x01\0\x01\0\0\0\0;"),
    ("GIF", b"GIF87a\x01\0\x01\0\0\0\0;"),
    ("JPEG", b"\xff\xd8\xff\xe0\0\x10JFIF\0"),
    ("BMP", b"BM" + b"\0" * 12 + b"\x28\0\0\0" + b"\0" * 36),
    ("TIFF", b"II*\0\x08\0\0\0"),
    ("TIFF", b"MM\0*\0\0\0\x08"),
    ("XPM", b"/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000\", \"a\"};\n"),
]


def article(kind):
    return "an" if kind in ("XBM", "XPM") else "a"


def group(d):
    """The output's suffix picks the format (any case), a suffix of a format
    the command does not write is refused before any work; an input of
    another kind is named by its first bytes, whatever its name."""
    write(os.path.join(d, "a.xbm"), smiley())
    pic = random_picture(9, 4, 3)
    write(os.path.join(d, "a.pbm"), p4(pic))
    rc, pbm, err = run(["decode", "a.xbm", "-"], d)
    # (arguments, the written file's first bytes, or None for a refusal that names these words)
    outputs = [
        (["decode", "a.xbm", "o1.png"], PNG_SIGNATURE),
        (["decode", "a.xbm", "o2.PNG"], PNG_SIGNATURE),
        (["decode", "a.xbm", "o3.pbm"], b"P4"),
        (["decode", "a.xbm", "o4.PbM"], b"P4"),
        (["decode", "a.xbm", "o5.pnm"], b"P4"),
        (["decode", "a.xbm", "o6.out"], b"P4"),
        (["decode", "a.xbm", "o7"], b"P4"),
        (["decode", "--format=PNG", "a.xbm", "o8.dat"], PNG_SIGNATURE),
        (["decode", "--format", "Pbm", "a.xbm", "o9.png"], b"P4"),
        (["decode", "--format=png", "a.xbm", "o10.jpg"], PNG_SIGNATURE),
        (["encode", "a.pbm", "e1.xbm"], b"#define e1_width"),
        (["encode", "a.pbm", "e2.XBM"], b"#define e2_width"),
        (["encode", "a.pbm", "e3.h"], b"#define e3_width"),
        (["encode", "a.pbm", "e4"], b"#define e4_width"),
        (["decode", "a.xbm", "r1.jpg"], "r1.jpg names a JPEG picture; decode writes PBM or PNG"),
        (["decode", "a.xbm", "r2.JPEG"], "r2.JPEG names a JPEG picture; decode writes PBM or PNG"),
        (["decode", "a.xbm", "r3.xbm"], "r3.xbm names an XBM picture; decode writes PBM or PNG"),
        (["decode", "a.xbm", "r4.gif"], "r4.gif names a GIF picture"),
        (["decode", "a.xbm", "r5.pgm"], "r5.pgm names a PGM picture"),
        (["decode", "a.xbm", "r6.tiff"], "r6.tiff names a TIFF picture"),
        (["encode", "a.pbm", "r7.png"], "r7.png names a PNG picture; encode writes XBM"),
        (["encode", "a.pbm", "r8.pbm"], "r8.pbm names a PBM picture; encode writes XBM"),
        (["encode", "a.pbm", "r9.Bmp"], "r9.Bmp names a BMP picture; encode writes XBM"),
        (["decode", "--format", "xbm", "a.xbm", "r10.pbm"], "--format needs png or pbm"),
        (["decode", "--format=jpeg", "a.xbm", "r11.jpg"], "--format needs png or pbm"),
    ]
    for args, want in outputs:
        rc, out, err = run(args, d)
        made = read(os.path.join(d, args[-1]))
        if isinstance(want, bytes):
            check(rc == 0 and made.startswith(want), "%s: exit %d %r, wrote %r" % (args, rc, err, made[:20]))
        else:
            check(rc == 2 and want in err and "usage:" in err and not os.path.exists(os.path.join(d, args[-1])),
                  "%s: exit %d %r" % (args, rc, err))
    check(read(os.path.join(d, "o3.pbm")) == pbm, "the PBM that decode writes by its suffix differs")
    # Inputs named by their content: under a name of the wrong kind too.
    inputs = [(kind, "in%d.%s" % (i, kind.lower()), data) for i, (kind, data) in enumerate(OTHER_KINDS)]
    inputs.append(("PNG", "disguised.xbm", OTHER_KINDS[0][1]))
    for kind, name, data in inputs:
        write(os.path.join(d, name), data)
        for command in ("info", "decode"):
            args = [command, name] + (["x.pbm"] if command == "decode" else [])
            rc, out, err = run(args, d)
            want = "%s: is %s %s picture; %s reads XBM\n" % (name, article(kind), kind, command)
            check(rc == 1 and err.endswith(want) and out == b"", "%s: exit %d %r, wants %r" % (args, rc, err, want))
        if kind != "PNG":
            rc, out, err = run(["encode", name, "x.xbm"], d)
            want = "%s: is %s %s picture; encode reads PBM or PNG\n" % (name, article(kind), kind)
            check(rc == 1 and err.endswith(want), "encode %s: exit %d %r, wants %r" % (name, rc, err, want))
    # The other way round: XBM to encode; text that only begins like a signature is no picture.
    for name, data, command, want in (
            ("x.xbm", smiley(), "encode", "x.xbm: is an XBM picture; encode reads PBM or PNG\n"),
            ("spaced.xbm", b"\n  " + smiley(), "encode", "is an XBM picture; encode reads PBM or PNG\n"),
            ("bmw.txt", b"BMW and more text, long enough to hold a BMP header", "decode", "(RC_BAD_DATA, -37)\n"),
            ("p1.txt", b"P1ain text\n", "decode", "(RC_BAD_DATA, -37)\n"),
            ("p1.txt", b"P1ain text\n", "encode", "p1.txt: not a PBM file: no width in the header\n")):
        write(os.path.join(d, name), data)
        rc, out, err = run([command, name, "y." + ("xbm" if command == "encode" else "pbm")], d)
        check(rc == 1 and err.endswith(want),
              "%s %s: exit %d %r, wants %r" % (command, name, rc, err, want))
    # PBM in either form and PNG are what encode reads.
    write(os.path.join(d, "plain.pbm"), p1(pic))
    for name in ("plain.pbm", "a.pbm", "o1.png"):
        rc, out, err = run(["encode", name, "ok.xbm"], d)
        check(rc == 0, "encode %s: exit %d %r" % (name, rc, err))

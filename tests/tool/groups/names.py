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
    device_names(d, pic)
    if windows():
        drive_paths_about_the_limit(d, pic)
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


def device_names(d, pic):
    """On Win32 a name whose stem is a device's (NUL, CON, ...) names the
    device in every folder, whatever its suffix: such names are refused, as
    inputs and as outputs, before anything opens them (wine's trace of file
    calls never mentions them); the devices' own names keep their meaning.
    Elsewhere they are ordinary names."""
    from ..pictures import p4
    write(os.path.join(d, "s.xbm"), xbm_text(pic))
    write(os.path.join(d, "s.pbm"), p4(pic))
    os.makedirs(os.path.join(d, "sub"), exist_ok=True)
    names = ["nul.xbm", "NUL.pbm", "con.xbm", "Con .pbm", "nul.tar.gz", "conout$.xbm", os.path.join("sub", "nul.xbm")]
    if not windows():
        for name in names:
            rc, out, err = run(["decode", "--format", "pbm", "s.xbm", name], d)
            check(rc == 0 and read(os.path.join(d, name)).startswith(b"P4\n"), "decode to %r here: %r" % (name, err))
        return
    # (command, the refused name as the tool writes it, exit status)
    cases = []
    def suffixed(name, suffix):
        # An output named for what the command writes, so that the device's
        # name is what is refused, not the suffix.
        stem, old = os.path.splitext(name)
        return stem + suffix if old.lower() in (".xbm", ".pbm") else name
    for name in names:
        pbm_out, xbm_out = suffixed(name, ".pbm"), suffixed(name, ".xbm")
        cases += [(["info", name], name, 1), (["view", name], name, 1), (["decode", name, "o.pbm"], name, 2),
                  (["decode", "s.xbm", pbm_out], pbm_out, 2), (["encode", "s.pbm", xbm_out], xbm_out, 2)]
    cases.append((["decode", "-o", "out", "NUL"], os.path.join("out", "NUL.pbm").replace("/", "\\"), 2))
    for args, name, status in cases:
        rc, out, err = run(args, d, env={"WINEDEBUG": "trace+file"})
        said = [l for l in err.split("\n") if ":trace:" not in l and ":fixme:" not in l and ":err:" not in l]
        check(rc == status and any(("%s: names the device" % name) in l for l in said),
              "%s: exit %d %r" % (args, rc, said))
        opened = [l for l in err.split("\n") if ":trace:" in l and os.path.basename(name).lower() in l.lower()]
        check(opened == [], "%s: the name was looked at before the refusal: %r" % (args, opened[:3]))
    check(sorted(n for n in os.listdir(d) if n.lower().startswith(("nul", "con", "o.pbm"))) == [] and
          os.listdir(os.path.join(d, "sub")) == [] and not os.path.exists(os.path.join(d, "out")),
          "a refused name left files: %s" % os.listdir(d))
    # The devices' own names: written as a shell redirect writes them (CON
    # too, which wine cannot write without a console).
    for args in (["decode", "s.xbm", "NUL"], ["encode", "s.pbm", "nul"]):
        rc, out, err = run(args, d)
        check(rc == 0, "%s: exit %d %r" % (args, rc, err))


def drive_paths_about_the_limit(d, pic):
    """Absolute paths with a drive letter of 255 to 265 characters, around
    the old limit of 260 and the kernel's switch to the extended-length
    form: every command reads and writes them whole, to the last character."""
    from ..pictures import read_pbm
    top = os.path.join(d, "drive")
    folder = os.path.join(top, "f" * 100, "g" * 100)
    os.makedirs(folder)
    windows_folder = "Z:" + folder.replace("/", "\\") + "\\"
    for total in range(255, 266):
        stem = "n" * (total - len(windows_folder) - len(".xbm"))
        xbm = windows_folder + stem + ".xbm"
        pbm = windows_folder + stem + ".pbm"
        check(len(xbm) == total, "the path has %d characters, not %d" % (len(xbm), total))
        write(os.path.join(folder, stem + ".xbm"), xbm_text(pic))
        for args in (["info", xbm], ["view", xbm], ["decode", xbm, pbm], ["encode", pbm, xbm]):
            rc, out, err = run(args, d)
            check(rc == 0 and err == "", "%s of a %d-character path: exit %d %r" % (args[0], total, rc, err[-80:]))
        check(read_pbm(read(os.path.join(folder, stem + ".pbm"))) == pic, "decode to a %d-character path" % total)
        check(sorted(os.listdir(folder)) == sorted([stem + ".xbm", stem + ".pbm"]),
              "%d characters: %s" % (total, os.listdir(folder)))
        for n in os.listdir(folder):
            os.remove(os.path.join(folder, n))

"""The xbmtool_cli test."""

import os

from ..files import smiley, write
from ..pictures import p4, random_picture, xbm_text
from ..runner import as_nobody, check, run, text, windows


def group(d):
    """Each command's own help, --version, --name=VALUE, --module before or
    after the command; info's facts in text and in valid JSON; reasons that
    name the file and say what the OS said."""
    import json
    write(os.path.join(d, "a.xbm"), smiley())
    helps = {"info": "--json", "decode": "-o DIR", "encode": "--bottom-up", "view": "--width N"}
    for command_name, option in helps.items():
        rc, out, err = run([command_name, "--help"], d)
        others = [c for c in helps if c != command_name]
        check(rc == 0 and ("$ xbmtool " + command_name) in text(out) and option in text(out) and
              not any("\n  %s  " % c in text(out) for c in others), "%s --help: %r" % (command_name, text(out)[:300]))
    rc, out, err = run(["--version"], d)
    check(rc == 0 and text(out).startswith("xbmtool ") and text(out).count("\n") == 1, "--version: %r" % out)
    for args in (["--module", "no-such.so", "info", "a.xbm"], ["info", "--module=no-such.so", "a.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 3 and "no-such.so" in err, "%s: exit %d %r" % (args, rc, err))
    for args in (["info", "--json=yes", "a.xbm"], ["view", "--width=", "a.xbm"], ["--colour", "info", "a.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 2 and "usage:" in err, "%s: exit %d %r" % (args, rc, err))
    # What info tells, the hot spot and X10 items included.
    hot = b"#define cur_width 8\n#define cur_height 2\n#define cur_x_hot 3\n#define cur_y_hot 1\n" \
          b"static short cur_bits[] = {\n0x00ff, 0x0000 };\n"
    write(os.path.join(d, "cur.xbm"), hot)
    rc, out, err = run(["info", "cur.xbm"], d)
    check(rc == 0 and text(out) == "cur.xbm: 8 x 2, 1 bit per pixel, 8 bytes; identifier cur, 16-bit items, "
          "file of %d bytes, hot spot 3,1\n" % len(hot), "info with a hot spot: %r" % out)
    names = ["cur.xbm", "a.xbm", "missing.xbm"]
    if not windows():
        odd = b"odd \"name\"\t\xff\xfe\xe2\x96.xbm"  # quotes, a tab, bytes that are not UTF-8
        with open(os.path.join(d.encode(), odd), "wb") as f:
            f.write(smiley())
        names.append(os.fsdecode(odd))
    rc, out, err = run(["info", "--json"] + names, d)
    try:
        doc = json.loads(out.decode("utf-8"))
    except ValueError as e:
        doc = None
        check(False, "info --json is not JSON (%s): %r" % (e, out))
    if doc is not None:
        check(rc == 1 and len(doc) == len(names) and doc[0]["hotSpot"] == {"x": 3, "y": 1} and
              doc[0]["itemBits"] == 16 and doc[0]["identifier"] == "cur" and doc[0]["fileSize"] == len(hot) and
              doc[1]["hotSpot"] is None and doc[1]["itemBits"] == 8 and doc[2]["ok"] is False and
              all(o["ok"] for o in doc[3:]), "info --json: %r" % doc)
    # Failures on standard error with the OS's reason; results alone on standard output.
    os.mkdir(os.path.join(d, "dir.xbm"))
    missing = "File not found" if windows() else "No such file or directory"  # wine's words on Win32
    cases = [("missing.xbm", "xbmtool: missing.xbm: cannot open the file: " + missing),
             ("dir.xbm", "xbmtool: dir.xbm: is a folder, not a file")]
    for name, expected in cases:
        for command_name in ("info", "view", "decode"):
            args = [command_name, name] + (["out.pbm"] if command_name == "decode" else [])
            rc, out, err = run(args, d)
            check(rc == 1 and err.strip() == expected and out == b"", "%s: exit %d %r %r" % (args, rc, err, out))
    if not windows():
        write(os.path.join(d, "shut.xbm"), smiley())
        os.chmod(os.path.join(d, "shut.xbm"), 0)
        preexec = None
        if os.geteuid() == 0:
            os.chmod(d, 0o777)
            preexec = as_nobody()
        rc, out, err = run(["info", "shut.xbm"], d, preexec=preexec)
        check(rc == 1 and err.strip() == "xbmtool: shut.xbm: cannot open the file: Permission denied", "mode 000: %r" % err)
    if not windows():
        import resource
        import signal

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        # Writes that fail part way (a full disk, a file size limit) name the output.
        big = random_picture(100, 100, 4)
        write(os.path.join(d, "big.pbm"), p4(big))
        write(os.path.join(d, "big.xbm"), xbm_text(big))
        for args, target in ((["encode", "big.pbm", "out.xbm"], "out.xbm"), (["decode", "big.xbm", "big-out.pbm"], "big-out.pbm")):
            rc, out, err = run(args, d, preexec=small_files)
            check(rc == 1 and err.startswith("xbmtool: " + args[1] + ": cannot write " + target + ": ") and
                  not os.path.exists(os.path.join(d, target)), "%s past a size limit: exit %d %r" % (args[0], rc, err))
        # The folder of -o that cannot be made: mkdir's own reason.
        os.mkdir(os.path.join(d, "ro"))
        os.chmod(os.path.join(d, "ro"), 0o555)
        rc, out, err = run(["decode", "-o", os.path.join("ro", "new"), "a.xbm"], d, preexec=preexec)
        check(rc == 1 and "cannot make the folder ro/new: Permission denied" in err, "-o in a locked folder: %r" % err)
        os.chmod(os.path.join(d, "ro"), 0o755)
    # A name longer than a folder entry may be: the output is named, not the input.
    rc, out, err = run(["decode", "a.xbm", "x" * 300 + ".pbm"], d)
    check(rc == 1 and err.startswith("xbmtool: a.xbm: cannot ") and ("x" * 300 + ".pbm: ") in err and err.count("\n") == 1,
          "a long output name: %r" % err)

#!/usr/bin/env python3
"""xbmtool run as a user runs it: one group of related checks per CTest test.

usage: tool_test.py --tool PATH [--emulator 'CMD ARG...'] [--examples DIR]
                    [--peers DIR] [--build DIR] GROUP

Pictures are (width, height, rows); each row holds (width + 7) // 8 bytes,
leftmost pixel in the most significant bit, 1 = black, bits beyond the width 0.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

ARGS = None
FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def command(args, tool=None):
    return (ARGS.emulator or "").split() + [tool or ARGS.tool] + args


def run(args, cwd, stdin=None, env=None, tool=None, preexec=None, timeout=120):
    """Runs the tool; returns (exit status, stdout bytes, stderr text).
    stdin: bytes, or an open file to read from."""
    cmd = command(args, tool)
    full_env = dict(os.environ, **(env or {}))
    # Files, not pipes: processes that wine leaves running would hold a pipe
    # open, and reading it to its end would wait for them.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        if stdin is None or not isinstance(stdin, bytes):
            p = subprocess.run(cmd, cwd=cwd, stdin=stdin or subprocess.DEVNULL, stdout=out, stderr=err,
                               env=full_env, preexec_fn=preexec, timeout=timeout)
        else:
            p = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=out, stderr=err, env=full_env,
                               preexec_fn=preexec, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read().decode("utf-8", "replace").replace("\r\n", "\n")


def text(out):
    return out.decode("utf-8", "replace").replace("\r\n", "\n")


# ---- pictures and their files ----

def row_bytes(w):
    return (w + 7) // 8


def pad_mask(w):
    return 0xFF if w % 8 == 0 else (0xFF << (8 - w % 8)) & 0xFF


def random_picture(w, h, seed):
    rng = random.Random(seed)
    rows = []
    for _ in range(h):
        r = bytearray(rng.getrandbits(8) for _ in range(row_bytes(w)))
        r[-1] &= pad_mask(w)
        rows.append(bytes(r))
    return (w, h, rows)


def invert_picture(pic):
    w, h, rows = pic
    out = []
    for r in rows:
        r = bytearray(b ^ 0xFF for b in r)
        r[-1] &= pad_mask(w)
        out.append(bytes(r))
    return (w, h, out)


def reverse8(b):
    return int("{:08b}".format(b)[::-1], 2)


def xbm_text(pic, name="pic", x10=False):
    """XBM as hand-written files have it: 12 (8-bit) or 8 (16-bit) items a line."""
    w, h, rows = pic
    items = []
    for r in rows:
        if not x10:
            items += [reverse8(b) for b in r]
        else:
            for j in range(0, len(r), 2):
                hi = reverse8(r[j + 1]) if j + 1 < len(r) else 0
                items.append(reverse8(r[j]) | hi << 8)
    fmt, per = ("0x%04x", 8) if x10 else ("0x%02x", 12)
    body = ",\n".join(", ".join(fmt % v for v in items[i:i + per]) for i in range(0, len(items), per))
    kind = "short" if x10 else "unsigned char"
    return ("#define %s_width %d\n#define %s_height %d\nstatic %s %s_bits[] = {\n   %s};\n"
            % (name, w, name, h, kind, name, body)).encode()


def xbm_written(pic, ident, invert=False):
    """The text the module writes: its header, then one line of items per row."""
    w, h, rows = pic
    out = "#define %s_width %d \n#define %s_height %d \nstatic unsigned char %s_bits[] = { " % (
        ident, w, ident, h, ident)
    for r in rows:
        out += "\n" + "".join(" 0x%02x ," % (reverse8(b) ^ (0xFF if invert else 0)) for b in r)
    return (out[:-1] + "}; \n").encode()


def p4(pic):
    w, h, rows = pic
    return b"P4\n%d %d\n" % (w, h) + b"".join(rows)


def p1(pic, comments=False):
    w, h, rows = pic
    lines = ["P1", "# plain PBM" if comments else "", "%d\t%d" % (w, h)]
    for r in rows:
        bits = "".join("1" if r[x // 8] & (0x80 >> (x % 8)) else "0" for x in range(w))
        # no blanks between pixels in even rows, blanks in odd ones: both are plain PBM
        lines.append(bits if len(lines) % 2 else " ".join(bits))
    return ("\n".join(l for l in lines if l) + "\n").encode()


def read_pbm(data):
    """P4 bytes as a picture with the pad bits cleared; None when not P4."""
    tokens = []
    if not data.startswith(b"P4"):
        return None
    pos = 2
    while len(tokens) < 2:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while data[pos:pos + 1].isdigit():
            pos += 1
        tokens.append(int(data[start:pos]))
    pos += 1
    w, h = tokens
    n = row_bytes(w)
    rows = []
    for y in range(h):
        r = bytearray(data[pos + y * n:pos + (y + 1) * n])
        if len(r) != n:
            return None
        r[-1] &= pad_mask(w)
        rows.append(bytes(r))
    return (w, h, rows)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    """The file's bytes; empty when it is missing."""
    if not os.path.isfile(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def leftovers(folder):
    """Temporary folders of safe outputs that were left behind."""
    return [n for n in os.listdir(folder) if n.startswith(".xbmtool-")]


def leftovers_below(*folders):
    """Temporary folders of the tool anywhere below the folders."""
    found = []
    for top in folders:
        for root, dirs, _ in os.walk(top):
            found += [os.path.join(root, n) for n in dirs if n.startswith(".xbmtool-")]
    return found


def windows():
    return ARGS.tool.endswith(".exe")


def wine_temp_folders():
    """Where the tool makes temporary files under wine: the prefix's users."""
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    users = os.path.join(prefix, "drive_c", "users")
    return [users] if windows() and os.path.isdir(users) else []


def smiley():
    with open(os.path.join(ARGS.examples, "smiley.xbm"), "rb") as f:
        return f.read()


def as_nobody():
    """preexec_fn that drops root to the unprivileged user nobody."""
    def drop():
        os.setgid(65534)
        os.setuid(65534)
    return drop


SIZES = [(1, 1), (7, 3), (8, 2), (17, 5), (33, 9), (300, 4)]


# ---- groups ----

def group_decode(d):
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
        check(rc == 1 and err.startswith(name + ": ") and expected in err,
              "decode %s: exit %d, %r" % (name, rc, err))
        check(not os.path.exists(os.path.join(d, "refused.pbm")), "decode %s left an output" % name)
    check(leftovers(d) == [], "decode left folders %s" % leftovers(d))


def group_encode(d):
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
                    check(read(os.path.join(d, "out.xbm")) == xbm_written(pic, "out_xbm", invert),
                          "%s %s: text differs" % (label, opts))
    pic = random_picture(12, 3, 5)
    # The identifier comes from the output's base name, blanks and dots made underscores.
    write(os.path.join(d, "in.pbm"), p4(pic))
    os.mkdir(os.path.join(d, "sub"))
    rc, out, err = run(["encode", "in.pbm", "sub/my pic.v2.xbm"], d)
    check(rc == 0 and read(os.path.join(d, "sub", "my pic.v2.xbm")) == xbm_written(pic, "my_pic_v2_xbm"),
          "identifier from a name with blanks and dots: exit %d %s" % (rc, err))
    # Standard input to standard output; the identifier names the input.
    rc, out, err = run(["encode", "-", "-"], d, stdin=p1(pic))
    check(rc == 0 and out == xbm_written(pic, "stdin_xbm"), "encode - -: exit %d %s" % (rc, err))
    rc, out, err = run(["encode", "in.pbm", "-"], d)
    check(rc == 0 and out == xbm_written(pic, "in_xbm"), "encode to -: exit %d %s" % (rc, err))
    # PBMs that cannot be encoded: a reason, exit 1, no output.
    bad = [("trunc.pbm", p4(pic)[:-2], "ends in row 2"),
           ("junk.pbm", b"P1\n3 1\n0 2 1\n", "junk"),
           ("empty.pbm", b"P4\n0 5\n", "no pixels"),
           ("gray.pgm", b"P5\n1 1\n255\n\0", "not a PBM file")]
    for name, data, expected in bad:
        write(os.path.join(d, name), data)
        rc, out, err = run(["encode", name, "bad.xbm"], d)
        check(rc == 1 and err.startswith(name + ": ") and expected in err,
              "encode %s: exit %d %r" % (name, rc, err))
        check(not os.path.exists(os.path.join(d, "bad.xbm")), "encode %s left an output" % name)
    check(leftovers(d) == [] and leftovers(os.path.join(d, "sub")) == [], "encode left folders")


def group_roundtrip(d):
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


def group_view(d):
    """Half blocks, two rows a line; scaled down to the width it is given."""
    def pic_of(lines):
        w = len(lines[0])
        rows = []
        for line in lines:
            r = bytearray(row_bytes(w))
            for x, c in enumerate(line):
                if c == "#":
                    r[x // 8] |= 0x80 >> (x % 8)
            rows.append(bytes(r))
        return (w, len(lines), rows)

    pic = pic_of(["#.#.", "##..", "...#"])
    write(os.path.join(d, "v.xbm"), xbm_text(pic))
    expected = "\u2588\u2584\u2580 \n   \u2580\n"
    rc, out, err = run(["view", "v.xbm"], d)
    check(rc == 0 and text(out) == expected, "view 4x3: %r %s" % (text(out), err))
    # Wider than the width: scaled to exactly that many columns, each cell's
    # four quadrants (here 1 x 2 pixels) drawn as the quadrant block of those
    # at least half black, unless every quadrant is a mixture (then a shade).
    wide = pic_of(["#..##...", "...##...", "..##..#.", "..##.#.#"])
    write(os.path.join(d, "w.xbm"), xbm_text(wide))
    for args, env in ((["--width", "4"], {}), (["--width=4"], {}), ([], {"COLUMNS": "4"})):
        rc, out, err = run(["view"] + args + ["w.xbm"], d, env=env)
        check(rc == 0 and text(out) == "\u2598\u259f\u259a\u2584\n", "view scaled %s %s: %r %s" % (args, env, text(out), err))
    rc, out, err = run(["view", "--width", "8", "w.xbm"], d)
    check(rc == 0 and text(out).count("\n") == 2 and len(text(out).split("\n")[0]) == 8,
          "view at full width: %r" % text(out))
    # Fine noise is a middle shade, not solid black.
    noise = pic_of(["#." * 8 if y % 2 else ".#" * 8 for y in range(8)])
    write(os.path.join(d, "noise.xbm"), xbm_text(noise))
    rc, out, err = run(["view", "--width", "4", "noise.xbm"], d)
    check(rc == 0 and text(out) == "\u2592" * 4 + "\n", "view of noise: %r" % text(out))
    # Runs of black: across bytes, ending inside a byte, from the left edge,
    # and filling rows that span many cells at a fraction of a pixel per column.
    runs = [(["#" * 1000] * 300, 7, "\u2588" * 7 + "\n" + "\u2580" * 7 + "\n"),
            (["#" * 10 + "." * 11] * 2 + ["." * 3 + "#" * 17 + "."] * 2, 7, "\u2580\u2588\u2588\u2599\u2584\u2584\u2596\n"),
            (["#" * (y * 7) + "." * (60 - y * 7) for y in range(8)], 9, "\u2588" * 3 + "\u2584" * 4 + "\u2596 \n")]
    for i, (lines, width, expected) in enumerate(runs):
        write(os.path.join(d, "run%d.xbm" % i), xbm_text(pic_of(lines)))
        rc, out, err = run(["view", "--width", str(width), "run%d.xbm" % i], d)
        check(rc == 0 and text(out) == expected, "view of runs %d: %r %s" % (i, text(out), err))
    # Exactly the width asked, at a fraction of a pixel per column.
    for name, width, lines in (("smiley.xbm", 15, 8), ("banner.xbm", 80, 7), ("banner.xbm", 33, 3)):
        rc, out, err = run(["view", "--width", str(width), os.path.join(ARGS.examples, name)], d)
        rows = text(out).split("\n")[:-1]
        check(rc == 0 and len(rows) == lines and all(len(r) == width for r in rows),
              "view %s at %d: %r" % (name, width, text(out)))
    # The samples fit 80 columns; their first line is their top rows.
    rc, out, err = run(["view", os.path.join(ARGS.examples, "smiley.xbm")], d, env={"COLUMNS": ""})
    lines = text(out).split("\n")
    check(rc == 0 and len(lines) == 9 and all(len(l) == 16 for l in lines[:8]), "view smiley: %r" % text(out))
    rc, out, err = run(["view", "v.xbm", "nothing.xbm"], d)
    check(rc == 1 and "nothing.xbm: cannot open the file" in err and "v.xbm:\n" in text(out),
          "view with a missing file: exit %d %r" % (rc, err))


def group_batch(d):
    """-o DIR with many inputs on several threads: per-file results in order."""
    names = []
    for i in range(12):
        pic = random_picture(9 + i, 5 + i, i)
        names.append("p%02d.xbm" % i)
        write(os.path.join(d, names[-1]), xbm_text(pic, x10=i % 2 == 1))
    write(os.path.join(d, "bad.xbm"), b"#define x 1\n")
    inputs = names[:5] + ["bad.xbm"] + names[5:]
    for threads in ("1", "8"):
        out_dir = "out" + threads
        rc, out, err = run(["decode", "-j", threads, "-o", out_dir] + inputs, d)
        check(rc == 1, "batch -j %s: exit %d, want 1 for one failure" % (threads, rc))
        expected = "".join("%s -> %s: %d x %d\n" % (n, os.path.join(out_dir, n[:-4] + ".pbm"), 9 + i, 5 + i)
                           for i, n in enumerate(names))
        check(text(out).replace("\\", "/") == expected, "batch -j %s reports: %r" % (threads, text(out)))
        check(err.startswith("bad.xbm: ") and err.count("\n") == 1, "batch -j %s failure: %r" % (threads, err))
        for i, n in enumerate(names):
            got = read_pbm(read(os.path.join(d, out_dir, n[:-4] + ".pbm")))
            check(got == random_picture(9 + i, 5 + i, i), "batch -j %s: %s differs" % (threads, n))
        check(sorted(os.listdir(os.path.join(d, out_dir))) == sorted(n[:-4] + ".pbm" for n in names),
              "batch -j %s: files %s" % (threads, os.listdir(os.path.join(d, out_dir))))
    # Encode in batch, back to XBM under each input's name.
    pbms = sorted(os.listdir(os.path.join(d, "out8")))
    rc, out, err = run(["encode", "-j", "4", "-o", "xbm"] + [os.path.join("out8", p) for p in pbms], d)
    check(rc == 0, "batch encode: exit %d %s" % (rc, err))
    for p in pbms:
        pic = read_pbm(read(os.path.join(d, "out8", p)))
        check(read(os.path.join(d, "xbm", p[:-4] + ".xbm")) == xbm_written(pic, p[:-4] + "_xbm"),
              "batch encode: %s differs" % p)
    # Two inputs for one output name are refused before any work.
    os.mkdir(os.path.join(d, "again"))
    shutil.copy(os.path.join(d, names[0]), os.path.join(d, "again", names[0]))
    rc, out, err = run(["decode", "-o", "dup", names[0], "again/" + names[0]], d)
    check(rc == 2 and "both" in err, "duplicate outputs: exit %d %r" % (rc, err))


def group_usage(d):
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


def group_safe_output(d):
    """A failed decode or encode leaves the target as it was and no traces."""
    good = random_picture(16, 40, 2)
    write(os.path.join(d, "cut.xbm"), xbm_text(good)[:-30])        # fails after some rows
    write(os.path.join(d, "cut.pbm"), p4(good)[:-20])              # fails in the last rows
    for command, source, target in (("decode", "cut.xbm", "keep.pbm"), ("encode", "cut.pbm", "keep.xbm")):
        for existing in (b"precious\n", None):
            path = os.path.join(d, target)
            if os.path.exists(path):
                os.remove(path)
            if existing is not None:
                write(path, existing)
            rc, out, err = run([command, source, target], d)
            check(rc == 1, "%s %s over %s: exit %d" % (command, source, existing, rc))
            if existing is None:
                check(not os.path.exists(path), "%s %s left a partial %s" % (command, source, target))
            else:
                check(read(path) == existing, "%s %s changed the existing %s" % (command, source, target))
    # A success replaces an existing file whole.
    write(os.path.join(d, "ok.pbm"), p4(good))
    write(os.path.join(d, "keep.xbm"), b"old")
    rc, out, err = run(["encode", "ok.pbm", "keep.xbm"], d)
    check(rc == 0 and read(os.path.join(d, "keep.xbm")) == xbm_written(good, "keep_xbm"), "encode over a file")
    # Targets that cannot be written: a folder, a missing folder.
    os.mkdir(os.path.join(d, "folder.pbm"))
    for target in ("folder.pbm", "nowhere/x.pbm"):
        rc, out, err = run(["decode", "cut.xbm", target], d)
        check(rc == 1 and err.startswith("cut.xbm: "), "decode to %s: exit %d %r" % (target, rc, err))
    check(leftovers(d) == [], "left folders %s" % leftovers(d))


class Drain:
    """Reads a FIFO to its end on a thread, as a program behind it would."""

    def __init__(self, path):
        import threading
        self.data = None
        self.thread = threading.Thread(target=self._read, args=(path,), daemon=True)
        self.thread.start()

    def _read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def result(self):
        self.thread.join(30)
        return self.data


class Feed:
    """Writes bytes into a FIFO on a thread."""

    def __init__(self, path, data):
        import threading
        self.thread = threading.Thread(target=self._write, args=(path, data), daemon=True)
        self.thread.start()

    def _write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)


def group_targets(d):
    """Each kind of target gets what a shell redirect, cp or mv gives it:
    special files written in place, links followed, properties kept, inputs
    never overwritten, clashes found as the file system sees names."""
    import stat
    write(os.path.join(d, "s.xbm"), smiley())
    rc, pbm, err = run(["decode", "s.xbm", "-"], d)
    check(rc == 0, "decode to stdout: %s" % err)
    write(os.path.join(d, "s.pbm"), pbm)
    rc, xbm, err = run(["encode", "s.pbm", "-"], d)
    xbm_of = lambda name: xbm.replace(b"s_xbm", name.replace(".", "_").encode())
    path = lambda n: os.path.join(d, n)

    def fresh(name, data=b"old\n", mode=None):
        if os.path.lexists(path(name)):
            os.remove(path(name))
        write(path(name), data)
        if mode is not None:
            os.chmod(path(name), mode)

    # Standard output named as a file: written in place, the report left out.
    # The link is the test's own, as /dev/stdout is on Linux: a tool that
    # replaced its target would replace only this link.
    names = ["-"]
    if not windows():
        os.symlink("/proc/self/fd/1", path("stdout-link"))
        names.append("stdout-link")
    for name in names:
        with tempfile.TemporaryFile(dir=d) as out:
            p = subprocess.run(command(["decode", "s.xbm", name]), cwd=d, stdout=out,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            out.seek(0)
            check(p.returncode == 0 and out.read() == pbm, "decode to %s: exit %d %r" % (name, p.returncode, p.stderr))
    if windows():
        # NUL is written in place and no file of that name appears.
        for args in (["decode", "s.xbm", "NUL"], ["encode", "s.pbm", "NUL"], ["decode", "s.xbm", "nul"]):
            rc, out, err = run(args, d)
            check(rc == 0 and not [n for n in os.listdir(d) if n.lower().startswith("nul")],
                  "%s: exit %d %r %s" % (args, rc, err, os.listdir(d)))
    else:
        # A FIFO gets the bytes; it stays a FIFO.
        os.mkfifo(path("pipe"))
        for args, expected in ((["decode", "s.xbm", "pipe"], pbm), (["encode", "s.pbm", "pipe"], xbm_of("pipe"))):
            drain = Drain(path("pipe"))
            rc, out, err = run(args, d, timeout=30)
            check(rc == 0 and drain.result() == expected and stat.S_ISFIFO(os.lstat(path("pipe")).st_mode),
                  "%s: exit %d %r" % (args, rc, err))
        # A private device (made for the test, never the system's own) stays a device.
        if os.geteuid() == 0:
            os.mknod(path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            for args in (["decode", "s.xbm", "null"], ["encode", "s.pbm", "null"]):
                rc, out, err = run(args, d)
                check(rc == 0 and stat.S_ISCHR(os.lstat(path("null")).st_mode), "%s: exit %d %r" % (args, rc, err))
        # Symbolic links are followed; the link stays, the file it names is replaced.
        os.mkdir(path("sub"))
        links = [("link.pbm", "real.pbm", "real.pbm"),           # to a file beside it
                 ("dangling.pbm", "new.pbm", "new.pbm"),         # to a file not there yet
                 ("sub/up.pbm", "../real2.pbm", "real2.pbm"),   # relative to its own folder
                 ("chain.pbm", "link.pbm", "real.pbm")]          # a link to a link
        for link, points_to, real in links:
            if real != "new.pbm":
                fresh(real)
            os.symlink(points_to, path(link))
            rc, out, err = run(["decode", "s.xbm", link], d)
            check(rc == 0 and os.path.islink(path(link)) and read(path(real)) == pbm,
                  "decode to the link %s -> %s: exit %d %r" % (link, points_to, rc, err))
        # Permission bits, owner and group are kept.
        for mode in (0o600, 0o640, 0o604):
            fresh("mode.pbm", mode=mode)
            if os.geteuid() == 0:
                os.chown(path("mode.pbm"), 65534, 65534)
            before = os.stat(path("mode.pbm"))
            rc, out, err = run(["decode", "s.xbm", "mode.pbm"], d)
            after = os.stat(path("mode.pbm"))
            check(rc == 0 and read(path("mode.pbm")) == pbm and stat.S_IMODE(after.st_mode) == mode and
                  (after.st_uid, after.st_gid) == (before.st_uid, before.st_gid),
                  "mode %o: exit %d, now %o %d:%d" % (mode, rc, stat.S_IMODE(after.st_mode), after.st_uid, after.st_gid))
        # A file the user may not write is refused with the OS's reason, as a redirect refuses it.
        fresh("locked.pbm", mode=0o444)
        preexec = None
        if os.geteuid() == 0:
            for folder in (d, path("tmp")):
                os.chmod(folder, 0o777)
            os.chmod(path("s.xbm"), 0o644)
            preexec = as_nobody()
        rc, out, err = run(["decode", "s.xbm", "locked.pbm"], d, preexec=preexec)
        check(rc == 1 and "locked.pbm: Permission denied" in err and read(path("locked.pbm")) == b"old\n",
              "a read-only target: exit %d %r" % (rc, err))
        # A file that may be written in a folder where nothing may be made: written in place.
        os.mkdir(path("shut"))
        fresh(os.path.join("shut", "open.pbm"), mode=0o666)
        os.chmod(path("shut"), 0o555)
        rc, out, err = run(["decode", "s.xbm", os.path.join("shut", "open.pbm")], d, preexec=preexec)
        check(rc == 0 and read(path(os.path.join("shut", "open.pbm"))) == pbm and os.listdir(path("shut")) == ["open.pbm"],
              "a writable file in a locked folder: exit %d %r" % (rc, err))
        os.chmod(path("shut"), 0o755)
        # Two outputs that the file system takes for one file (here through a
        # link; on a case-insensitive mount through their names): the second
        # is refused, naming both inputs, and the first is kept.
        os.mkdir(path("both"))
        os.symlink("x.pbm", path(os.path.join("both", "y.pbm")))
        for name in ("x", "y"):
            os.mkdir(path(name))
            write(path(os.path.join(name, name + ".xbm")), smiley() if name == "x" else xbm_text(random_picture(5, 5, 1)))
        rc, out, err = run(["decode", "-j", "1", "-o", "both", os.path.join("x", "x.xbm"), os.path.join("y", "y.xbm")], d)
        check(rc == 1 and "x/x.xbm and y/y.xbm" in err and read(path(os.path.join("both", "x.pbm"))) == pbm,
              "two outputs on one file: exit %d %r" % (rc, err))
        # A file with two names: both see the new content, the link is kept.
        fresh("one.pbm")
        os.link(path("one.pbm"), path("two.pbm"))
        for args, expected in ((["decode", "s.xbm", "one.pbm"], pbm), (["encode", "s.pbm", "two.pbm"], xbm_of("two.pbm"))):
            rc, out, err = run(args, d)
            st1, st2 = os.stat(path("one.pbm")), os.stat(path("two.pbm"))
            check(rc == 0 and st1.st_ino == st2.st_ino and st1.st_nlink == 2 and read(path("one.pbm")) == expected,
                  "%s over a hard link: exit %d %r" % (args, rc, err))
    # A file dated after 2038 is a regular file like any other: a failed run
    # leaves it as it was, a good one replaces it (a new file, not written in place).
    late = 2208988800  # 2040-01-01
    cut = random_picture(16, 40, 2)
    write(path("cut.xbm"), xbm_text(cut)[:-30])
    write(path("cut.pbm"), p4(cut)[:-20])
    for args, expected in ((["decode", "cut.xbm", "late.pbm"], None), (["encode", "cut.pbm", "late.xbm"], None),
                           (["decode", "s.xbm", "late.pbm"], pbm), (["encode", "s.pbm", "late.xbm"], xbm_of("late.xbm"))):
        fresh(args[2])
        os.utime(path(args[2]), (late, late))
        before = os.stat(path(args[2]))
        rc, out, err = run(args, d)
        after = os.stat(path(args[2]))
        if expected is None:
            check(rc == 1 and read(path(args[2])) == b"old\n" and after.st_mtime == late,
                  "%s over a file of 2040: exit %d %r" % (args, rc, err))
        else:
            check(rc == 0 and read(path(args[2])) == expected and after.st_ino != before.st_ino,
                  "%s over a file of 2040: exit %d %r, inode kept: %s" % (args, rc, err, after.st_ino == before.st_ino))
    # An output that is the same file as an input is refused before any work, naming both.
    write(path("same.xbm"), smiley())
    write(path("same-late.xbm"), smiley())
    os.utime(path("same-late.xbm"), (late, late))
    same = [["decode", "same.xbm", "same.xbm"], ["decode", "-o", ".", "s.xbm", "same.pbm"],
            ["decode", "same-late.xbm", "same-late.xbm"], ["encode", "same-late.xbm", "same-late.xbm"]]
    write(path("same.pbm"), smiley())  # XBM text under a .pbm name: its output is itself
    if windows():
        same.append(["decode", "same.xbm", "SAME.XBM"])
    else:
        os.symlink("same.xbm", path("same-link"))
        os.link(path("same.xbm"), path("same-hard"))
        same += [["decode", "same.xbm", "same-link"], ["decode", "same-link", "same-hard"],
                 ["encode", "same.xbm", "same-hard"]]
    for args in same:
        rc, out, err = run(args, d)
        check(rc == 2 and "same file" in err and "same" in err.split("same file")[1] and
              read(path("same.xbm")) == smiley() and read(path("same.pbm")) == smiley() and
              read(path("same-late.xbm")) == smiley(),
              "%s: exit %d %r" % (args, rc, err))
    # Names that differ only in case: one file on Win32, two on Linux.
    for folder in ("c1", "c2"):
        os.mkdir(path(folder))
    write(path(os.path.join("c1", "Pic.xbm")), smiley())
    write(path(os.path.join("c2", "pic.xbm")), smiley())
    rc, out, err = run(["decode", "-j", "1", "-o", "cc", os.path.join("c1", "Pic.xbm"), os.path.join("c2", "pic.xbm")], d)
    if windows():
        check(rc == 2 and "c1" in err and "c2" in err and not os.path.exists(path("cc")),
              "case-only clash: exit %d %r" % (rc, err))
    else:
        check(rc == 0 and sorted(os.listdir(path("cc"))) == ["Pic.pbm", "pic.pbm"], "case-different names: exit %d %r" % (rc, err))


def group_interrupt(d):
    """SIGINT, SIGTERM and SIGHUP (Ctrl-C on Win32) in the middle of a run
    leave the target as it was and no temporary folder anywhere."""
    import signal
    import time
    w, h = 8000, 8000
    write(os.path.join(d, "big.pbm"), b"P4\n%d %d\n" % (w, h) + os.urandom(w // 8 * h))
    rc, out, err = run(["encode", "big.pbm", "big.xbm"], d)
    check(rc == 0, "encode big: %s" % err)
    os.mkdir(os.path.join(d, "out"))
    write(os.path.join(d, "single.xbm"), b"old\n")
    begun = lambda folder: lambda: leftovers(folder) != []
    cases = [(["encode", "big.pbm", "single.xbm"], begun(d), signal.SIGINT),
             (["decode", "-o", "out", "big.xbm"], begun(os.path.join(d, "out")), signal.SIGTERM),
             (["encode", "big.pbm", "-"], begun(os.environ.get("TMPDIR", d)), signal.SIGHUP)]
    hard = os.path.join(d, "hard.xbm")
    if windows():
        cases = [(a, f, signal.SIGINT) for a, f, _ in cases[:2]]  # wine turns SIGINT into Ctrl-C
    else:
        # A file with two names is rewritten in place: the signal comes once
        # the copy into it has begun (the old content is cut away), and the
        # copy still ends whole.
        write(hard, b"old\n")
        os.link(hard, os.path.join(d, "hard2.xbm"))
        cases.append((["encode", "big.pbm", "hard.xbm"], lambda: os.stat(hard).st_size != 4, signal.SIGINT))
    for args, started, sig in cases:
        for attempt in range(3):
            p = subprocess.Popen(command(args), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            seen = False
            deadline = time.time() + 60
            while p.poll() is None and time.time() < deadline:
                if started():
                    seen = True
                    break
                time.sleep(0.001)
            if seen:
                p.send_signal(sig)
            err = p.communicate(timeout=60)[1].decode("utf-8", "replace")
            if p.returncode == 0 and args[-1] != "-":
                # The run ended before the signal came: undo it and try again.
                write(os.path.join(d, "single.xbm"), b"old\n")
                if not windows():
                    write(hard, b"old\n")
                for n in os.listdir(os.path.join(d, "out")):
                    os.remove(os.path.join(d, "out", n))
                continue
            break
        check(seen and p.returncode != 0, "%s: exit %d after %s (seen: %s) %r" % (args, p.returncode, sig, seen, err))
        check(leftovers_below(d, *wine_temp_folders()) == [], "%s after %s left %s" % (args, sig, leftovers_below(d)))
    check(read(os.path.join(d, "single.xbm")) == b"old\n", "an interrupted encode changed its target")
    check(os.listdir(os.path.join(d, "out")) == [], "an interrupted decode left %s" % os.listdir(os.path.join(d, "out")))
    if not windows():
        whole = read(os.path.join(d, "big.xbm")).replace(b"big_xbm", b"hard_xbm")
        now = read(hard)
        check(now in (b"old\n", whole) and os.stat(hard).st_nlink == 2,
              "an interrupted rewrite left %d of %d bytes" % (len(now), len(whole)))


def group_sizes(d):
    """Widths up to 2^31 - 1 that the info query accepts: a clear refusal or
    a picture, never an abort; rows go out with their pad bits cleared."""
    wide = b"#define w_width 2147483647\n#define w_height 1\nstatic char w_bits[] = {\n0x00 };\n"
    write(os.path.join(d, "wide.xbm"), wide)
    rc, out, err = run(["info", "wide.xbm"], d)
    check(rc == 0 and b"2147483647 x 1" in out, "info of the widest header: exit %d %r" % (rc, out))
    for args in (["decode", "wide.xbm", "wide.pbm"], ["decode", "wide.xbm", "-"], ["view", "wide.xbm"],
                 ["view", "--width", "1", "wide.xbm"], ["view", "--width", "100000", "wide.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 1 and err.startswith("wide.xbm: ") and "RC_" in err, "%s: exit %d %r" % (args, rc, err))
    pbms = [("p4.pbm", b"P4\n2147483647 1\n\xff"), ("p4tall.pbm", b"P4\n2147483647 2147483647\n"),
            ("p1.pbm", b"P1\n2147483647 1\n1 0 1\n")] + \
           [("p1_%d.pbm" % w, b"P1\n%d 1\n0 1 0\n" % w) for w in (2147483641, 2147483644, 2147483646)]
    for name, data in pbms:
        write(os.path.join(d, name), data)
        for target in ("wide.xbm", "-"):
            rc, out, err = run(["encode", name, target], d)
            check(rc == 1 and err.startswith(name + ": ") and "terminate" not in err, "encode %s: exit %d %r" % (name, rc, err))
    check(not os.path.exists(os.path.join(d, "wide.pbm")) and read(os.path.join(d, "wide.xbm")) == wide,
          "a refused size left an output")
    # Items with bits beyond the width: the PBM holds them cleared.
    write(os.path.join(d, "pad.xbm"), b"#define p_width 3\n#define p_height 2\nstatic char p_bits[] = {\n0xff, 0xfd };\n")
    rc, out, err = run(["decode", "pad.xbm", "-"], d)
    check(rc == 0 and out == b"P4\n3 2\n\xe0\xa0", "pad bits: exit %d %r" % (rc, out))


def group_inputs(d):
    """Standard input ("-") and inputs that can be read only once (pipes,
    FIFOs) are read like files by every command."""
    write(os.path.join(d, "s.xbm"), smiley())
    rc, pbm, err = run(["decode", "s.xbm", "-"], d)
    write(os.path.join(d, "s.pbm"), pbm)
    rc, view, err = run(["view", "s.xbm"], d)
    rc, bottom_up, err = run(["encode", "--bottom-up", "s.pbm", "-"], d)
    cases = [(["decode", "-", "-"], smiley(), pbm),
             (["view", "-"], smiley(), view),
             (["info", "-"], smiley(), b"-: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\n"),
             (["encode", "--bottom-up", "-", "-"], pbm, bottom_up.replace(b"s_xbm", b"stdin_xbm"))]
    for args, given, expected in cases:
        rc, out, err = run(args, d, stdin=given)
        check(rc == 0 and out.replace(b"\r\n", b"\n") == expected.replace(b"\r\n", b"\n"), "%s from standard input: exit %d %r" % (args, rc, err))
    rc, out, err = run(["decode", "-o", "o", "-", "s.xbm"], d, stdin=smiley())
    check(rc == 0 and read(os.path.join(d, "o", "stdin.pbm")) == pbm and read(os.path.join(d, "o", "s.pbm")) == pbm,
          "decode -o with standard input: exit %d %r" % (rc, err))
    if windows():
        return
    # A pipe behind /dev/stdin, and FIFOs, for every command; none hangs.
    p = subprocess.run("cat s.xbm | %s decode /dev/stdin -" % " ".join(command([])), shell=True, cwd=d,
                       capture_output=True, timeout=30)
    check(p.returncode == 0 and p.stdout == pbm, "decode /dev/stdin from a pipe: %r" % p.stderr)
    os.mkfifo(os.path.join(d, "fifo"))
    for args, given, expected in [(["decode", "fifo", "-"], smiley(), pbm), (["view", "fifo"], smiley(), view),
                                  (["encode", "--bottom-up", "fifo", "-"], pbm, bottom_up.replace(b"s_xbm", b"fifo_xbm")),
                                  (["encode", "-j", "2", "-o", "e", "fifo", "s.pbm"], pbm, b"")]:
        Feed(os.path.join(d, "fifo"), given)
        rc, out, err = run(args, d, timeout=30)
        check(rc == 0 and (out == expected or not expected), "%s from a FIFO: exit %d %r" % (args, rc, err))
    check(read(os.path.join(d, "e", "fifo.xbm")).startswith(b"#define fifo_xbm_width 16 "), "encode -o of a FIFO")


def group_jobs(d):
    """-j beyond what the system gives (threads, open files): every file is
    still done, and nothing aborts."""
    import resource
    os.mkdir(os.path.join(d, "in"))
    inputs = []
    for i in range(300):
        inputs.append(os.path.join("in", "f%03d.xbm" % i))
        write(os.path.join(d, inputs[-1]), smiley())

    def limit(kind, value):
        def apply():
            resource.setrlimit(kind, (value, value))
        return apply

    for label, preexec in (("address space of 384 MiB", limit(resource.RLIMIT_AS, 384 << 20)),
                           ("40 open files", limit(resource.RLIMIT_NOFILE, 40)),
                           ("no limit", None)):
        out_dir = "out-" + label.split()[0]
        if run(["--help"], d, preexec=preexec)[0] != 0:
            continue  # a sanitizer's shadow memory does not fit the limit: nothing to learn here
        rc, out, err = run(["decode", "-j", "1024", "-o", out_dir] + inputs, d, preexec=preexec)
        check(rc == 0 and len(os.listdir(os.path.join(d, out_dir))) == 300,
              "-j 1024 with %s: exit %d, %d outputs, %r" % (label, rc, len(os.listdir(os.path.join(d, out_dir))), err[-300:]))


def group_cli(d):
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
    cases = [("missing.xbm", "missing.xbm: cannot open the file: No such file or directory"),
             ("dir.xbm", "dir.xbm: is a folder, not a file")]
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
        check(rc == 1 and err.strip() == "shut.xbm: cannot open the file: Permission denied", "mode 000: %r" % err)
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
            check(rc == 1 and err.startswith(args[1] + ": cannot write " + target + ": ") and
                  not os.path.exists(os.path.join(d, target)), "%s past a size limit: exit %d %r" % (args[0], rc, err))
        # The folder of -o that cannot be made: mkdir's own reason.
        os.mkdir(os.path.join(d, "ro"))
        os.chmod(os.path.join(d, "ro"), 0o555)
        rc, out, err = run(["decode", "-o", os.path.join("ro", "new"), "a.xbm"], d, preexec=preexec)
        check(rc == 1 and "cannot make the folder ro/new: Permission denied" in err, "-o in a locked folder: %r" % err)
        os.chmod(os.path.join(d, "ro"), 0o755)
    # A name longer than a folder entry may be: the output is named, not the input.
    rc, out, err = run(["decode", "a.xbm", "x" * 300 + ".pbm"], d)
    check(rc == 1 and err.startswith("a.xbm: cannot ") and ("x" * 300 + ".pbm: ") in err and err.count("\n") == 1,
          "a long output name: %r" % err)


def group_progress(d):
    """The progress line on a terminal of 30 and 100 columns: drawn in place,
    never longer than the line, erased at the end; none when standard error
    is not a terminal. The line's delay is shortened from a second; the input
    a FIFO fed only once the line has been drawn three times."""
    import fcntl
    import pty
    import select
    import struct
    import termios
    import time
    delay = 0.05
    env = dict(os.environ, XBMTOOL_PROGRESS_DELAY_MS=str(int(delay * 1000)))
    write(os.path.join(d, "a.xbm"), smiley())
    os.mkfifo(os.path.join(d, "slow.xbm"))

    def drawings(shown):
        return [piece for piece in shown.decode().split("\r") if piece.strip()]

    for columns in (30, 100, None):
        master, slave = pty.openpty() if columns else (None, None)
        if columns:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        out_dir = "out%s" % columns
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            p = subprocess.Popen(command(["decode", "-j", "1", "-o", out_dir, "a.xbm", "slow.xbm"]), cwd=d,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=slave if columns else err, env=env)
            shown = b""
            fed = None
            if not columns:
                time.sleep(6 * delay)  # well past the delay: still no line
                fed = Feed(os.path.join(d, "slow.xbm"), smiley())
            give_up = time.monotonic() + 60
            while columns and time.monotonic() < give_up:
                if fed is None and len(drawings(shown)) >= 3:
                    fed = Feed(os.path.join(d, "slow.xbm"), smiley())
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    shown += chunk
                elif p.poll() is not None:
                    break
            if fed is None:  # never drawn: let the run end
                fed = Feed(os.path.join(d, "slow.xbm"), smiley())
            p.wait()
            if columns:
                os.close(slave)
                os.close(master)
                drawn = drawings(shown)
                check(p.returncode == 0 and len(drawn) >= 3 and all(len(x) <= columns - 1 for x in drawn) and
                      "\n" not in shown.decode() and shown.decode().endswith("\r"),
                      "progress at %d columns: %r" % (columns, shown[-400:]))
            else:
                err.seek(0)
                check(p.returncode == 0 and err.read() == b"", "a progress line without a terminal")


def group_names(d):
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
    check(rc == 0 and read(os.path.join(folder, cjk + "2.xbm")).startswith(b"#define _________t__2_xbm_width 12 "),
          "encode to a CJK name: %r" % err)
    rc, out, err = run(["decode", "-o", os.path.join(cjk, "o"), name], d)
    check(rc == 0 and os.path.exists(os.path.join(folder, "o", cjk + ".pbm")), "decode -o of a CJK name: %r" % err)
    rc, out, err = run(["view", name], d)
    check(rc == 0 and text(out).count("\n") == 3, "view of a CJK name: %r" % err)
    rc, out, err = run(["info", os.path.join(cjk, "missing.xbm")], d)
    check(rc == 1 and err.startswith(os.path.join(cjk, "missing.xbm") + ": "), "a missing CJK name: %r" % err)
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


def group_install(d):
    """cmake --install puts the tool, the module, the kernel and the header in place."""
    prefix = os.path.join(d, "prefix")
    p = subprocess.run(["cmake", "--install", ARGS.build, "--prefix", prefix], capture_output=True, text=True)
    if not check(p.returncode == 0, "install: %s" % p.stderr):
        return
    installed = []
    for root, _, files in os.walk(prefix):
        installed += [os.path.relpath(os.path.join(root, f), prefix).replace("\\", "/") for f in files]
    windows = ARGS.tool.endswith(".exe")
    wanted = ["xbmtool.exe", "xbmfilter.dll", "PXCORE32.dll"] if windows else ["xbmtool", "libxbmfilter.so", "libpxcore32.so"]
    for name in wanted + ["xbmfilter.h"]:
        check(any(f.split("/")[-1] == name for f in installed), "install lacks %s: %s" % (name, installed))
    if not windows:
        # The manual page and the completion, which completes commands and options.
        for name in ("share/man/man1/xbmtool.1", "share/bash-completion/completions/xbmtool"):
            check(name in installed, "install lacks %s" % name)
        script = os.path.join(prefix, "share/bash-completion/completions/xbmtool")
        probe = ('source %s; COMP_WORDS=(xbmtool en); COMP_CWORD=1; _xbmtool; echo "${COMPREPLY[*]}";'
                 'COMP_WORDS=(xbmtool encode --in); COMP_CWORD=2; _xbmtool; echo "${COMPREPLY[*]}"' % script)
        p = subprocess.run(["bash", "-c", probe], capture_output=True, text=True)
        check(p.stdout == "encode\n--invert\n", "completion: %r %r" % (p.stdout, p.stderr))
    tool = os.path.join(prefix, "bin", "xbmtool.exe" if windows else "xbmtool")
    rc, out, err = run(["info", os.path.join(ARGS.examples, "smiley.xbm")], d, tool=tool)
    check(rc == 0 and "16 x 16" in text(out), "installed tool: exit %d %s" % (rc, err))


# ---- PNG (fixtures made here: every colour type, depth, tRNS and Adam7) ----

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_chunk(kind, data):
    import struct
    import zlib
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_file(w, h, ctype, depth, pixels, plte=None, trns=None, interlace=False):
    """A PNG of pixels[y][x] (tuples of samples) as stored, filter type 0."""
    import struct
    import zlib

    def pack(samples):
        if depth >= 8:
            return b"".join(v.to_bytes(depth // 8, "big") for v in samples)
        out, acc, bits = bytearray(), 0, 0
        for v in samples:
            acc, bits = acc << depth | v, bits + depth
            if bits == 8:
                out.append(acc)
                acc, bits = 0, 0
        if bits:
            out.append(acc << (8 - bits))
        return bytes(out)

    raw = b""
    for x0, y0, dx, dy in ADAM7 if interlace else [(0, 0, 1, 1)]:
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if len(xs) and len(ys):
            raw += b"".join(b"\0" + pack([s for x in xs for s in pixels[y][x]]) for y in ys)
    out = PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, int(interlace)))
    if plte is not None:
        out += png_chunk(b"PLTE", b"".join(bytes(e) for e in plte))
    if trns is not None:
        if ctype == 3:
            out += png_chunk(b"tRNS", bytes(trns))
        else:
            out += png_chunk(b"tRNS", b"".join(v.to_bytes(2, "big") for v in trns))
    return out + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")


def png_black(ctype, depth, px, plte=None, trns=None):
    """The README's rule, in exact fractions: composited on white, Rec. 709
    luminance below one half is black; a two-entry palette maps darker to black."""
    from fractions import Fraction as F
    weights = (F(2126, 10000), F(7152, 10000), F(722, 10000))

    def luminance(rgb, alpha, top):
        return sum(w * (F(c, top) * F(alpha, top) + 1 - F(alpha, top)) for w, c in zip(weights, rgb))

    top = (1 << depth) - 1
    if ctype == 3:
        def entry(i):
            return luminance(plte[i], trns[i] if trns and i < len(trns) else 255, 255)
        i = px[0]
        if i >= len(plte):
            return True
        if len(plte) == 2 and entry(0) != entry(1):
            return entry(i) < entry(1 - i)
        return entry(i) < F(1, 2)
    if ctype == 0:
        return luminance(px * 3, 0 if trns and trns[0] == px[0] else top, top) < F(1, 2)
    if ctype == 4:
        return luminance((px[0],) * 3, px[1], top) < F(1, 2)
    if ctype == 2:
        return luminance(px, 0 if trns and tuple(trns) == tuple(px) else top, top) < F(1, 2)
    return luminance(px[:3], px[3], top) < F(1, 2)


def png_cases():
    """(name, w, h, ctype, depth, interlace, pixels, plte, trns) with random
    samples and the values on either side of one half."""
    rng = random.Random(7)
    cases = []

    def add(name, w, h, ctype, depth, interlace=False, plte=None, trns=None, values=None):
        top = (1 << depth) - 1
        n = CHANNELS[ctype]
        pick = values or (lambda: tuple(rng.randint(0, top) for _ in range(n)))
        pixels = [[pick() for _ in range(w)] for _ in range(h)]
        if ctype in (0, 2) and depth >= 8 and values is None:
            # Exact greys either side of half, and the transparent value.
            half = (top + 1) // 2
            pixels[0][:3] = [(half - 1,) * n, (half,) * n, tuple(trns or (0,) * n)]
        cases.append((name, w, h, ctype, depth, interlace, pixels, plte, trns))

    for depth in (1, 2, 4, 8, 16):
        add("grey%d" % depth, 13, 11, 0, depth)
        add("grey%d_trns" % depth, 13, 11, 0, depth, trns=((1 << depth) - 1 if depth == 1 else 1,))
    add("grey16_adam7", 13, 11, 0, 16, True, trns=(40000,))
    for depth in (8, 16):
        add("ga%d" % depth, 13, 11, 4, depth)
        add("rgb%d" % depth, 13, 11, 2, depth)
        add("rgb%d_trns" % depth, 13, 11, 2, depth, trns=(200, 10, 30) if depth == 8 else (51000, 2000, 9000))
        add("rgba%d" % depth, 13, 11, 6, depth)
    add("rgba8_adam7", 13, 11, 6, 8, True)
    grey_ramp = [(v, v, v) for v in range(0, 256, 51)]
    for depth in (1, 2, 4, 8):
        count = min(1 << depth, len(grey_ramp))
        entries = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)) for _ in range(count)]
        add("plte%d" % depth, 13, 11, 3, depth, plte=entries, trns=[rng.randint(0, 255) for _ in range(count - 1)])
        add("plte%d_adam7" % depth, 13, 11, 3, depth, True, plte=grey_ramp[:count])
    # Two entries map exactly, whatever their lightness; equal ones by the rule.
    two = lambda: (rng.randint(0, 1),)
    add("two_dark", 13, 11, 3, 1, plte=[(0, 0, 0), (90, 90, 90)], values=two)
    add("two_light", 13, 11, 3, 8, plte=[(250, 250, 250), (180, 180, 180)], values=two)
    add("two_same", 13, 11, 3, 2, plte=[(100, 100, 100), (100, 100, 100)], values=two)
    add("two_clear_black", 13, 11, 3, 1, plte=[(0, 0, 0), (128, 128, 128)], trns=[0], values=two)
    add("two_adam7", 9, 9, 3, 1, True, plte=[(255, 255, 255), (0, 0, 0)], values=two)
    # Indices beyond the palette are black.
    add("plte_short", 13, 11, 3, 4, plte=[(255, 255, 255)] * 3, values=lambda: (rng.randint(0, 15),))
    # Adam7 at sizes where passes are empty or one pixel wide.
    for (w, h) in ((1, 1), (2, 3), (5, 1), (3, 9), (17, 5)):
        add("adam7_%dx%d" % (w, h), w, h, 0, 1, True)
    return cases


def expected_picture(case):
    name, w, h, ctype, depth, interlace, pixels, plte, trns = case
    rows = []
    for y in range(h):
        r = bytearray(row_bytes(w))
        for x in range(w):
            if png_black(ctype, depth, pixels[y][x], plte, trns):
                r[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(r))
    return (w, h, rows)


def pillow_python():
    """An interpreter that has Pillow: this one, else the system's."""
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import PIL"], capture_output=True).returncode == 0:
            return python
    return None


def pillow_pixels(paths):
    """Pillow's reading of each PNG as 1-bit rows (0 in L is black); None where it fails."""
    import json
    script = ("import json, sys\nfrom PIL import Image\nout = []\n"
              "for p in sys.argv[1:]:\n"
              "    try:\n"
              "        im = Image.open(p)\n"
              "        out.append([im.mode, im.size[0], im.size[1], list(im.convert('L').getdata())])\n"
              "    except Exception as e:\n"
              "        out.append(None)\n"
              "print(json.dumps(out))\n")
    python = pillow_python()
    if not check(python is not None, "Pillow (python3-pil) is not installed"):
        return [None] * len(paths)
    p = subprocess.run([python, "-c", script] + paths, capture_output=True, text=True)
    pictures = []
    for item in json.loads(p.stdout):
        if item is None:
            pictures.append(None)
            continue
        mode, w, h, values = item
        rows = []
        for y in range(h):
            r = bytearray(row_bytes(w))
            for x in range(w):
                if values[y * w + x] == 0:
                    r[x // 8] |= 0x80 >> (x % 8)
            rows.append(bytes(r))
        pictures.append((mode, (w, h, rows)))
    return pictures


def png_ihdr(data):
    """(width, height, depth, colour type, interlace) of a PNG's header."""
    import struct
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return (w, h, depth, ctype, interlace)


def group_png(d):
    """PNG in and out: every kind of PNG read by the stated rule, 1-bit
    greyscale written, formats chosen by name, --format and content, round
    trips exact, damaged PNGs refused one by one."""
    path = lambda *n: os.path.join(d, *n)
    # Reading: every colour type and depth, tRNS, Adam7, in one batch.
    os.mkdir(path("fix"))
    cases = png_cases()
    for case in cases:
        name, w, h, ctype, depth, interlace, pixels, plte, trns = case
        write(path("fix", name + ".png"), png_file(w, h, ctype, depth, pixels, plte, trns, interlace))
    rc, out, err = run(["encode", "-o", "fx"] + [os.path.join("fix", c[0] + ".png") for c in cases], d)
    check(rc == 0, "encode the fixtures: exit %d %s" % (rc, err))
    rc, out, err = run(["decode", "-o", "fp"] + [os.path.join("fx", c[0] + ".xbm") for c in cases], d)
    for case in cases:
        got = read_pbm(read(path("fp", case[0] + ".pbm")))
        check(got == expected_picture(case), "%s: pixels differ from the rule:\nhave %s\nwant %s"
              % (case[0], got and got[2], expected_picture(case)[2]))

    # Writing: 1-bit greyscale, by name, --format, -o DIR and standard output.
    pictures = {}
    for (w, h) in SIZES + [(1200, 3)]:
        name = "w%dx%d" % (w, h)
        pictures[name] = random_picture(w, h, w * 13 + h)
        write(path(name + ".xbm"), xbm_text(pictures[name], x10=w % 2 == 1))
    names = sorted(pictures)
    rc, out, err = run(["decode", "--format", "png", "-o", "png"] + [n + ".xbm" for n in names], d)
    check(rc == 0 and sorted(os.listdir(path("png"))) == sorted(n + ".png" for n in names),
          "decode --format png -o: exit %d %s %s" % (rc, err, os.listdir(path("png")) if rc == 0 else ""))
    for n in names:
        w, h, _ = pictures[n]
        check(png_ihdr(read(path("png", n + ".png"))) == (w, h, 1, 0, 0), "%s.png is no 1-bit greyscale PNG" % n)
    # PNG -> XBM gives what PBM -> XBM gives, byte for byte, --invert and --bottom-up too.
    for n in names:
        write(path(n + ".pbm"), p4(pictures[n]))
    for opts in ([], ["--invert", "--bottom-up"]):
        rc1, _, err1 = run(["encode"] + opts + ["-o", "from_png"] + [os.path.join("png", n + ".png") for n in names], d)
        rc2, _, err2 = run(["encode"] + opts + ["-o", "from_pbm"] + [n + ".pbm" for n in names], d)
        check(rc1 == 0 and rc2 == 0, "encode %s: exit %d %d %s %s" % (opts, rc1, rc2, err1, err2))
        for n in names:
            check(read(path("from_png", n + ".xbm")) == xbm_written(pictures[n], n + "_xbm", invert=bool(opts)),
                  "encode %s %s.png: text differs" % (opts, n))
    # What the name, --format and standard output choose.
    one = names[0]
    pbm = p4(pictures[one])
    png = read(path("png", one + ".png"))
    choices = [(["decode", one + ".xbm", "a.png"], "a.png", png),
               (["decode", one + ".xbm", "b.PNG"], "b.PNG", png),
               (["decode", "--format", "png", one + ".xbm", "c.img"], "c.img", png),
               (["decode", "--format=pbm", one + ".xbm", "d.png"], "d.png", pbm),
               (["decode", one + ".xbm", "e.pbm"], "e.pbm", pbm),
               (["decode", one + ".xbm", "-"], None, pbm),
               (["decode", "--format", "png", one + ".xbm", "-"], None, png),
               (["decode", "-o", "dflt", one + ".xbm"], os.path.join("dflt", one + ".pbm"), pbm)]
    for args, target, expected in choices:
        rc, out, err = run(args, d)
        got = out if target is None else read(path(target))
        check(rc == 0 and got == expected, "%s: exit %d %s, %s" % (args, rc, err, got[:8]))
    # encode takes the reader from the content: a PNG on standard input, a PBM named .png.
    write(path("pbm_named.png"), pbm)
    for args, stdin, ident in ((["encode", "-", "-"], png, "stdin_xbm"), (["encode", "pbm_named.png", "-"], None, "pbm_named_xbm")):
        rc, out, err = run(args, d, stdin=stdin)
        check(rc == 0 and out.replace(b"\r\n", b"\n") == xbm_written(pictures[one], ident),
              "%s by content: exit %d %s" % (args, rc, err))
    for args in (["encode", "--format", "png", "a.png", "x.xbm"], ["decode", "--format", "gif", one + ".xbm", "x.gif"],
                 ["decode", "--format"], ["decode", "--format=", one + ".xbm", "x.pbm"]):
        rc, out, err = run(args, d)
        check(rc == 2 and "usage: xbmtool" in err, "%s: exit %d %r" % (args, rc, err))
    rc, out, err = run(["--help"], d)
    check("--format png" in text(out) and "50 %" in text(out), "--help does not tell of PNG")

    # Damaged PNGs: every cut of one, and broken chunks; each refused alone.
    import struct
    import zlib

    def handmade(w, h, depth, ctype, interlace, raw):
        header = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace)
        return PNG_SIGNATURE + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")

    good = png_file(20, 6, 3, 2, [[(x * y % 3,) for x in range(20)] for y in range(6)], plte=[(0, 0, 0), (9, 9, 9), (255, 255, 255)])
    bad = {"cut%03d" % n: good[:n] for n in range(1, len(good))}
    bad["ihdr_crc"] = good[:20] + bytes([good[20] ^ 1]) + good[21:]
    bad["deflate"] = good[:good.index(b"IDAT") - 4] + png_chunk(b"IDAT", b"\x78\x9c\xff\xff\xff") + good[good.index(b"IEND") - 4:]
    bad["no_plte"] = handmade(4, 4, 8, 3, 0, b"\0" * 20)
    bad["depth3"] = handmade(4, 4, 3, 0, 0, b"\0" * 12)
    bad["rows_missing"] = handmade(30, 30, 8, 0, 0, b"\0" * 31 * 10)
    bad["filter9"] = handmade(4, 2, 8, 0, 0, b"\x09" + b"\0" * 9)
    for huge, ctype, depth, interlace in (("huge_rgba16", 6, 16, 0), ("huge_adam7", 0, 1, 1), ("huge_grey", 0, 1, 0)):
        bad[huge] = handmade(0x7FFFFFFF, 0x7FFFFFFF, depth, ctype, interlace, b"\0" * 64)
    # A short file that claims a huge interlaced picture (1.25 GB at 1 bit per
    # pixel) is refused without taking that memory: what no pass reaches is
    # never touched. Peak memory is measured in a process of its own.
    write(path("vast_adam7.png"), handmade(100000, 100000, 1, 0, 1, b"\0" * 64))
    if not windows():
        probe = ("import resource, subprocess, sys; p = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
                 "stderr=subprocess.DEVNULL); print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        p = subprocess.run([sys.executable, "-c", probe] + command(["encode", "vast_adam7.png", "vast.xbm"]),
                           cwd=d, capture_output=True, text=True)
        rc, peak_kib = (int(v) for v in p.stdout.split())
        check(rc == 1 and peak_kib < 256 * 1024 and not os.path.exists(path("vast.xbm")),
              "a vast interlaced PNG: exit %d, peak %d KiB" % (rc, peak_kib))
    os.mkdir(path("bad"))
    for n, data in bad.items():
        write(path("bad", n + ".png"), data)
    inputs = [os.path.join("bad", n + ".png") for n in sorted(bad)]
    rc, out, err = run(["encode", "-o", "badout"] + inputs, d)
    lines = err.strip("\n").split("\n")
    check(rc == 1 and out == b"" and len(lines) == len(inputs), "damaged PNGs: exit %d, %d reports for %d files: %s"
          % (rc, len(lines), len(inputs), err[-400:]))
    for line, name in zip(lines, inputs):
        check(line.startswith(name + ": ") and ("PNG" in line or "memory" in line) and "terminate" not in line,
              "damaged %s: %r" % (name, line))
    check(not os.path.exists(path("badout")) or os.listdir(path("badout")) == [], "damaged PNGs left outputs")
    # Every byte of one PNG replaced by 0, 0xFF and each bit flip: a result, never a crash.
    small = png_file(9, 3, 0, 1, [[(x & 1,) for x in range(9)] for _ in range(3)])
    os.mkdir(path("mut"))
    mutants = []
    for i in range(8, len(small)):
        for v in {0, 0xFF, *[small[i] ^ (1 << b) for b in range(8)]} - {small[i]}:
            m = bytearray(small)
            m[i] = v
            mutants.append(os.path.join("mut", "m%03d_%02x.png" % (i, v)))
            write(path(mutants[-1]), bytes(m))
    rc, out, err = run(["encode", "-o", "mutout"] + mutants, d)
    reported = text(out).count("\n") + err.count("\n")
    check(rc in (0, 1) and reported == len(mutants) and "terminate" not in err and "Sanitizer" not in err,
          "mutations: exit %d, %d reports for %d files: %s" % (rc, reported, len(mutants), err[-300:]))

    if windows():
        return
    # Pillow reads the written PNGs as the pictures, and the fixtures as made.
    written = [path("png", n + ".png") for n in names]
    for n, got in zip(names, pillow_pixels(written)):
        check(got is not None and got[0] == "1" and got[1] == pictures[n], "Pillow reads %s.png differently" % n)
    for case, got in zip(cases, pillow_pixels([path("fix", c[0] + ".png") for c in cases])):
        check(got is not None, "Pillow cannot read the fixture %s" % case[0])
    # The peer-test files: XBM -> PNG -> XBM gives what XBM -> PBM -> XBM gives, and Pillow agrees.
    os.mkdir(path("peers"))
    peers = []
    for i, source in enumerate(peer_inputs()):
        peers.append("p%03d_%s" % (i, os.path.basename(source).split(".")[0]))
        shutil.copy(source, path("peers", peers[-1] + ".xbm"))
    rc, out, err = run(["decode", "-o", "peer_pbm"] + [os.path.join("peers", p + ".xbm") for p in peers], d)
    ok = [p for p in peers if os.path.exists(path("peer_pbm", p + ".pbm"))]
    check(len(ok) >= 150, "only %d peer files decode" % len(ok))
    steps = [(["decode", "--format", "png", "-o", "peer_png"], "peers", ".xbm"), (["encode", "-o", "xbm_png"], "peer_png", ".png"),
             (["encode", "-o", "xbm_pbm"], "peer_pbm", ".pbm")]
    for args, folder, suffix in steps:
        rc, out, err = run(args + [os.path.join(folder, p + suffix) for p in ok], d)
        check(rc == 0, "%s on the peer files: exit %d %s" % (args, rc, err[-300:]))
    for p in ok:
        check(read(path("xbm_png", p + ".xbm")) == read(path("xbm_pbm", p + ".xbm")) != b"", "%s: XBM -> PNG -> XBM differs" % p)
    for p, got in zip(ok, pillow_pixels([path("peer_png", p + ".png") for p in ok])):
        check(got is not None and got[1] == read_pbm(read(path("peer_pbm", p + ".pbm"))), "%s: Pillow reads its PNG differently" % p)


# ---- peers (netpbm and the XBM files of other programs) ----

PACKAGES = ["xbitmaps", "x11-apps", "xbill", "openbox"]


def packaged_xbm_files():
    """Every regular file of the packages that holds XBM text, suffix or not."""
    found = []
    for package in PACKAGES:
        p = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
        for path in p.stdout.split("\n"):
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            with open(path, "rb") as f:
                head = f.read(1 << 16)
            if b"\0" not in head and b"#define" in head and b"_width" in head and b"_bits" in head:
                found.append(path)
    return sorted(found)


def expected_differences():
    table = {}
    with open(os.path.join(ARGS.peers, "expected.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, outcome, _ = [field.strip() for field in line.split("|", 2)]
                table[name] = outcome
    return table


def peer(cmd, data=None):
    p = subprocess.run(cmd, input=data, capture_output=True)
    return p.stdout if p.returncode == 0 else None


def peer_inputs():
    files = packaged_xbm_files()
    check(len(files) >= 150, "only %d packaged XBM files found; are %s installed?" % (len(files), PACKAGES))
    crafted = sorted(os.path.join(ARGS.peers, n) for n in os.listdir(ARGS.peers) if n.endswith(".xbm"))
    return files + crafted


def table_name(path):
    return os.path.basename(path) if os.path.dirname(path) == ARGS.peers else path


def group_peers_decode(d):
    """Every file decodes to xbmtopbm's picture, or as the table says."""
    table = expected_differences()
    seen = set()
    for path in peer_inputs():
        name = table_name(path)
        seen.add(name)
        rc, out, err = run(["decode", path, "-"], d)
        ours = read_pbm(out) if rc == 0 else None
        theirs = peer(["xbmtopbm", path])
        theirs = read_pbm(theirs) if theirs else None
        if rc != 0:
            outcome = "refused " + err.split("(")[-1].split(",")[0] if "(RC_" in err else "refused"
        else:
            outcome = "same" if ours == theirs else "differs"
        check(outcome == table.get(name, "same"),
              "%s: %s, table says %s (%s)" % (name, outcome, table.get(name, "same"), err.strip()))
    check(set(table) <= seen, "table names files not found: %s" % (set(table) - seen))


def group_peers_encode(d):
    """Every file the tool encodes, xbmtopbm reads into the same picture."""
    for path in peer_inputs():
        rc, pbm, err = run(["decode", path, "-"], d)
        if rc != 0:
            continue  # refused; group_peers_decode holds it to the table
        write(os.path.join(d, "in.pbm"), pbm)
        for opts in ([], ["--bottom-up"]):
            rc, out, err = run(["encode"] + opts + ["in.pbm", "-"], d)
            theirs = peer(["xbmtopbm"], out) if rc == 0 else None
            check(theirs is not None and read_pbm(theirs) == read_pbm(pbm),
                  "%s %s: xbmtopbm reads the tool's XBM differently (%s)" % (path, opts, err.strip()))


def group_peers_pbmtoxbm(d):
    """pbmtoxbm's XBM of every picture, the tool reads into the same picture."""
    for path in peer_inputs():
        pbm = peer(["xbmtopbm", path])
        if pbm is None:
            continue
        write(os.path.join(d, "n.xbm"), peer(["pbmtoxbm"], pbm))
        rc, out, err = run(["decode", "n.xbm", "-"], d)
        check(rc == 0 and read_pbm(out) == read_pbm(pbm), "%s: pbmtoxbm's XBM read differently (%s)" % (path, err.strip()))


def group_bad_use(d):
    """Inputs that are no files, outputs that cannot be written, a full disk:
    a clear error, exit 1, nothing left under the target name."""
    good = random_picture(24, 30, 5)
    write(os.path.join(d, "ok.xbm"), xbm_text(good))
    write(os.path.join(d, "ok.pbm"), p4(good))
    os.mkdir(os.path.join(d, "dir.xbm"))
    for args in (["info", "dir.xbm"], ["decode", "dir.xbm", "out.pbm"], ["view", "dir.xbm"],
                 ["encode", "dir.xbm", "out.xbm"]):
        rc, out, err = run(args, d)
        check(rc == 1 and "dir.xbm" in text(out) + err, "%s: exit %d %r" % (" ".join(args), rc, err))
    check(not os.path.exists(os.path.join(d, "out.pbm")) and not os.path.exists(os.path.join(d, "out.xbm")),
          "a refused input left an output")
    # A full disk behind standard output.
    for args in (["decode", "ok.xbm", "-"], ["encode", "ok.pbm", "-"]):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([ARGS.tool] + args, cwd=d, stdin=subprocess.DEVNULL, stdout=full,
                               stderr=subprocess.PIPE)
        err = p.stderr.decode("utf-8", "replace")
        check(p.returncode == 1 and "cannot write" in err, "%s to a full disk: exit %d %r" % (args[0], p.returncode, err))
    # An output folder that may not be written (root may write anywhere).
    if os.geteuid() != 0:
        locked = os.path.join(d, "locked")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        rc, out, err = run(["decode", "ok.xbm", "locked/out.pbm"], d)
        check(rc == 1 and err.startswith("ok.xbm: "), "decode into a locked folder: exit %d %r" % (rc, err))
        check(os.listdir(locked) == [], "a locked folder got files")
        os.chmod(locked, 0o755)
    check(leftovers(d) == [], "left folders %s" % leftovers(d))


GROUPS = {n[len("group_"):]: f for n, f in globals().items() if n.startswith("group_")}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--examples", default="")
    parser.add_argument("--peers", default="")
    parser.add_argument("--build", default="")
    parser.add_argument("group", choices=sorted(GROUPS))
    ARGS = parser.parse_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    ARGS.peers = ARGS.peers and os.path.abspath(ARGS.peers)
    d = tempfile.mkdtemp(prefix="xbmtool_" + ARGS.group + "_")
    # The tool's own temporary files land inside the test's folder.
    os.mkdir(os.path.join(d, "tmp"))
    if not windows():
        os.environ["TMPDIR"] = os.path.join(d, "tmp")
    try:
        GROUPS[ARGS.group](d)
        check(leftovers_below(d) == [], "temporary folders left behind: %s" % leftovers_below(d))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

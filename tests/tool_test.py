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
    # 8 wide into 4 columns: 2x2 pixel cells, black when a quarter is black.
    wide = pic_of(["#.......", "........", "..##....", "..##...#"])
    write(os.path.join(d, "w.xbm"), xbm_text(wide))
    for args, env in ((["--width", "4"], {}), ([], {"COLUMNS": "4"})):
        rc, out, err = run(["view"] + args + ["w.xbm"], d, env=env)
        check(rc == 0 and text(out) == "\u2580\u2584 \u2584\n", "view scaled %s %s: %r %s" % (args, env, text(out), err))
    rc, out, err = run(["view", "--width", "8", "w.xbm"], d)
    check(rc == 0 and text(out).count("\n") == 2 and len(text(out).split("\n")[0]) == 8,
          "view at full width: %r" % text(out))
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
    # An output that is the same file as an input is refused before any work, naming both.
    write(path("same.xbm"), smiley())
    same = [["decode", "same.xbm", "same.xbm"], ["decode", "-o", ".", "s.xbm", "same.pbm"]]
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
              read(path("same.xbm")) == smiley() and read(path("same.pbm")) == smiley(),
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
    cases = [(["encode", "big.pbm", "single.xbm"], d, signal.SIGINT),
             (["decode", "-o", "out", "big.xbm"], os.path.join(d, "out"), signal.SIGTERM),
             (["encode", "big.pbm", "-"], os.environ.get("TMPDIR", d), signal.SIGHUP)]
    if windows():
        cases = [(a, f, signal.SIGINT) for a, f, _ in cases[:2]]  # wine turns SIGINT into Ctrl-C
    for args, watched, sig in cases:
        p = subprocess.Popen(command(args), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        seen = False
        deadline = time.time() + 60
        while p.poll() is None and time.time() < deadline:
            if leftovers(watched):
                seen = True
                break
            time.sleep(0.001)
        if not seen:
            p.wait()
            check(False, "%s: no temporary folder seen before the end (exit %s)" % (args, p.returncode))
            continue
        p.send_signal(sig)
        p.wait(60)
        check(p.returncode != 0, "%s: exit %d after %s" % (args, p.returncode, sig))
        check(leftovers_below(d, *wine_temp_folders()) == [], "%s after %s left %s" % (args, sig, leftovers_below(d)))
    check(read(os.path.join(d, "single.xbm")) == b"old\n", "an interrupted encode changed its target")
    check(os.listdir(os.path.join(d, "out")) == [], "an interrupted decode left %s" % os.listdir(os.path.join(d, "out")))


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
             (["info", "-"], smiley(), b"-: 16 x 16, 1 bit per pixel, 64 bytes\n"),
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
    tool = os.path.join(prefix, "bin", "xbmtool.exe" if windows else "xbmtool")
    rc, out, err = run(["info", os.path.join(ARGS.examples, "smiley.xbm")], d, tool=tool)
    check(rc == 0 and "16 x 16" in text(out), "installed tool: exit %d %s" % (rc, err))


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

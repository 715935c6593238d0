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


def run(args, cwd, stdin=None, env=None, tool=None):
    """Runs the tool; returns (exit status, stdout bytes, stderr text)."""
    cmd = (ARGS.emulator or "").split() + [tool or ARGS.tool] + args
    full_env = dict(os.environ, **(env or {}))
    # Files, not pipes: processes that wine leaves running would hold a pipe
    # open, and reading it to its end would wait for them.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        if stdin is None:
            p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=full_env)
        else:
            p = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=out, stderr=err, env=full_env)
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
    try:
        GROUPS[ARGS.group](d)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

"""The xbmtool_png test."""

import os
import random
import shutil
import subprocess
import sys

from ..files import read, write
from ..peers import peer_inputs
from ..pictures import SIZES, p4, random_picture, read_pbm, row_bytes, xbm_text, xbm_written
from ..pngfile import CHANNELS, PNG_SIGNATURE, png_black, png_chunk, png_file, png_ihdr
from ..runner import check, command, run, text, windows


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


def group(d):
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
            check(read(path("from_png", n + ".xbm")) == xbm_written(pictures[n], n, invert=bool(opts)),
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
    for args, stdin, ident in ((["encode", "-", "-"], png, "stdin"), (["encode", "pbm_named.png", "-"], None, "pbm_named")):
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
        check(line.startswith("xbmtool: " + name + ": ") and ("PNG" in line or "memory" in line) and "terminate" not in line,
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

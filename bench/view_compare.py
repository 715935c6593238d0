#!/usr/bin/env python3
"""Compares the text of two xbmtool builds' view over many pictures and
widths, byte for byte: a change to how view works, not to what it draws,
must leave every glyph as it was.

    bench/view_compare.py OLD_XBMTOOL NEW_XBMTOOL [--jobs N] [--big]

Pictures: noise of several densities, stripes, checks, bars, solids, a
disc, odd sizes, one pixel, one row, one column; widths: every width up to
a little beyond the picture's for small ones, a spread for larger ones
(divisors, neighbours of the width and of its halves, powers of two). Each
case runs in UTF-8, --ascii and --invert. --big adds 8192 x 8192 noise at
the widths bench/view.sh times. Prints the cases that differ; exit 1 if any."""

import argparse
import concurrent.futures
import hashlib
import os
import random
import subprocess
import sys
import tempfile


def p4(w, h, pixel):
    rows = bytearray()
    for y in range(h):
        r = bytearray((w + 7) // 8)
        for x in range(w):
            if pixel(x, y):
                r[x // 8] |= 0x80 >> (x % 8)
        rows += r
    return b"P4\n%d %d\n" % (w, h) + bytes(rows)


def noise(w, h, seed, density):
    rng = random.Random(seed)
    return p4(w, h, lambda x, y: rng.random() < density)


def pictures():
    yield "dot1x1", p4(1, 1, lambda x, y: True)
    yield "blank1x1", p4(1, 1, lambda x, y: False)
    yield "row", p4(97, 1, lambda x, y: x % 3 == 0)
    yield "column", p4(1, 83, lambda x, y: y % 2 == 0)
    for w, h, seed in ((7, 3, 1), (8, 8, 2), (9, 17, 3), (37, 23, 4), (64, 64, 5), (100, 61, 6), (257, 129, 7),
                       (333, 200, 8), (1000, 37, 9), (31, 400, 10)):
        yield "noise%dx%d" % (w, h), noise(w, h, seed, 0.5)
    yield "sparse", noise(300, 301, 11, 0.1)
    yield "dense", noise(299, 150, 12, 0.9)
    yield "stripes", p4(240, 120, lambda x, y: (x // 3) % 2 == 0)
    yield "hstripes", p4(123, 240, lambda x, y: (y // 5) % 2 == 0)
    yield "checks", p4(256, 256, lambda x, y: (x + y) % 2 == 0)
    yield "checks3", p4(250, 125, lambda x, y: (x // 3 + y // 3) % 2 == 0)
    yield "bars", p4(480, 90, lambda x, y: x % 16 < 8)
    yield "black", p4(201, 77, lambda x, y: True)
    yield "white", p4(77, 201, lambda x, y: False)
    yield "disc", p4(311, 311, lambda x, y: (x - 155) ** 2 + (y - 155) ** 2 < 150 ** 2)
    yield "wide", noise(4099, 50, 13, 0.5)


def widths(w):
    if w <= 300:
        return list(range(1, w + 4))
    ws = {1, 2, 3, 5, 7, 10, 33, 80, 99, 100, 101, 128, 255, 256, 257, 400, 999, 1000, 1001}
    for d in range(1, 65):
        ws |= {w // d - 1, w // d, w // d + 1}
    ws |= {w - 2, w - 1, w, w + 1, w + 7}
    return sorted(x for x in ws if 1 <= x <= 100000)


def run(tool, args):
    p = subprocess.run([tool, "view"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
    return p.returncode, hashlib.sha256(p.stdout).hexdigest(), len(p.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--big", action="store_true")
    a = ap.parse_args()
    d = tempfile.mkdtemp(prefix="view_compare.")
    cases = []
    for name, data in pictures():
        path = os.path.join(d, name + ".pbm")
        with open(path, "wb") as f:
            f.write(data)
        w = int(data.split(b"\n")[1].split()[0])
        for width in widths(w):
            for flags in ([], ["--ascii"], ["--invert"]):
                cases.append(flags + ["--width", str(width), path])
    if a.big:
        big = os.path.join(d, "big.pbm")
        rng = random.Random(14)
        with open(big, "wb") as f:
            f.write(b"P4\n8192 8192\n" + bytes(rng.getrandbits(8) for _ in range(1024 * 8192)))
        for width in (1, 80, 100, 400, 1000, 2048, 2730, 3072, 4095, 4096, 4097, 5461, 6000, 6144, 7680, 8000, 8191, 8192):
            cases.append(["--width", str(width), big])
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        olds = pool.map(lambda c: run(a.old, c), cases)
        news = pool.map(lambda c: run(a.new, c), cases)
        for case, old, new in zip(cases, olds, news):
            if old != new:
                bad += 1
                print("differs: view %s: old %s, new %s" % (" ".join(case), old, new))
    print("%d cases, %d differ" % (len(cases), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

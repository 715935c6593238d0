"""The xbmtool_view test."""

import os

from ..files import write
from ..pictures import p1, p4, random_picture, row_bytes, xbm_text
from ..pngfile import png_file
from ..runner import ARGS, check, run, text, windows

# Block characters need a UTF-8 locale; without one the view is plain ASCII.
UTF8 = {"LC_ALL": "C.UTF-8"}


def group(d):
    """Half blocks, two rows a line; scaled down to the width it is given."""
    def view(args, env=None):
        return run(["view"] + args, d, env=dict(UTF8, **(env or {})))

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
    rc, out, err = view(["v.xbm"])
    check(rc == 0 and text(out) == expected, "view 4x3: %r %s" % (text(out), err))
    # Wider than the width: scaled to exactly that many columns, each cell's
    # four quadrants (here 1 x 2 pixels) drawn as the quadrant block of those
    # at least half black, unless every quadrant is a mixture (then a shade).
    wide = pic_of(["#..##...", "...##...", "..##..#.", "..##.#.#"])
    write(os.path.join(d, "w.xbm"), xbm_text(wide))
    for args, env in ((["--width", "4"], {}), (["--width=4"], {}), ([], {"COLUMNS": "4"})):
        rc, out, err = view(args + ["w.xbm"], env)
        check(rc == 0 and text(out) == "\u2598\u259f\u259a\u2584\n", "view scaled %s %s: %r %s" % (args, env, text(out), err))
    rc, out, err = view(["--width", "8", "w.xbm"])
    check(rc == 0 and text(out).count("\n") == 2 and len(text(out).split("\n")[0]) == 8,
          "view at full width: %r" % text(out))
    # Fine noise is a middle shade, not solid black.
    noise = pic_of(["#." * 8 if y % 2 else ".#" * 8 for y in range(8)])
    write(os.path.join(d, "noise.xbm"), xbm_text(noise))
    rc, out, err = view(["--width", "4", "noise.xbm"])
    check(rc == 0 and text(out) == "\u2592" * 4 + "\n", "view of noise: %r" % text(out))
    # Runs of black: across bytes, ending inside a byte, from the left edge,
    # and filling rows that span many cells at a fraction of a pixel per column.
    runs = [(["#" * 1000] * 300, 7, "\u2588" * 7 + "\n" + "\u2580" * 7 + "\n"),
            (["#" * 10 + "." * 11] * 2 + ["." * 3 + "#" * 17 + "."] * 2, 7, "\u2580\u2588\u2588\u2599\u2584\u2584\u2596\n"),
            (["#" * (y * 7) + "." * (60 - y * 7) for y in range(8)], 9, "\u2588" * 3 + "\u2584" * 4 + "\u2596 \n")]
    for i, (lines, width, expected) in enumerate(runs):
        write(os.path.join(d, "run%d.xbm" % i), xbm_text(pic_of(lines)))
        rc, out, err = view(["--width", str(width), "run%d.xbm" % i])
        check(rc == 0 and text(out) == expected, "view of runs %d: %r %s" % (i, text(out), err))
    # Exactly the width asked, at a fraction of a pixel per column.
    for name, width, lines in (("smiley.xbm", 15, 8), ("banner.xbm", 80, 7), ("banner.xbm", 33, 3)):
        rc, out, err = view(["--width", str(width), os.path.join(ARGS.examples, name)])
        rows = text(out).split("\n")[:-1]
        check(rc == 0 and len(rows) == lines and all(len(r) == width for r in rows),
              "view %s at %d: %r" % (name, width, text(out)))
    # The samples fit 80 columns; their first line is their top rows.
    rc, out, err = view([os.path.join(ARGS.examples, "smiley.xbm")], {"COLUMNS": ""})
    lines = text(out).split("\n")
    check(rc == 0 and len(lines) == 9 and all(len(l) == 16 for l in lines[:8]), "view smiley: %r" % text(out))
    rc, out, err = view(["v.xbm", "nothing.xbm"])
    check(rc == 1 and "nothing.xbm: cannot open the file" in err and "v.xbm:\n" in text(out),
          "view with a missing file: exit %d %r" % (rc, err))

    # Shares exactly on a threshold at a scale of a power of two, where any
    # arithmetic is exact: half black is a quadrant drawn, a quarter or
    # three quarters makes no mixture, a mean of exactly 3/8 or 5/8 takes the
    # darker shade.
    ties = [(["#.#.#.#.", ".#.#.#.#", "#.#.....", "........"], 4, "\u259b\u259b\u2580\u2580\n"),
            (["#.#.####", "#.#.####", "#.#.#.#.", "........"] * 2, 2, "\u2592\u2593\n"),
            (["#.######", "#.######", "....#...", "....#...", "########", "########", "........", "........"], 2,
             "\u259f\u2588\n")]
    for i, (lines, width, expected) in enumerate(ties):
        write(os.path.join(d, "tie%d.xbm" % i), xbm_text(pic_of(lines)))
        rc, out, err = view(["--width", str(width), "tie%d.xbm" % i])
        check(rc == 0 and text(out) == expected, "view of ties %d: %r %s" % (i, text(out), err))

    # --invert swaps black and white inside the picture only: below an odd
    # last row the cell stays blank. --ascii, and a locale that is not
    # UTF-8, draw '#' where the block would cover half the cell or more
    # (two quadrants, a middle or dark shade), '.' elsewhere.
    write(os.path.join(d, "odd.xbm"), xbm_text(pic_of(["#..#", "##..", "#.#."])))
    full = {"": "\u2588\u2584 \u2580\n\u2580 \u2580 \n",
            "invert": " \u2580\u2588\u2584\n \u2580 \u2580\n",
            "ascii": "##.#\n#.#.\n",
            "invert ascii": ".###\n.#.#\n"}
    # At a quarter of the width the picture is half a line: its lower quadrants are blank.
    scaled = {"": "\u259d \n", "invert": "\u2598\u2580\n", "ascii": "..\n", "invert ascii": ".#\n"}
    # Windows writes its console in UTF-16 whatever the locale.
    locales = [UTF8] if windows() else [UTF8, {"LC_ALL": "C"}, {"LC_ALL": "", "LC_CTYPE": "", "LANG": ""}]
    for options in ("", "invert", "ascii", "invert ascii"):
        flags = ["--" + o for o in options.split()]
        for env in locales:
            kind = options if env is UTF8 or "ascii" in options else (options + " ascii").strip()
            rc, out, err = run(["view"] + flags + ["odd.xbm"], d, env=env)
            check(rc == 0 and text(out) == full[kind], "view %s %s of 4x3: %r %s" % (flags, env, text(out), err))
            rc, out, err = run(["view", "--width", "2"] + flags + ["w.xbm"], d, env=env)
            check(rc == 0 and text(out) == scaled[kind], "view %s %s at 2: %r %s" % (flags, env, text(out), err))

    # PBM (raw and plain) and PNG show as the same picture does in XBM, at
    # full size and scaled; damaged ones say what is wrong with them.
    pic = random_picture(37, 23, 5)
    write(os.path.join(d, "same.xbm"), xbm_text(pic))
    write(os.path.join(d, "same.pbm"), p4(pic))
    write(os.path.join(d, "plain.pbm"), p1(pic))
    w, h, rows = pic
    grey = [[(0,) if rows[y][x // 8] & (0x80 >> (x % 8)) else (255,) for x in range(w)] for y in range(h)]
    write(os.path.join(d, "same.png"), png_file(w, h, 0, 8, grey))
    for width in ("80", "11", "1"):
        _, want, _ = view(["--width", width, "same.xbm"])
        for name in ("same.pbm", "plain.pbm", "same.png"):
            rc, out, err = view(["--width", width, name])
            check(rc == 0 and want and out == want, "view %s at %s: %r %s" % (name, width, text(out), err))
    write(os.path.join(d, "short.pbm"), p4(pic)[:-30])
    write(os.path.join(d, "short.png"), png_file(w, h, 0, 8, grey)[:60])
    for name in ("short.pbm", "short.png"):
        rc, out, err = view([name])
        check(rc == 1 and err.startswith("xbmtool: " + name + ": ") and len(err.strip()) > len(name) + 11,
              "view of %s: exit %d %r" % (name, rc, err))
    scaled_model(d, view)
    if windows() and ARGS.emulator:
        on_a_console(d, "\u2588\u2584\u2580 \n   \u2580\n")  # v.xbm


CELLS = " \u2598\u259d\u2580\u2596\u258c\u259e\u259b\u2597\u259a\u2590\u259c\u2584\u2599\u259f\u2588\u2591\u2592\u2593"
ASCII_CELLS = "...#.###.#######.##"


def model_view(pic, columns, invert=False, ascii=False):
    """The scaled view as its rule states it: a cell is width / columns
    pixels wide and twice that high, its quadrants half of it each way; a
    quadrant's share of black is counted at a grid of points, the centres of
    its parts, as many each way as the quadrant has whole pixels (over its
    part inside the picture), from one to eight. At least half black is a
    quadrant drawn; where every quadrant is more than a quarter and less than
    three quarters black the cell is a shade by their mean (from 3/8 the
    middle, from 5/8 the dark)."""
    from fractions import Fraction
    w, h, rows = pic
    c = columns

    def black(x, y):
        return rows[y][x // 8] >> (7 - x % 8) & 1

    kx = max(1, min(8, w // (2 * c)))
    xs = [[(2 * q * kx + 2 * i + 1) * w // (4 * c * kx) for i in range(kx)] for q in range(2 * c)]
    text = ""
    for line in range((h * c + 2 * w - 1) // (2 * w)):
        shares = []  # per quadrant row, per quadrant
        for r in (2 * line, 2 * line + 1):
            top, bottom = r * w, min((r + 1) * w, h * c)  # in 1/c of a row
            ky = 0 if bottom <= top else max(1, min(8, (bottom - top) // c))
            ys = [(2 * ky * top + (2 * j + 1) * (bottom - top)) // (2 * c * ky) for j in range(ky)]
            n = len(ys) * kx
            row = []
            for q in range(2 * c):
                k = sum(black(x, y) for y in ys for x in xs[q])
                row.append(Fraction((n - k) if invert else k, n) if n else Fraction(0))
            shares.append(row)
        for x in range(c):
            s = [shares[0][2 * x], shares[0][2 * x + 1], shares[1][2 * x], shares[1][2 * x + 1]]
            if all(Fraction(1, 4) < v < Fraction(3, 4) for v in s):
                mean = sum(s) / 4
                index = 16 + (mean >= Fraction(3, 8)) + (mean >= Fraction(5, 8))
            else:
                index = sum(1 << i for i, v in enumerate(s) if v >= Fraction(1, 2))
            text += (ASCII_CELLS if ascii else CELLS)[index]
        text += "\n"
    return text


def scaled_model(d, view):
    """Scaled views draw what their rule says, cell for cell: noise at one
    to eight pixels a cell and beyond (quadrants under a pixel, a pixel or
    two, many pixels, far wider than the text), inverted and in ASCII, a
    disc, pictures of a few pixels' height or width, and every width of a
    small picture, whose last line is cut at each place."""
    def pic_of(w, h, pixel):
        rows = []
        for y in range(h):
            r = bytearray(row_bytes(w))
            for x in range(w):
                if pixel(x, y):
                    r[x // 8] |= 0x80 >> (x % 8)
            rows.append(bytes(r))
        return (w, h, rows)

    pictures = {"noise": random_picture(300, 201, 7),
                "disc": pic_of(97, 61, lambda x, y: (x - 48) ** 2 + (y - 30) ** 2 * 2 < 40 ** 2),
                "tall": random_picture(5, 300, 8),
                "wide": random_picture(1000, 3, 9),
                "small": random_picture(40, 23, 10)}
    for name, pic in pictures.items():
        write(os.path.join(d, "model_%s.xbm" % name), xbm_text(pic))
    cases = [("noise", width, "") for width in (299, 298, 240, 225, 200, 151, 150, 120, 100, 76, 75, 37, 7, 3, 2, 1)]
    cases += [("noise", width, flags) for width in (299, 150, 100, 37, 2) for flags in ("ascii", "invert")]
    cases += [("disc", width, "") for width in (96, 64, 50, 13)]
    cases += [("tall", width, "") for width in (4, 2, 1)]
    cases += [("wide", width, flags) for width in (999, 333, 100, 7, 3) for flags in ("", "invert")]
    cases += [("small", width, "") for width in range(1, 40)]
    cases += [("small", width, "invert ascii") for width in (3, 11, 19, 26, 39)]
    # The plain loops, as on a processor without SSE2 or SSSE3, for each way of sampling.
    plain = [("noise", width, "no-vectors") for width in (299, 200, 150, 100, 37, 2)]
    plain += [("small", width, "no-vectors invert") for width in (3, 11, 19, 26, 39)]
    for name, width, flags in cases + plain:
        args = ["--width", str(width)] + ["--" + f for f in flags.split() if f != "no-vectors"] + ["model_%s.xbm" % name]
        rc, out, err = view(args, {"XBMTOOL_NO_VECTORS": "1"} if "no-vectors" in flags else None)
        want = model_view(pictures[name], width, "invert" in flags, "ascii" in flags)
        got = text(out).replace("\r\n", "\n")  # Windows ends lines in CR LF
        check(rc == 0 and got == want, "view %s: %r, not %r %s" % (" ".join(args), got[:200], want[:200], err))


def on_a_console(d, expected):
    """On a console the picture shows as its characters, and the console's
    output code page is as it was once the tool is gone (the tool sets
    UTF-8 for its run). The console is wine's, on a terminal of our own."""
    import pty
    import select
    # cmd sets a code page, runs the tool, and says the code page again.
    tool = "Z:" + ARGS.tool.replace("/", "\\")
    line = "chcp 850 & %s view v.xbm & chcp" % tool
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(d)
        os.environ["WINEDEBUG"] = "-all"
        os.execvp(ARGS.emulator.split()[0], ARGS.emulator.split() + ["cmd", "/c", line])
    out = b""
    while True:
        ready, _, _ = select.select([fd], [], [], 60)
        try:
            data = os.read(fd, 4096) if ready else b""
        except OSError:  # the terminal closes with the program
            data = b""
        if not data:
            break
        out += data
    os.waitpid(pid, 0)
    os.close(fd)
    shown = out.decode("utf-8", "replace")
    check(shown.count("Active code page: 850") == 2, "the console's code page after view: %r" % shown)
    check(all(row.strip() in shown for row in expected.split("\n") if row.strip()),
          "view on a console: %r" % shown)

"""Pictures and their PBM and XBM forms.

A picture is (width, height, rows); each row holds (width + 7) // 8 bytes,
leftmost pixel in the most significant bit, 1 = black, bits beyond the width 0."""

import random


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


# Sizes the conversions go over: one pixel, partial last bytes, a long row.
SIZES = [(1, 1), (7, 3), (8, 2), (17, 5), (33, 9), (300, 4)]

"""PNG files made here: every colour type, depth, tRNS and Adam7."""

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


def png_ihdr(data):
    """(width, height, depth, colour type, interlace) of a PNG's header."""
    import struct
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        return None
    w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return (w, h, depth, ctype, interlace)

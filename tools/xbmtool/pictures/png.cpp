#include "png.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "files/tempfiles.h"
#include "pbm.h"
#include "platform/platform.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Metadata beyond this much is refused rather than held: the pixels need
// none of it.
const size_t kChunkCacheLimit = 64u << 20;

// How a pixel of a raw row is made black or white.
enum PixelKind {
    KIND_TABLE,       // greyscale of 1 to 8 bits, or palette: one answer per sample value
    KIND_GREY16,      // 16-bit greyscale, perhaps one value transparent
    KIND_GREY_ALPHA,  // greyscale with alpha, 8 or 16 bits
    KIND_RGB,         // truecolour, 8 or 16 bits, perhaps one colour transparent
    KIND_RGBA,        // truecolour with alpha, 8 or 16 bits
};

// Rec. 709 luma weights in ten-thousandths; they sum to 10000.
const uint64_t kWeightR = 2126, kWeightG = 7152, kWeightB = 722;

// True when (r, g, b) with alpha a, samples up to max, composited on white
// has a luminance below half. Exact: the comparison is taken in integers,
// scaled by 2 * 10000 * max * max.
bool darkOnWhite(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t max) {
    const uint64_t m = max, white = m * (m - a);
    uint64_t sum = kWeightR * (r * uint64_t(a) + white) + kWeightG * (g * uint64_t(a) + white) +
                   kWeightB * (b * uint64_t(a) + white);
    return 2 * sum < 10000 * m * m;
}

// The same luminance, unscaled, for ranking two palette entries.
uint64_t lightnessOnWhite(const spng_plte_entry &e, uint32_t a) {
    const uint64_t white = 255 * uint64_t(255 - a);
    return kWeightR * (e.red * a + white) + kWeightG * (e.green * a + white) +
           kWeightB * (e.blue * a + white);
}

inline uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// A 1-bit row with black and white exchanged (PNG greyscale has 0 for black),
// the bits beyond the width cleared.
void invertRow(const uint8_t *from, int32_t width, uint8_t *to) {
    const size_t bytes = rowBytesOf(width);
    for (size_t i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(~from[i]);
    to[bytes - 1] &= lastByteMask(width);
}

}  // namespace

struct PngReadState {
    std::FILE *file = nullptr;
    spng_ctx *ctx = nullptr;
    spng_ihdr ihdr{};
    PixelKind kind = KIND_TABLE;
    bool invertOnly = false;    // 1-bit greyscale, nothing transparent: the row inverted
    uint32_t sampleBytes = 1;   // 1 or 2, for 8- and 16-bit samples
    bool hasTrns = false;
    spng_trns trns{};
    bool black[256] = {};       // KIND_TABLE: the answer per sample value or palette index
    uint8_t *raw = nullptr;     // one row as the file stores it (big-endian samples)
    size_t rawBytes = 0;
    uint8_t *picture = nullptr; // interlaced: the whole picture at 1 bit per pixel
    int32_t nextRow = 0;
};

namespace {

std::string spngText(int rc) { return spng_strerror(rc); }

// The reason for a failure of libspng while reading.
std::string readFailure(int rc, int32_t row) {
    if (rc == SPNG_IO_EOF || rc == SPNG_EOF || rc == SPNG_EIDAT_TOO_SHORT)
        return row < 0 ? std::string("the PNG ends too early")
                       : "the PNG ends too early, in row " + std::to_string(row);
    if (rc == SPNG_EMEM) return "not enough memory to read the PNG";
    if (rc == SPNG_EOVERFLOW) return "the PNG is too large to read: its size overflows";
    if (rc == SPNG_ECHUNK_LIMITS)
        return "the PNG holds more than " + std::to_string(kChunkCacheLimit >> 20) + " MiB of metadata";
    if (rc == SPNG_IO_ERROR || rc == SPNG_EIO) return "cannot read the PNG: " + lastErrorText();
    return "the PNG is damaged: " + spngText(rc) +
           (row < 0 ? std::string() : " (in row " + std::to_string(row) + ")");
}

uint32_t channelsOf(uint8_t colourType) {
    switch (colourType) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
    }
}

// Decides per sample value or palette index; false with *why when the
// palette is missing.
bool buildTable(PngReadState *s, std::string *why) {
    const uint32_t depth = s->ihdr.bit_depth;
    if (s->ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        const uint32_t max = (1u << depth) - 1;
        for (uint32_t v = 0; v <= max; ++v) {
            uint32_t alpha = s->hasTrns && s->trns.gray == v ? 0 : max;
            s->black[v] = darkOnWhite(v, v, v, alpha, max);
        }
        return true;
    }
    spng_plte plte;
    int rc = spng_get_plte(s->ctx, &plte);
    if (rc != 0) {
        *why = rc == SPNG_ECHUNKAVAIL ? "the PNG has no palette" : readFailure(rc, -1);
        return false;
    }
    uint32_t alphas[256];
    for (uint32_t i = 0; i < 256; ++i)
        alphas[i] = s->hasTrns && i < s->trns.n_type3_entries ? s->trns.type3_alpha[i] : 255;
    // Indices beyond the palette are black, as libspng shows them.
    for (uint32_t i = 0; i < 256; ++i) {
        const spng_plte_entry &e = plte.entries[i];
        s->black[i] = i >= plte.n_entries || darkOnWhite(e.red, e.green, e.blue, alphas[i], 255);
    }
    if (plte.n_entries == 2) {
        uint64_t l0 = lightnessOnWhite(plte.entries[0], alphas[0]);
        uint64_t l1 = lightnessOnWhite(plte.entries[1], alphas[1]);
        if (l0 != l1) {
            s->black[0] = l0 < l1;
            s->black[1] = l1 < l0;
        }
    }
    return true;
}

// True when pixel x of a raw row is black.
bool blackAt(const PngReadState &s, const uint8_t *raw, uint32_t x) {
    const uint32_t depth = s.ihdr.bit_depth, n = s.sampleBytes;
    const uint32_t max = n == 2 ? 0xFFFF : 0xFF;
    switch (s.kind) {
    case KIND_TABLE: {
        if (depth == 8) return s.black[raw[x]];
        // Widened: x times the depth passes 32 bits in rows wider than 2^29.
        const uint64_t bit = uint64_t(x) * depth;
        return s.black[(raw[static_cast<size_t>(bit / 8)] >> (8 - depth - static_cast<uint32_t>(bit % 8))) &
                       ((1u << depth) - 1)];
    }
    case KIND_GREY16: {
        uint32_t v = be16(raw + 2 * size_t(x));
        return !(s.hasTrns && v == s.trns.gray) && 2 * v < max;
    }
    case KIND_GREY_ALPHA: {
        const uint8_t *p = raw + 2 * n * size_t(x);
        uint32_t g = n == 2 ? be16(p) : p[0], a = n == 2 ? be16(p + 2) : p[1];
        return darkOnWhite(g, g, g, a, max);
    }
    case KIND_RGB: {
        const uint8_t *p = raw + 3 * n * size_t(x);
        uint32_t r = n == 2 ? be16(p) : p[0], g = n == 2 ? be16(p + 2) : p[1],
                 b = n == 2 ? be16(p + 4) : p[2];
        bool clear = s.hasTrns && r == s.trns.red && g == s.trns.green && b == s.trns.blue;
        return darkOnWhite(r, g, b, clear ? 0 : max, max);
    }
    case KIND_RGBA: {
        const uint8_t *p = raw + 4 * n * size_t(x);
        if (n == 2) return darkOnWhite(be16(p), be16(p + 2), be16(p + 4), be16(p + 6), max);
        return darkOnWhite(p[0], p[1], p[2], p[3], max);
    }
    }
    return false;
}

// Sets the bits of the pixels x0, x0 + dx, ... below the width in dest
// from a raw row; dest's other bits stay.
void markBlack(const PngReadState &s, const uint8_t *raw, uint32_t x0, uint32_t dx, uint8_t *dest) {
    const uint32_t width = s.ihdr.width;
    for (uint32_t x = x0; x < width; x += dx)
        if (blackAt(s, raw, x)) dest[x / 8] = static_cast<uint8_t>(dest[x / 8] | 0x80 >> (x % 8));
}

// Adam7's first column and column step per pass.
const uint32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
const uint32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

// After the last row: the chunks up to the end marker, so that a file cut
// after its pixels is not taken for whole.
bool readToEnd(PngReadState *s, std::string *why) {
    int rc = spng_decode_chunks(s->ctx);
    // libspng 0.7 takes an end of file inside the end marker's checksum for
    // a checksum to skip (both are -1); the stream knows better.
    if (rc == 0 && std::feof(s->file)) rc = SPNG_IO_EOF;
    if (rc == 0) return true;
    *why = readFailure(rc, -1);
    if (rc == SPNG_IO_EOF || rc == SPNG_EOF) *why += ", after its pixels";
    return false;
}

// An interlaced PNG: every pass into the 1-bit picture.
bool readInterlaced(PngReadState *s, std::string *why) {
    const size_t rowBytes = rowBytesOf(static_cast<int32_t>(s->ihdr.width));
    const uint64_t total = uint64_t(rowBytes) * s->ihdr.height;
    // calloc, not a zero-filling new: the system's fresh pages are zero
    // already and stay uncommitted until a pass writes them, so a small file
    // claiming a huge picture does not take all of it up front.
    if (total > PTRDIFF_MAX ||
        !(s->picture = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(total), 1)))) {
        *why = "not enough memory to hold the interlaced picture (" + std::to_string(total) +
               " bytes at 1 bit per pixel)";
        return false;
    }
    for (;;) {
        // The whole file is read here, before the module sees a row.
        if (interruptRequested()) {
            *why = "interrupted";
            return false;
        }
        spng_row_info info{};
        int rc = spng_get_row_info(s->ctx, &info);
        if (rc == 0) {
            // Passes below 8 bits per pixel are ORed into the row.
            std::memset(s->raw, 0, s->rawBytes);
            rc = spng_decode_row(s->ctx, s->raw, s->rawBytes);
            if (rc == 0 || rc == SPNG_EOI)
                markBlack(*s, s->raw, kPassX0[info.pass], kPassDx[info.pass],
                          s->picture + rowBytes * info.row_num);
        }
        if (rc == SPNG_EOI) return readToEnd(s, why);
        if (rc != 0) {
            *why = readFailure(rc, -1) + " (interlaced, in pass " + std::to_string(info.pass + 1) + " of 7)";
            return false;
        }
    }
}

}  // namespace

bool pngSniff(const std::string &path) {
    std::FILE *f = openFile(path, "rb");
    if (!f) return false;
    uint8_t head[sizeof kSignature];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n > 0 && std::memcmp(head, kSignature, n) == 0;
}

int64_t pngRows(const std::string &path) {
    std::FILE *f = openFile(path, "rb");
    if (!f) return 0;
    // The signature, then the header chunk, which a PNG must begin with:
    // length, "IHDR", width, height (big-endian).
    uint8_t head[sizeof kSignature + 16];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const uint8_t *chunk = head + sizeof kSignature;
    if (n != sizeof head || std::memcmp(head, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return 0;
    uint32_t height = static_cast<uint32_t>(chunk[12]) << 24 | static_cast<uint32_t>(chunk[13]) << 16 |
                      static_cast<uint32_t>(chunk[14]) << 8 | chunk[15];
    return height <= 0x7FFFFFFFu ? height : 0;
}

bool pngOpen(const std::string &path, PngReader *reader, std::string *why) {
    pngClose(reader);
    reader->width = reader->height = 0;
    PngReadState *s = new (std::nothrow) PngReadState();
    if (!s) {
        *why = "not enough memory to read the PNG";
        return false;
    }
    reader->state = s;
    int rc = 0;
    uint64_t rawBytes = 0;
    s->file = openFile(path, "rb");
    if (!s->file) {
        *why = "cannot open the file: " + lastErrorText();
        goto fail;
    }
    s->ctx = spng_ctx_new(0);
    if (!s->ctx) {
        *why = std::string("cannot read the PNG: ") + spng_strerror(SPNG_EMEM);  // or why there is no library
        goto fail;
    }
    spng_set_chunk_limits(s->ctx, kChunkCacheLimit, kChunkCacheLimit);
    if ((rc = spng_set_png_file(s->ctx, s->file)) != 0 || (rc = spng_get_ihdr(s->ctx, &s->ihdr)) != 0) {
        *why = rc == SPNG_ESIGNATURE ? std::string("not a PNG file") : readFailure(rc, -1);
        goto fail;
    }
    // libspng has checked the header: width and height within 1 .. 2^31 - 1,
    // a valid pairing of colour type and depth.
    reader->width = static_cast<int32_t>(s->ihdr.width);
    reader->height = static_cast<int32_t>(s->ihdr.height);
    s->sampleBytes = s->ihdr.bit_depth == 16 ? 2 : 1;
    rc = spng_get_trns(s->ctx, &s->trns);
    if (rc != 0 && rc != SPNG_ECHUNKAVAIL) {
        *why = readFailure(rc, -1);
        goto fail;
    }
    s->hasTrns = rc == 0;
    switch (s->ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        s->kind = s->ihdr.bit_depth == 16 ? KIND_GREY16 : KIND_TABLE;
        break;
    case SPNG_COLOR_TYPE_INDEXED: s->kind = KIND_TABLE; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: s->kind = KIND_GREY_ALPHA; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: s->kind = KIND_RGB; break;
    default: s->kind = KIND_RGBA; break;
    }
    if (s->kind == KIND_TABLE && !buildTable(s, why)) goto fail;
    s->invertOnly = s->ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && s->ihdr.bit_depth == 1 &&
                    !s->hasTrns && !s->ihdr.interlace_method;
    rawBytes = (uint64_t(s->ihdr.width) * channelsOf(s->ihdr.color_type) * s->ihdr.bit_depth + 7) / 8;
    if (rawBytes > PTRDIFF_MAX || !(s->raw = new (std::nothrow) uint8_t[static_cast<size_t>(rawBytes)])) {
        *why = "not enough memory for a row of " + std::to_string(rawBytes) + " bytes";
        goto fail;
    }
    s->rawBytes = static_cast<size_t>(rawBytes);
    // Raw samples: the file's own layout, big-endian, nothing applied.
    if ((rc = spng_decode_image(s->ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE)) != 0) {
        *why = readFailure(rc, -1);
        goto fail;
    }
    return true;
fail:
    pngClose(reader);
    return false;
}

bool pngReadRow(PngReader *reader, int32_t row, uint8_t *dest, std::string *why) {
    PngReadState *s = reader->state;
    const size_t bytes = rowBytesOf(reader->width);
    if (row != s->nextRow) {
        *why = "row " + std::to_string(row) + " was asked for out of order";
        return false;
    }
    if (s->ihdr.interlace_method) {
        if (row == 0 && !readInterlaced(s, why)) return false;
        std::memcpy(dest, s->picture + bytes * static_cast<size_t>(row), bytes);
    } else {
        int rc = spng_decode_row(s->ctx, s->raw, s->rawBytes);
        if (rc != 0 && rc != SPNG_EOI) {
            *why = readFailure(rc, row);
            return false;
        }
        if (s->invertOnly) {
            invertRow(s->raw, reader->width, dest);
        } else {
            std::memset(dest, 0, bytes);
            markBlack(*s, s->raw, 0, 1, dest);
        }
        if (rc == SPNG_EOI && !readToEnd(s, why)) return false;
    }
    s->nextRow = row + 1;
    return true;
}

void pngClose(PngReader *reader) {
    PngReadState *s = reader->state;
    if (!s) return;
    if (s->ctx) spng_ctx_free(s->ctx);
    if (s->file) std::fclose(s->file);
    delete[] s->raw;
    std::free(s->picture);
    delete s;
    reader->state = nullptr;
}

PngReader::~PngReader() { pngClose(this); }

// ---- writing ----

struct PngWriteState {
    spng_ctx *ctx = nullptr;
    std::FILE *stream = nullptr;
    int32_t width = 0;
    uint8_t *row = nullptr;  // the row inverted: PNG greyscale has 0 for black
    std::string streamError;
};

namespace {

int writeToStream(spng_ctx *, void *user, void *data, size_t length) {
    PngWriteState *s = static_cast<PngWriteState *>(user);
    if (std::fwrite(data, 1, length, s->stream) == length) return 0;
    // Called from libspng's C frames: nothing may be thrown through them.
    try {
        s->streamError = lastErrorText();
    } catch (...) {
    }
    return SPNG_IO_ERROR;
}

std::string writeFailure(const PngWriteState &s, int rc) {
    if (!s.streamError.empty()) return s.streamError;
    return "the PNG encoder failed: " + spngText(rc);
}

}  // namespace

bool pngWriteBegin(std::FILE *stream, int32_t width, int32_t height, PngWriter *writer,
                   std::string *why) {
    pngWriteEnd(writer);
    PngWriteState *s = new (std::nothrow) PngWriteState();
    const size_t bytes = rowBytesOf(width);
    if (!s || !(s->row = new (std::nothrow) uint8_t[bytes]) ||
        !(s->ctx = spng_ctx_new(SPNG_CTX_ENCODER))) {
        *why = s && s->row ? std::string("cannot write the PNG: ") + spng_strerror(SPNG_EMEM)  // or why there is no library
                           : "not enough memory for a row of " + std::to_string(bytes) + " bytes";
        writer->state = s;
        pngWriteEnd(writer);
        return false;
    }
    writer->state = s;
    s->stream = stream;
    s->width = width;
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 1;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    int rc;
    if ((rc = spng_set_png_stream(s->ctx, writeToStream, s)) != 0 ||
        (rc = spng_set_ihdr(s->ctx, &ihdr)) != 0 ||
        (rc = spng_encode_image(s->ctx, nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) != 0) {
        *why = writeFailure(*s, rc);
        pngWriteEnd(writer);
        return false;
    }
    return true;
}

bool pngWriteRow(PngWriter *writer, const uint8_t *row, std::string *why) {
    PngWriteState *s = writer->state;
    const size_t bytes = rowBytesOf(s->width);
    invertRow(row, s->width, s->row);
    // The last row gives SPNG_EOI once the end marker is out.
    int rc = spng_encode_row(s->ctx, s->row, bytes);
    if (rc == 0 || rc == SPNG_EOI) return true;
    *why = writeFailure(*s, rc);
    return false;
}

void pngWriteEnd(PngWriter *writer) {
    PngWriteState *s = writer->state;
    if (!s) return;
    if (s->ctx) spng_ctx_free(s->ctx);
    delete[] s->row;
    delete s;
    writer->state = nullptr;
}

PngWriter::~PngWriter() { pngWriteEnd(this); }

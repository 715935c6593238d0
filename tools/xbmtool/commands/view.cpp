// xbmtool view: the picture in the terminal, XBM through the same load path
// as decode, PBM and PNG through their readers, row by row. A text cell
// shows two pixel rows when the picture fits (half blocks, 1:1); a wider
// picture is scaled to exactly the width asked, each cell split in four
// quadrants whose shares of black pick a quadrant block, or a shade block
// where the whole cell is a mixture.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <emmintrin.h>
#include <tmmintrin.h>

#include "commands.h"
#include "driver.h"
#include "files/input.h"
#include "files/tempfiles.h"
#include "pictures/pbm.h"
#include "pictures/png.h"
#include "platform/platform.h"

namespace {

// Text columns for the picture: the terminal's, else COLUMNS, else 80.
int availableColumns() {
    int columns = terminalColumns();
    if (columns > 0) return columns;
    const char *env = std::getenv("COLUMNS");
    if (env) {
        long v = std::strtol(env, nullptr, 10);
        if (v > 0 && v < 100000) return static_cast<int>(v);
    }
    return 80;
}

// The sixteen quadrant blocks, indexed by upper left 1, upper right 2,
// lower left 4, lower right 8; then at SHADE the shades from light to dark.
// Their sizes in bytes, and in ASCII: '#' where the block covers half the
// cell or more.
const char CELLS[19][4] = {
    " ",            "\xE2\x96\x98", "\xE2\x96\x9D", "\xE2\x96\x80",
    "\xE2\x96\x96", "\xE2\x96\x8C", "\xE2\x96\x9E", "\xE2\x96\x9B",
    "\xE2\x96\x97", "\xE2\x96\x9A", "\xE2\x96\x90", "\xE2\x96\x9C",
    "\xE2\x96\x84", "\xE2\x96\x99", "\xE2\x96\x9F", "\xE2\x96\x88",
    "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93"};
const int SHADE = 16;
const uint8_t CELL_SIZES[19] = {1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
const char ASCII_CELLS[] = "...#.###.#######.##";

// ---- A picture scaled down ----
//
// A cell is width / cells pixels wide and twice that high, and its four
// quadrants are half a cell each way. A quadrant's share of black is counted
// at a grid of sample points, kx across and ky down, the centres of the
// grid's parts: as many each way as the quadrant has whole pixels, from one
// to eight. Only the rows that hold sample points are looked at. Where a
// quadrant is a whole number of pixels each way, up to eight, its points
// are its pixels and its share is its exact area; the counts are integers,
// so a share exactly on a threshold is decided alike on every build.

const int64_t MAX_SAMPLES = 8;  // sample points of a quadrant each way, at most

struct View {
    int32_t width = 0;
    int32_t height = 0;
    int64_t cells = 0;
    bool invert = false;
    bool ascii = false;
    std::vector<char> text;  // drawn lines not yet written: the first `used` bytes
    size_t used = 0;

    // A picture that fits: two pixel rows a line, the upper held until the lower comes.
    std::vector<uint8_t> upper;

    // A picture scaled down.
    int64_t kx = 1;                  // sample points across a quadrant
    // How a sample row is taken: its pixels added up per column, or (a
    // picture much wider than the text) only at the sample points. Where a
    // quadrant is under two pixels wide (one point across: narrow) the two
    // quadrant rows' counts share a byte per column; under one (fine) it is
    // also under two high, one sample row, and the byte holds two bits.
    enum Sampling { COLUMNS, POINTS, NARROW, FINE } sampling = COLUMNS;
    std::vector<int32_t> columns;    // the column of each sample point, kx a quadrant, left to right
    std::vector<int32_t> bytes;      // at points: the row byte of each sample point
    std::vector<uint8_t> masks;      // and its pixel's bit in that byte
    // Per pixel column of the upper and the lower quadrant row, black in the
    // sample rows so far (narrow and fine: both in the first, the lower's
    // as 16 or 4).
    std::vector<uint8_t> spread[2];
    std::vector<uint8_t> chars;      // the line's cells, as indexes in CELLS
    std::vector<uint8_t> shuffles;   // fine: each block of sixteen quadrants' columns from its first
    std::vector<int32_t> blockColumns;
    int64_t lines = 0;               // text lines: those whose top lies inside the picture
    int64_t line = 0;                // the line being drawn
    int64_t quadrantRow = 0;         // the next sample row's quadrant row,
    int64_t sample = 0;              // its index there,
    int64_t samples = 0;             // the quadrant row's sample rows,
    int64_t sampleRow = 0;           // and the picture row that holds it
    // Black sample points so far of each quadrant of the line, in its upper
    // and lower quadrant row (at most 64, a byte each), and the sample rows
    // taken of each.
    std::vector<uint8_t> black[2];
    int64_t taken[2] = {0, 0};
};

// The sample rows of quadrant row r: as many as the whole pixel rows of
// its part inside the picture, from one to eight; none outside. A quadrant
// row cut by the picture's bottom is sampled over the part inside, as its
// share is of that part.
int64_t samplesOf(const View &v, int64_t r) {
    const int64_t c = v.cells, top = r * v.width, bottom = std::min((r + 1) * v.width, v.height * c);
    return bottom <= top ? 0 : std::max<int64_t>(1, std::min(MAX_SAMPLES, (bottom - top) / c));
}

// The picture row of the next sample row, none (past the last row) outside.
void nextSampleRow(View *v) {
    const int64_t c = v->cells, r = v->quadrantRow, k = v->samples;
    const int64_t top = r * v->width, bottom = std::min((r + 1) * v->width, v->height * c);
    v->sampleRow = k == 0 ? v->height : (2 * k * top + (2 * v->sample + 1) * (bottom - top)) / (2 * c * k);
}


// The fine sample points sixteen quadrants at a time: a quadrant is under a
// pixel wide, so sixteen of them take their columns from sixteen bytes from
// the first one's, which a shuffle picks. The shuffles, a block's first
// column and its indexes from there, are made once.
void makeFineShuffles(View *v) {
    const size_t blocks = v->columns.size() / 16;
    v->shuffles.resize(16 * blocks);
    v->blockColumns.resize(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const int32_t first = v->columns[16 * b];
        v->blockColumns[b] = first;
        for (int j = 0; j < 16; ++j) v->shuffles[16 * b + j] = static_cast<uint8_t>(v->columns[16 * b + j] - first);
    }
}

// The line's counts and the sample points: at most about 13 MB, for a
// picture under 128 times wider than 100,000 columns; wider, a few per cell.
void allocateScaled(View *v) {
    const int64_t w = v->width, c = v->cells, points = 2 * c * v->kx;
    v->columns.resize(static_cast<size_t>(points));
    for (int64_t p = 0; p < points; ++p) {
        const int64_t q = p / v->kx, i = p % v->kx;
        v->columns[static_cast<size_t>(p)] = static_cast<int32_t>((2 * q * v->kx + 2 * i + 1) * w / (4 * c * v->kx));
    }
    if (v->sampling == View::POINTS) {
        for (int32_t x : v->columns) {
            v->bytes.push_back(x / 8);
            v->masks.push_back(static_cast<uint8_t>(0x80 >> (x % 8)));
        }
    } else {
        for (int half = 0; half < (v->sampling == View::FINE || v->sampling == View::NARROW ? 1 : 2); ++half)
            v->spread[half].assign(8 * rowBytesOf(v->width) + 16, 0);  // and a block's sixteen beyond the last
    }
    if (v->sampling == View::COLUMNS || v->sampling == View::POINTS)
        for (std::vector<uint8_t> &b : v->black) b.assign(static_cast<size_t>(2 * c), 0);
    v->chars.assign(static_cast<size_t>(c), 0);
    if (v->sampling == View::FINE) makeFineShuffles(v);
}

void beginScaled(View *v) {
    const int64_t w = v->width, c = v->cells;  // c < w
    v->kx = std::max<int64_t>(1, std::min(MAX_SAMPLES, w / (2 * c)));
    v->sampling = w < 2 * c   ? View::FINE
                  : w < 4 * c ? View::NARROW
                  : w < 128 * c ? View::COLUMNS
                              : View::POINTS;
    v->lines = (static_cast<int64_t>(v->height) * c + 2 * w - 1) / (2 * w);
    v->samples = samplesOf(*v, 0);
    nextSampleRow(v);
    allocateScaled(v);
}

// Asked once, as the tool starts: constants from then on. The tests take
// the plain loops too, as a processor without the vector units would.
const bool VECTORS = std::getenv("XBMTOOL_NO_VECTORS") == nullptr;
const bool CPU_HAS_SSE2 = VECTORS && (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);
const bool CPU_HAS_SSSE3 = CPU_HAS_SSE2 && __builtin_cpu_supports("ssse3") != 0;

// counts[x] += value for each black pixel x of the row's `bytes` bytes,
// sixteen source bytes (128 pixels) a round: each byte copied into eight
// lanes, which keep their own pixel's bit.
__attribute__((target("sse2"), noinline)) size_t addPixelsSse2(uint8_t *counts, const uint8_t *row, size_t bytes,
                                                             uint8_t value) {
    const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i values = _mm_set1_epi8(static_cast<char>(value));
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i pairs[2] = {_mm_unpacklo_epi8(source, source), _mm_unpackhi_epi8(source, source)};
        for (int p = 0; p < 2; ++p) {
            const __m128i fours[2] = {_mm_unpacklo_epi16(pairs[p], pairs[p]), _mm_unpackhi_epi16(pairs[p], pairs[p])};
            for (int f = 0; f < 2; ++f) {
                const __m128i eights[2] = {_mm_unpacklo_epi32(fours[f], fours[f]), _mm_unpackhi_epi32(fours[f], fours[f])};
                for (int e = 0; e < 2; ++e) {
                    const __m128i black = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(eights[e], bits), bits), values);
                    __m128i *at = reinterpret_cast<__m128i *>(counts + 8 * i + 64 * p + 32 * f + 16 * e);
                    _mm_storeu_si128(at, _mm_add_epi8(_mm_loadu_si128(at), black));
                }
            }
        }
    }
    return i;
}

// Adds the row's black sample points to the quadrant row of the line at half.
void addSamples(View *v, const uint8_t *row, int half) {
    if (v->sampling != View::POINTS) {
        // Each pixel's black, a byte each (where the quadrant rows share
        // the bytes, the lower's as 4 for fine, 16 for narrow); the bits
        // beyond the width land beyond the sample points.
        const bool shared = v->sampling == View::FINE || v->sampling == View::NARROW;
        uint8_t *counts = v->spread[shared ? 0 : half].data();
        const uint8_t value = !shared || half == 0 ? 1 : v->sampling == View::FINE ? 4 : 16;
        const size_t bytes = rowBytesOf(v->width);
        size_t i = CPU_HAS_SSE2 ? addPixelsSse2(counts, row, bytes, value) : 0;
        for (; i < bytes; ++i)
            for (int bit = 0; bit < 8; ++bit) counts[8 * i + bit] += (row[i] >> (7 - bit) & 1) * value;
        return;
    }
    const int32_t *bytes = v->bytes.data();
    const uint8_t *masks = v->masks.data();
    uint8_t *black = v->black[half].data();
    const size_t quadrants = v->black[half].size(), kx = static_cast<size_t>(v->kx);
    for (size_t q = 0; q < quadrants; ++q) {
        unsigned n = 0;
        for (size_t i = q * kx; i < q * kx + kx; ++i) n += (row[bytes[i]] & masks[i]) != 0;
        black[q] = static_cast<uint8_t>(black[q] + n);
    }
}

// The black of each quadrant from the columns' counts, K points across.
template <size_t K>
void gatherColumns(View *v) {
    const size_t quadrants = v->black[0].size();
    const int32_t *columns = v->columns.data();
    for (int half = 0; half < 2; ++half) {
        const uint8_t *spread = v->spread[half].data();
        uint8_t *black = v->black[half].data();
        for (size_t q = 0; q < quadrants; ++q) {
            unsigned n = 0;
            for (size_t i = 0; i < K; ++i) n += spread[columns[K * q + i]];
            black[q] = static_cast<uint8_t>(n);
        }
    }
}

void gatherColumns(View *v) {
    switch (v->kx) {
        case 1: return gatherColumns<1>(v);
        case 2: return gatherColumns<2>(v);
        case 3: return gatherColumns<3>(v);
        case 4: return gatherColumns<4>(v);
        case 5: return gatherColumns<5>(v);
        case 6: return gatherColumns<6>(v);
        case 7: return gatherColumns<7>(v);
        default: return gatherColumns<8>(v);
    }
}

// Room for size more bytes of text after those used.
char *roomFor(View *v, size_t size) {
    if (v->text.size() < v->used + size) v->text.resize(v->used + size);  // grows a few times, then stays
    return v->text.data() + v->used;
}

// A line is drawn in two steps: each cell's character as its index in
// CELLS, a byte a cell; then their text.

// A cell's text: its bytes (UTF-8 or ASCII) and, in the last byte, how
// many; copied as four bytes at once, the text's own kept.
struct Glyph {
    char text[3];
    uint8_t size;
};
struct Glyphs {
    Glyph of[SHADE + 3];
    explicit Glyphs(bool ascii) {
        for (int i = 0; i < SHADE + 3; ++i) {
            std::memcpy(of[i].text, ascii ? &ASCII_CELLS[i] : CELLS[i], ascii ? 1 : 3);
            of[i].size = ascii ? 1 : CELL_SIZES[i];
        }
    }
};
const Glyphs GLYPHS(false), ASCII_GLYPHS(true);

// The text of the line's cells, from their indexes, and the line's end.
void putCells(View *v) {
    const size_t count = static_cast<size_t>(v->cells);
    const uint8_t *cells = v->chars.data();
    char *const start = roomFor(v, 3 * count + 2);  // the last copy may reach a byte beyond
    char *out = start;
    size_t x = 0;
    if (v->ascii) {
        for (; x < count; ++x) *out++ = ASCII_CELLS[cells[x]];
    } else {
        const Glyph *glyphs = GLYPHS.of;
        for (; x < count; ++x) {
            // The size from the word copied: read again after the store, it would wait on that store.
            uint32_t word;
            std::memcpy(&word, &glyphs[cells[x]], 4);
            std::memcpy(out, &word, 4);
            out += word >> 24;  // the last byte (the targets are little-endian)
        }
    }
    *out++ = '\n';
    v->used += static_cast<size_t>(out - start);
}

// The next line from nothing.
void endLine(View *v) {
    // Counts at the sample points are added to; those from the columns are set.
    if (v->sampling == View::POINTS)
        for (std::vector<uint8_t> &b : v->black) std::fill(b.begin(), b.end(), 0);
    for (std::vector<uint8_t> &b : v->spread) std::fill(b.begin(), b.end(), 0);
    v->taken[0] = v->taken[1] = 0;
    v->line++;
}

// Cells of the fine line, sixteen at a time from two blocks of quadrants,
// as far as whole blocks reach; the cells done.
__attribute__((target("ssse3"), noinline)) size_t fineCellsSsse3(View *v, unsigned flip) {
    const size_t pairs = v->blockColumns.size() / 2;
    const uint8_t *bits = v->spread[0].data(), *shuffles = v->shuffles.data();
    const int32_t *firsts = v->blockColumns.data();
    uint8_t *chars = v->chars.data();
    const __m128i lows = _mm_set1_epi16(0xFF), flips = _mm_set1_epi8(static_cast<char>(flip));
    for (size_t k = 0; k < pairs; ++k) {
        __m128i halves[2];
        for (int h = 0; h < 2; ++h) {
            const size_t b = 2 * k + static_cast<size_t>(h);
            const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bits + firsts[b]));
            const __m128i quadrants =
                _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuffles + 16 * b)));
            // Each cell's left quadrant in the low byte of a 16-bit lane, its right in the high.
            halves[h] = _mm_or_si128(_mm_and_si128(quadrants, lows), _mm_slli_epi16(_mm_srli_epi16(quadrants, 8), 1));
        }
        const __m128i cells = _mm_xor_si128(_mm_packus_epi16(halves[0], halves[1]), flips);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(chars + 16 * k), cells);
    }
    return 16 * pairs;
}

// A line where each quadrant has one sample point: the pattern of the
// quadrants' bits is the block.
void drawFine(View *v) {
    // Inverted, the quadrants inside the picture swap.
    const unsigned flip = v->invert ? (v->taken[0] ? 3u : 0u) | (v->taken[1] ? 12u : 0u) : 0u;
    const size_t cells = static_cast<size_t>(v->cells);
    const uint8_t *bits = v->spread[0].data();
    const int32_t *columns = v->columns.data();
    uint8_t *chars = v->chars.data();
    size_t x = CPU_HAS_SSSE3 ? fineCellsSsse3(v, flip) : 0;
    for (; x < cells; ++x)
        chars[x] = static_cast<uint8_t>((bits[columns[2 * x]] | bits[columns[2 * x + 1]] << 1) ^ flip);
    putCells(v);
    endLine(v);
}

// A cell's index by its quadrants' tests (bit 0 black, bit 1 a mixture's;
// two bits a quadrant, upper left first): the block of its black quadrants,
// or SHADE_BY_MEAN where all four are a mixture's.
const uint8_t SHADE_BY_MEAN = 0xFF;
struct CellsByTests {
    uint8_t of[256];
    CellsByTests() {
        for (int tests = 0; tests < 256; ++tests) {
            int pattern = 0;
            for (int q = 0; q < 4; ++q) pattern |= (tests >> (2 * q) & 1) << q;
            of[tests] = (tests & 0xAA) == 0xAA ? SHADE_BY_MEAN : static_cast<uint8_t>(pattern);
        }
    }
};
const CellsByTests CELL_BY_TESTS;

// What a quadrant's count of black points adds to its cell, by the
// quadrant's place (upper left, upper right, lower left, lower right): its
// tests in their two bits, and above them its part of the cell's mean
// share as a whole number (inverted, of the white points). The places'
// test bits do not overlap, so the four entries of a cell are added.
// Counts are at most 64, so the mean's parts fit: n0 * n1 * 4 at most.
struct CellTables {
    uint32_t of[4][MAX_SAMPLES * MAX_SAMPLES + 1];
    uint32_t three, five;  // the mean's parts at 3/8 and 5/8 of the whole
};

void makeCellTables(const View &v, const int64_t n[2], CellTables *t) {
    std::memset(t->of, 0, sizeof t->of);
    for (int q = 0; q < 4; ++q) {
        const int64_t all = n[q / 2], other = n[1 - q / 2];
        for (int64_t k = 0; k <= all; ++k) {
            const int64_t b = v.invert ? all - k : k;
            const int64_t tests = (2 * b >= all && all > 0) | (4 * b > all && 4 * b < 3 * all) << 1;
            // The mean of the four shares is (upper black * n1 + lower black * n0) / (2 * n0 * n1).
            t->of[q][k] = static_cast<uint32_t>(tests << (2 * q) | b * other << 8);
        }
    }
    // mean >= 3/8 where the parts, twice, reach 3 * n0 * n1; 5/8 likewise.
    t->three = static_cast<uint32_t>(3 * n[0] * n[1]);
    t->five = static_cast<uint32_t>(5 * n[0] * n[1]);
}

// The cell's index from the sum of its quadrants' entries: its block, or a
// shade where all four are a mixture's. Both are made and one taken: which
// it is, is unpredictable in noise.
inline uint8_t cellOf(const CellTables &t, uint32_t sum) {
    const unsigned block = CELL_BY_TESTS.of[sum & 0xFF];
    const uint32_t twice = 2 * (sum >> 8);
    const unsigned shade = SHADE + (twice >= t.three) + (twice >= t.five);
    const unsigned isShade = 0u - static_cast<unsigned>(block == SHADE_BY_MEAN);
    return static_cast<uint8_t>((shade & isShade) | (block & ~isShade));
}

// A narrow line: one point across a quadrant, each column's counts for the
// upper and the lower quadrant row in one byte, the lower's in the high four bits.
void drawNarrow(View *v, const CellTables &t) {
    // A column's byte as a cell's left quadrants, and as its right ones.
    uint32_t left[256], right[256];
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned up = byte & 15, down = byte >> 4;  // the counts: at most 8
        left[byte] = t.of[0][up] + t.of[2][down];
        right[byte] = t.of[1][up] + t.of[3][down];
    }
    const size_t cells = static_cast<size_t>(v->cells);
    const uint8_t *counts = v->spread[0].data();
    const int32_t *columns = v->columns.data();
    uint8_t *chars = v->chars.data();
    for (size_t x = 0; x < cells; ++x) chars[x] = cellOf(t, left[counts[columns[2 * x]]] + right[counts[columns[2 * x + 1]]]);
}

// The line's cells onto the text. A quadrant is black where at least half
// its points are, a mixture's where more than a quarter and fewer than
// three quarters are; a cell of four mixtures' quadrants is a shade by the
// mean of their shares (from 3/8 the middle one, from 5/8 the dark one),
// any other the block of its black quadrants.
void drawScaled(View *v) {
    if (v->sampling == View::FINE) return drawFine(v);
    if (v->sampling == View::COLUMNS) gatherColumns(v);
    const int64_t n[2] = {v->taken[0] * v->kx, v->taken[1] * v->kx};  // points inside the picture
    CellTables t;
    makeCellTables(*v, n, &t);
    if (v->sampling == View::NARROW) {
        drawNarrow(v, t);
    } else {
        const size_t cells = static_cast<size_t>(v->cells);
        const uint8_t *up = v->black[0].data(), *down = v->black[1].data();
        uint8_t *chars = v->chars.data();
        for (size_t x = 0; x < cells; ++x)
            chars[x] = cellOf(t, t.of[0][up[2 * x]] + t.of[1][up[2 * x + 1]] + t.of[2][down[2 * x]] + t.of[3][down[2 * x + 1]]);
    }
    putCells(v);
    endLine(v);
}

void scaledRow(View *v, const uint8_t *row, int32_t y) {
    // Two quadrant rows' samples may fall in one pixel row where the lower is cut short.
    while (y == v->sampleRow) {
        const int half = static_cast<int>(v->quadrantRow % 2);
        addSamples(v, row, half);
        v->taken[half]++;
        if (++v->sample == v->samples) {
            v->sample = 0;
            v->samples = samplesOf(*v, ++v->quadrantRow);
            if (v->quadrantRow / 2 != v->line) drawScaled(v);  // the line's last sample row
        }
        nextSampleRow(v);
    }
    if (y + 1 == v->height)
        while (v->line < v->lines) drawScaled(v);
}

// Half blocks for two pixel rows at once, four pixels (a nibble of each)
// at a time: up to 12 bytes of text and their length.
struct HalfBlocks {
    char text[256][12];
    uint8_t length[256];
};

HalfBlocks makeHalfBlocks(bool ascii) {
    HalfBlocks t;
    for (int i = 0; i < 256; ++i) {
        std::string s;
        for (int bit = 3; bit >= 0; --bit) {
            const int up = (i >> (4 + bit)) & 1, down = (i >> bit) & 1;
            s += ascii ? (up | down ? "#" : ".") : CELLS[up * 3 | down * 12];
        }
        std::memcpy(t.text[i], s.data(), s.size());
        t.length[i] = static_cast<uint8_t>(s.size());
    }
    return t;
}

// A line of a picture that fits: the upper and lower pixel row, lower null
// below the picture's last row.
void drawHalves(View *v, const uint8_t *upper, const uint8_t *lower) {
    static const HalfBlocks blocks = makeHalfBlocks(false), plain = makeHalfBlocks(true);
    const HalfBlocks &t = v->ascii ? plain : blocks;
    const uint8_t flip = v->invert ? 0xFF : 0;
    auto nibbles = [&](size_t n) {  // the upper nibble pair, then the lower
        const int shift = n % 2 ? 0 : 4;
        const int up = ((upper[n / 2] ^ flip) >> shift) & 15, down = lower ? ((lower[n / 2] ^ flip) >> shift) & 15 : 0;
        return up << 4 | down;
    };
    const size_t whole = static_cast<size_t>(v->width) / 4;
    char *const start = roomFor(v, 12 * whole + 12 + 1);
    char *p = start;
    for (size_t n = 0; n < whole; ++n) {
        const int i = nibbles(n);
        std::memcpy(p, t.text[i], 12);
        p += t.length[i];
    }
    // The last pixels, fewer than four: the first of the nibble's text, cell by cell.
    if (const int rest = v->width % 4) {
        const int i = nibbles(whole);
        const char *cell = t.text[i];
        for (int k = 0; k < rest; ++k) {
            const size_t size = *cell == ' ' || *cell == '#' || *cell == '.' ? 1 : 3;
            std::memcpy(p, cell, size);
            p += size;
            cell += size;
        }
    }
    *p++ = '\n';
    v->used += static_cast<size_t>(p - start);
}

// Writes the lines drawn so far once they are many, or all at the end.
void flushText(View *v, bool all) {
    if (v->used < (all ? 1u : 64u * 1024)) return;
    writeOut(v->text.data(), v->used);
    v->used = 0;
}

bool beginView(View *v, int32_t w, int32_t h, int columns) {
    v->width = w;
    v->height = h;
    v->cells = w < columns ? w : columns;
    if (v->cells == w) v->upper.assign(rowBytesOf(w), 0);
    else beginScaled(v);
    return true;
}

void viewRow(View *v, const uint8_t *row, int32_t y) {
    // The bits beyond the width are never drawn: the rows are taken as they come.
    if (v->cells == v->width) {
        if (y % 2 == 0) {
            std::memcpy(v->upper.data(), row, v->upper.size());
            if (y + 1 == v->height) drawHalves(v, v->upper.data(), nullptr);
        } else {
            drawHalves(v, v->upper.data(), row);
        }
    } else {
        scaledRow(v, row, y);
    }
    flushText(v, false);
}

// The first two bytes of a PBM file (plain or raw).
bool looksLikePbm(const std::string &path) {
    std::FILE *f = openFile(path, "rb");
    if (!f) return false;
    char magic[2] = {0, 0};
    const bool read = std::fread(magic, 1, 2, f) == 2;
    std::fclose(f);
    return read && magic[0] == 'P' && (magic[1] == '1' || magic[1] == '4');
}

// A PBM or PNG picture through its reader, row by row into the sink.
template <typename Reader, typename ReadRow>
bool readRows(Reader *reader, ReadRow readRow, const LoadSink &sink, std::string *why) {
    if (!sink.begin(reader->width, reader->height, why)) return false;
    std::vector<uint8_t> row(rowBytesOf(reader->width));
    for (int32_t y = 0; y < reader->height; ++y) {
        if (interruptRequested()) {
            *why = "interrupted";
            return false;
        }
        if (!readRow(reader, y, row.data(), why) || !sink.row(row.data(), row.back(), y, why)) return false;
    }
    return true;
}

bool viewFile(const FilterModule &module, const std::string &file, int columns, bool invert, bool ascii,
              std::string *why) {
    View view;
    view.invert = invert;
    view.ascii = ascii;
    LoadSink sink;
    sink.begin = [&](int32_t w, int32_t h, std::string *) { return beginView(&view, w, h, columns); };
    sink.row = [&](const uint8_t *row, uint8_t, int32_t y, std::string *) {
        viewRow(&view, row, y);
        return true;
    };
    bool ok;
    if (pngSniff(file)) {
        PngReader reader;
        ok = pngOpen(file, &reader, why) && readRows(&reader, pngReadRow, sink, why);
        pngClose(&reader);
    } else if (looksLikePbm(file)) {
        PbmReader reader;
        ok = pbmOpen(file, &reader, why) && readRows(&reader, pbmReadRow, sink, why);
        pbmClose(&reader);
    } else {
        ok = loadPicture(module, file, sink, why);
    }
    flushText(&view, true);
    std::fflush(stdout);
    return ok;
}

}  // namespace

int cmdView(int argc, char **argv) {
    int columns = 0;
    bool invert = false, ascii = false;
    CommandArgs args;
    int status = parseCommandArgs(argc, argv, "view", [&](int i, int n, char **v) {
        if (std::strcmp(v[i], "--invert") == 0) {
            invert = true;
            return 1;
        }
        if (std::strcmp(v[i], "--ascii") == 0) {
            ascii = true;
            return 1;
        }
        if (std::strcmp(v[i], "--width") != 0) return 0;
        char *end = nullptr;
        long w = i + 1 < n ? std::strtol(v[i + 1], &end, 10) : 0;
        if (i + 1 >= n || *end != '\0' || w < 1 || w > 100000) {
            usageError("--width needs a number of columns from 1 to 100000");
            return -1;
        }
        columns = static_cast<int>(w);
        return 2;
    }, &args);
    if (status >= 0) return status;
    const std::vector<std::string> &files = args.files;
    if (files.empty()) return usageError("view needs at least one FILE");
    if (columns == 0) columns = availableColumns();
    if (!speaksUtf8()) ascii = true;

    FilterModule module;
    if (!openModule(args.modulePath, &module)) return EXIT_NO_MODULE;
    useUtf8Console();
    bool allOk = true;
    for (const std::string &file : files) {
        if (files.size() > 1) {
            writeOut(file + ":\n");
            std::fflush(stdout);
        }
        std::string why;
        Input in;
        bool ok = inputBegin(file, &in, &why) && viewFile(module, in.path, columns, invert, ascii, &why);
        inputEnd(&in);
        if (!ok) {
            reportFailure(file, why);
            allOk = false;
        }
    }
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

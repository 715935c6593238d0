// xbmtool view: the picture in the terminal, XBM through the same load path
// as decode, PBM and PNG through their readers, row by row. A text cell
// shows two pixel rows when the picture fits (half blocks, 1:1); a wider
// picture is scaled to exactly the width asked, each cell split in four
// quadrants whose shares of black pick a quadrant block, or a shade block
// where the whole cell is a mixture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include <emmintrin.h>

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

// The character for a cell from the shares of black of its quadrants
// (upper left, upper right, lower left, lower right), each 0..1: a shade by
// the mean where every quadrant is a mixture (fine texture, noise), else the
// quadrant block of the quadrants that are at least half black, which keeps
// edges and thin strokes sharp.
const char *cellCharacter(const double share[4]) {
    int pattern = 0;
    bool mixed = true;
    double sum = 0;
    for (int q = 0; q < 4; ++q) {
        if (share[q] >= 0.5) pattern |= 1 << q;
        if (share[q] <= 0.25 || share[q] >= 0.75) mixed = false;
        sum += share[q];
    }
    if (!mixed) return CELLS[pattern];
    double mean = sum / 4;
    return CELLS[SHADE + (mean < 0.375 ? 0 : mean < 0.625 ? 1 : 2)];
}

// ---- The floating-point sums ----
//
// How the view has always summed the shares. Kept to draw the lines whose
// shares lie on a threshold, where the rounding of these sums decides.

// The picture in cells: `cells` columns, each `scale` pixels wide and two
// quadrants of `scale` pixel rows high (a quadrant is half a cell wide).
// Black is summed per quadrant in units of a quadrant's area, for the text
// lines that the rows so far reach; a line is drawn once no row can add to it.
struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    int64_t cells = 0;
    double scale = 1;
    int64_t firstLine = 0;         // the text line that lines[0] holds
    std::vector<double> lines[2];  // 2 quadrant rows x 2 * cells quadrant columns, each
    std::string text;              // the lines drawn so far
};

void drawLine(Canvas *c);

// std::ceil of a value not below zero, as a whole number, without the
// call (the tool's one use of the maths library, which is then not loaded
// at every start): rounded to a double first, as the argument of the call is.
inline int64_t ceilOf(double value) {
    const volatile double rounded = value;
    const double d = rounded;
    const int64_t whole = static_cast<int64_t>(d);
    return whole < d ? whole + 1 : whole;
}

// Adds black over the pixel columns [x0, x1) at quadrant row r with weight w
// (the share of that quadrant row's height that the pixel row covers). Each
// pixel adds its own terms in order, as a span per pixel always did: shares
// are compared with thresholds, and a sum over the run, rounded otherwise,
// could tip a cell. Only pixels near a quadrant's edge take the arithmetic
// of a pixel's span; one well inside a quadrant adds the term of a whole pixel.
void addSpan(Canvas *c, int64_t x0, int64_t x1, int64_t r, double w) {
    const double qw = c->scale / 2;  // a quadrant's width in pixels
    int64_t line = r / 2;
    // Rounding may put a row's edge one quadrant row off: never outside the two lines.
    if (line < c->firstLine) return;
    while (line > c->firstLine + 1) drawLine(c);
    std::vector<double> &cells = c->lines[line - c->firstLine];
    double *row = cells.data() + (r % 2) * 2 * c->cells;
    const int64_t quadrants = 2 * c->cells;
    auto addPixel = [&](int64_t x) {
        const double left0 = static_cast<double>(x), right0 = left0 + 1;
        int64_t q0 = static_cast<int64_t>(left0 / qw), q1 = ceilOf(right0 / qw);
        if (q1 > quadrants) q1 = quadrants;
        for (int64_t q = q0; q < q1; ++q) {
            double left = q * qw > left0 ? q * qw : left0, right = (q + 1) * qw < right0 ? (q + 1) * qw : right0;
            if (right > left) row[q] += (right - left) / qw * w;
        }
    };
    // A whole pixel's term, (right - left) / qw * w with right - left = 1, in
    // the precision the expression has there (double_t).
    const double_t whole = 1.0 / qw * w;
    // Far beyond any rounding of a quadrant's edges, so that "inside" is
    // certain however the edges are evaluated.
    const double margin = 1e-6;
    int64_t x = x0;
    double px = static_cast<double>(x0);
    for (int64_t q = static_cast<int64_t>(px / qw); x < x1 && q < quadrants; ++q) {
        const double inFrom = q * qw + margin, inTo = (q + 1) * qw - margin;
        for (; x < x1 && px < inFrom; ++x, px += 1) addPixel(x);
        for (; x < x1 && px + 1 <= inTo; ++x, px += 1) row[q] += whole;
    }
    for (; x < x1; ++x) addPixel(x);
}

// The character of cell x of the line firstLine.
const char *cellOf(const Canvas *c, int64_t x) {
    const std::vector<double> &cells = c->lines[0];
    const int64_t line = c->firstLine;
    double share[4];
    for (int q = 0; q < 4; ++q) {
        int64_t r = 2 * line + q / 2;
        // The share of the quadrant row inside the picture: the last may be cut.
        double inside = (std::min(static_cast<double>(c->height), (r + 1) * c->scale) - r * c->scale) / c->scale;
        double black = cells[static_cast<size_t>((q / 2) * 2 * c->cells + 2 * x + q % 2)];
        share[q] = inside > 0 ? std::min(1.0, black / inside) : 0;
    }
    return cellCharacter(share);
}

void drawLine(Canvas *c) {
    std::string text;
    for (int64_t x = 0; x < c->cells; ++x) text += cellOf(c, x);
    c->text += text + "\n";
    c->lines[0].swap(c->lines[1]);
    std::fill(c->lines[1].begin(), c->lines[1].end(), 0.0);
    c->firstLine++;
}

// Adds the black of the row's pixels [from, to) to the quadrant rows
// [rFrom, rTo] of the line being drawn: a run that goes on beyond those
// pixels ends at their end.
void referenceRow(Canvas &canvas, const uint8_t *row, uint8_t last, int32_t y, int64_t from, int64_t to, int64_t rFrom,
                  int64_t rTo) {
    // The pixel row covers [y, y + 1) of the picture: one or two quadrant rows.
    // As doubles in memory: held in an x87 register at more precision, an
    // edge just below a whole number could land on it.
    const volatile double topStored = y / canvas.scale, bottomStored = (y + 1) / canvas.scale;
    const double top = topStored, bottom = bottomStored;
    int64_t r0 = static_cast<int64_t>(top);
    int64_t r1 = ceilOf(bottom) - 1;
    if (r1 < r0) r1 = r0;
    // Only the quadrant rows asked for are read from the canvas: others
    // would add only to sums that are thrown away.
    r0 = std::max(r0, rFrom);
    r1 = std::min(r1, rTo);
    if (r1 < r0) return;
    const int64_t lastByte = static_cast<int64_t>(rowBytesOf(canvas.width)) - 1;
    // Each run of black pixels, [start, end), is added as one span.
    int64_t start = -1;
    auto addRun = [&](int64_t end) {
        for (int64_t r = r0; r <= r1; ++r) {
            double w = std::min(bottom, static_cast<double>(r + 1)) - std::max(top, static_cast<double>(r));
            if (w > 0) addSpan(&canvas, start, end, r, w);
        }
        start = -1;
    };
    for (int64_t x = from; x < to; ++x) {
        const uint8_t b = x / 8 == lastByte ? last : row[x / 8];
        const bool black = (b & (0x80 >> (x % 8))) != 0;
        if (black && start < 0) start = x;
        if (!black && start >= 0) addRun(x);
    }
    if (start >= 0) addRun(to);
}

// ---- Exact shares ----
//
// The shares summed in integers: horizontally in units of 1 / (2 * cells)
// pixel, so that a quadrant is `width` units wide and a pixel 2 * cells;
// vertically in units of 1 / cells pixel row, so that a quadrant row is
// `width` units high and a pixel row `cells`. A quadrant's black is then an
// integer of at most width^2. Each row costs a popcount per 32 pixels and a
// few operations per quadrant, and only the rows of the line being drawn
// are held.
//
// The floating-point sums above decide a share that lies on a threshold by
// their rounding, so such a line (rare unless the scale is a small integer)
// is drawn by them again from its rows, unchanged from what it always was.
// Where the scale is a power of two they are exact and agree with the
// integers everywhere.

// The pixels that quadrant q overlaps: the one at its left edge, the one at
// its right edge (the same with no units when there is one), each with the
// units it covers, and those wholly inside, [fullFrom, fullTo); the edge
// pixels also as the byte of the row that holds them and their shift in it,
// and the ends of those inside as a byte and the shift that leaves the
// pixels of that byte before the end.
struct Quadrant {
    int32_t left = 0, right = 0;
    uint32_t leftUnits = 0, rightUnits = 0;
    int32_t fullFrom = 0, fullTo = 0;
    int32_t leftByte = 0, rightByte = 0, fromByte = 0, toByte = 0;
    uint8_t leftShift = 0, rightShift = 0, fromShift = 0, toShift = 0;
};

struct View {
    int32_t width = 0;
    int32_t height = 0;
    int64_t cells = 0;
    bool invert = false;
    bool ascii = false;
    std::string text;  // drawn lines not yet written

    // A picture that fits: two pixel rows a line, the upper held until the lower comes.
    std::vector<uint8_t> upper;

    // A picture scaled down.
    double scale = 1;                      // as the floating-point sums take it
    std::vector<Quadrant> quadrants;       // 2 * cells
    std::vector<uint8_t> row;              // the row, its pad bits clear, and a zero byte after
    std::vector<int32_t> before;           // black pixels in the bytes before each
    // Lines firstLine and firstLine + 1: 2 quadrant rows x 2 * cells each;
    // in 32 bits where a quadrant's units fit them (cheaper on a 32-bit target).
    std::vector<int64_t> black[2];
    std::vector<int32_t> narrow[2];
    bool narrowSums = false;
    int64_t firstLine = 0;
    int64_t lines = 0;                     // text lines, as the floating-point sums count them
    bool exactFloats = false;              // the floating-point sums are exact
    long double tolerance = 0;             // how near a threshold their rounding may decide
    // The rows that the line firstLine may take from, from keptFrom on; not
    // kept where they would take too much memory (then the integers decide).
    std::deque<std::vector<uint8_t>> kept;
    int64_t keptFrom = 0;
    bool keeping = true;
    Canvas canvas;  // for the floating-point sums of a cell
    // Rows wholly inside one quadrant row weigh the same: their black is
    // counted per pixel, a byte per pixel (as 32-bit words, four at a time),
    // and added to the quadrant row's sums once, before its line is drawn.
    std::vector<uint32_t> counts;
    std::vector<uint32_t> countsBefore;  // counted black in the pixels before each
    int64_t countedRow = -1;              // the quadrant row counted, -1 for none
    int countedRows = 0;
    int maxCounted = 255;
    bool interiors = false;               // some quadrant holds whole pixels
    // Where none does, a quadrant is its one or two pixels: left and
    // left + 1, with their units; the loaded row then also a byte per pixel.
    struct Edges {
        int32_t left;
        uint32_t leftUnits, rightUnits;
    };
    std::vector<Edges> edges;
    bool pixelQuadrants = false;  // quadrant q is pixel q, whole (a cell two pixels wide)
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> units;  // a row's units per quadrant, on their way to the sums
    std::vector<uint8_t> tests[2];  // the tests of a line's quadrants, a byte a cell
};

template <typename T>
T *sumsOf(View *v, int line);
template <>
int32_t *sumsOf<int32_t>(View *v, int line) { return v->narrow[line].data(); }
template <>
int64_t *sumsOf<int64_t>(View *v, int line) { return v->black[line].data(); }

// Black pixels of each byte value.
struct ByteCounts {
    uint8_t of[256];
    ByteCounts() {
        for (int i = 0; i < 256; ++i) of[i] = static_cast<uint8_t>(__builtin_popcount(i));
    }
};
const ByteCounts BLACK_OF;

// Each byte value's eight pixels as eight bytes of 0 or 1, leftmost first
// in memory, as two 32-bit words.
struct ByteSpread {
    uint32_t of[256][2];
    ByteSpread() {
        for (int i = 0; i < 256; ++i) {
            uint8_t pixels[8];
            for (int bit = 0; bit < 8; ++bit) pixels[bit] = static_cast<uint8_t>((i >> (7 - bit)) & 1);
            std::memcpy(of[i], pixels, 8);
        }
    }
};
const ByteSpread SPREAD_OF;

// The row in `row` and the running count of its black in `before`.
void loadRow(View *v, const uint8_t *row, uint8_t last) {
    const size_t bytes = rowBytesOf(v->width);
    std::memcpy(v->row.data(), row, bytes - 1);
    v->row[bytes - 1] = last;
    int32_t count = 0;
    for (size_t i = 0; i < bytes; ++i) {
        v->before[i] = count;
        count += BLACK_OF.of[v->row[i]];
    }
    v->before[bytes] = count;
}

// The first pixel row that line reaches, in whole rows.
int64_t firstRowOf(const View &v, int64_t line) { return 2 * line * v.width / v.cells; }

void beginScaled(View *v) {
    const int64_t w = v->width, c = v->cells;
    v->scale = static_cast<double>(v->width) / static_cast<double>(v->cells);
    v->quadrants.resize(static_cast<size_t>(2 * c));
    for (int64_t q = 0; q < 2 * c; ++q) {
        const int64_t lo = q * w, hi = lo + w, unit = 2 * c;
        Quadrant &d = v->quadrants[static_cast<size_t>(q)];
        d.left = static_cast<int32_t>(lo / unit);
        const int64_t right = (hi - 1) / unit;
        if (right == d.left) {
            d.leftUnits = static_cast<uint32_t>(w);
            d.right = d.left;
        } else {
            d.leftUnits = static_cast<uint32_t>((d.left + 1) * unit - lo);
            d.right = static_cast<int32_t>(right);
            d.rightUnits = static_cast<uint32_t>(hi - right * unit);
            d.fullFrom = d.left + 1;
            d.fullTo = d.right;
        }
        d.leftByte = d.left >> 3;
        d.leftShift = static_cast<uint8_t>(7 - (d.left & 7));
        d.rightByte = d.right >> 3;
        d.rightShift = static_cast<uint8_t>(7 - (d.right & 7));
        d.fromByte = d.fullFrom >> 3;
        d.fromShift = static_cast<uint8_t>(8 - (d.fullFrom & 7));
        d.toByte = d.fullTo >> 3;
        d.toShift = static_cast<uint8_t>(8 - (d.fullTo & 7));
        if (d.fullTo > d.fullFrom) v->interiors = true;
    }
    if (!v->interiors)
        for (const Quadrant &d : v->quadrants) v->edges.push_back({d.left, d.leftUnits, d.rightUnits});
    v->pixelQuadrants = w == 2 * c;
    if (!v->interiors) v->units.assign(static_cast<size_t>(2 * c), 0);
    // A quadrant's counted units (at most the rows counted times its width)
    // and the running counts stay within 32 bits.
    v->maxCounted = static_cast<int>(std::min<int64_t>(255, 0xFFFFFFFFll / (8 * static_cast<int64_t>(rowBytesOf(v->width)))));
    for (std::vector<uint8_t> &t : v->tests) t.assign(static_cast<size_t>(c), 0);
    v->narrowSums = w <= 46340;
    for (int i = 0; i < 2; ++i) {
        if (v->narrowSums) v->narrow[i].assign(static_cast<size_t>(4 * c), 0);
        else v->black[i].assign(static_cast<size_t>(4 * c), 0);
    }
    // Lines whose top lies inside the picture; and one more where the
    // bottom is exactly a line's top and the floating-point test of that
    // top, below, finds it inside.
    const int64_t units = static_cast<int64_t>(v->height) * c;
    v->lines = (units + 2 * w - 1) / (2 * w);
    if (units % (2 * w) == 0 &&
        static_cast<long double>(v->lines * 2) * static_cast<long double>(v->scale) <
            static_cast<long double>(v->height))
        v->lines++;
    bool powerOfTwo = w % c == 0 && ((w / c) & (w / c - 1)) == 0;
    v->exactFloats = powerOfTwo && w <= (1 << 24);
    // A quadrant sums about (width + 2) x (height + 2) terms in floating point.
    const long double terms = (v->scale / 2 + 2) * (v->scale + 2) + 4;
    v->tolerance = std::max(std::ldexp(1.0L, -60), terms * std::ldexp(1.0L, -48));
    v->keeping = (2 * v->scale + 4) * static_cast<double>(rowBytesOf(v->width)) <= 64.0 * 1024 * 1024;
}

// Cell x of the line firstLine from the floating-point sums over its kept
// rows. Only the pixels around the cell are summed: every term of a
// quadrant comes from the pixels it overlaps, in the same order, from
// however far left their run begins, and a pixel beyond the neighbours of
// a quadrant's edge pixels is a whole pixel beyond any rounding of its
// edges. Where the cell is surely no mixture, only the quadrants in `ask`
// (near one half) are summed: the others are on the side of one half that
// `pattern` gives, and stand in the canvas as all white or all black. The
// canvas is left zeroed again.
const char *referenceCell(const View &v, Canvas *canvas, int64_t x, unsigned ask, unsigned pattern) {
    if (canvas->lines[0].empty()) {  // once: it is left zeroed for the next
        canvas->width = v.width;
        canvas->height = v.height;
        canvas->cells = v.cells;
        canvas->scale = v.scale;
        for (std::vector<double> &l : canvas->lines) l.assign(static_cast<size_t>(4 * v.cells), 0.0);
    }
    canvas->firstLine = v.firstLine;
    const Quadrant &left = v.quadrants[static_cast<size_t>(2 * x)], &right = v.quadrants[static_cast<size_t>(2 * x + 1)];
    const bool asksLeft = (ask & 5) != 0, asksRight = (ask & 10) != 0;
    const int64_t from = std::max<int64_t>(0, (asksLeft ? left.left : right.left) - 1);
    const int64_t to = std::min<int64_t>(v.width, std::max(asksRight ? right.left : left.left,
                                                           asksRight ? right.right : left.right) + 2);
    const int64_t rFrom = 2 * v.firstLine + ((ask & 3) ? 0 : 1), rTo = 2 * v.firstLine + ((ask & 12) ? 1 : 0);
    for (size_t i = 0; i < v.kept.size(); ++i)
        referenceRow(*canvas, v.kept[i].data(), v.kept[i].back(), static_cast<int32_t>(v.keptFrom + i), from, to, rFrom,
                     rTo);
    std::vector<double> &sums = canvas->lines[0];
    auto at = [&](int q) { return static_cast<size_t>((q / 2) * 2 * v.cells + 2 * x + q % 2); };
    for (int q = 0; q < 4; ++q)
        if (!(ask >> q & 1)) sums[at(q)] = pattern >> q & 1 ? 1e300 : 0.0;
    const char *cell = cellOf(canvas, x);
    // The quadrants that those pixels reach, with a margin for rounding.
    const int64_t q0 = std::max<int64_t>(0, static_cast<int64_t>(from / (v.scale / 2)) - 2);
    const int64_t q1 = std::min<int64_t>(2 * v.cells, static_cast<int64_t>(to / (v.scale / 2)) + 3);
    for (std::vector<double> &l : canvas->lines)
        for (int64_t half = 0; half < 2; ++half)
            std::fill(l.begin() + half * 2 * v.cells + q0, l.begin() + half * 2 * v.cells + q1, 0.0);
    for (int q = 0; q < 4; ++q) sums[at(q)] = 0.0;
    return cell;
}

// The black of a quadrant of d units against the thresholds, as bounds on
// n: n >= half is at least half black, n <= quarter at most a quarter,
// n >= threeQuarters at least three quarters; within [xLow, xHigh] n is
// within the tolerance of threshold x.
// The ranges tested for every quadrant (near one half; maybe a mixture's;
// surely one, strictly between the quarters' tolerances) are also held as
// a start and an unsigned length, n in [from, from + span] as one comparison (an empty
// range starts at -1 with no length: n is never negative).
template <typename T>
struct Cuts {
    T half, quarter, threeQuarters;
    T halfLow, halfHigh, quarterLow, quarterHigh, threeLow, threeHigh;
    T halfFrom, maybeFrom, surelyFrom;
    typename std::make_unsigned<T>::type halfSpan, maybeSpan, surelySpan;
};

template <typename T>
Cuts<T> cutsOf(int64_t d, int64_t slack) {
    Cuts<T> k;
    auto near = [&](int64_t num, int64_t den, T *low, T *high) {
        // n * den - num * d within [-slack * den, slack * den]
        const int64_t centre = num * d, margin = slack * den;
        *low = static_cast<T>((centre - margin + den - 1) / den);
        *high = static_cast<T>((centre + margin) / den);
    };
    k.half = static_cast<T>((d + 1) / 2);
    k.quarter = static_cast<T>(d / 4);
    k.threeQuarters = static_cast<T>((3 * d + 3) / 4);
    near(1, 2, &k.halfLow, &k.halfHigh);
    near(1, 4, &k.quarterLow, &k.quarterHigh);
    near(3, 4, &k.threeLow, &k.threeHigh);
    using U = typename std::make_unsigned<T>::type;
    auto range = [](T low, T high, T *from, U *span) {
        *from = high >= low ? low : -1;
        *span = high >= low ? static_cast<U>(static_cast<U>(high) - static_cast<U>(low)) : 0;
    };
    range(k.halfLow, k.halfHigh, &k.halfFrom, &k.halfSpan);
    range(k.quarterLow, k.threeHigh, &k.maybeFrom, &k.maybeSpan);
    range(k.quarterHigh + 1, k.threeLow - 1, &k.surelyFrom, &k.surelySpan);
    return k;
}

// True when the floating-point sums may find some of quadrant row r inside
// the picture where exactly none of it is: r * scale a little below the
// height, in double or in extended precision.
bool sliverInside(const View &v, int64_t r) {
    const long double extended = static_cast<long double>(r) * v.scale;
    const volatile double rounded = static_cast<double>(r) * v.scale;
    return extended < v.height || rounded < v.height;
}

// What the cells of the line firstLine share: the cuts of its two quadrant
// rows, their areas inside the picture, and who decides a tie.
template <typename T>
struct LineCuts {
    Cuts<T> cuts[2];
    T in[2];
    T flip;          // n = d - black where inverted
    bool transform;  // inverted, or the lower quadrant row outside the picture
    bool full;       // both quadrant rows wholly inside
    bool mayAsk;     // the floating-point sums may decide a cell
    bool decided;    // the integers decide every cell of the line
    bool trustTies;  // the floating-point sums are exact here
    int64_t slack0, threeEighths, fiveEighths;
    long double tolerance;
    const long double *insideLong;
};

// n in [from, from + span], as one comparison.
template <typename T>
inline unsigned inRange(T n, T from, typename std::make_unsigned<T>::type span) {
    using U = typename std::make_unsigned<T>::type;
    return static_cast<U>(static_cast<U>(n) - static_cast<U>(from)) <= span;
}

// The shade of a mixture on a line wholly inside the picture, exact where
// the quadrants are alike: 8 times their black against 3 or 5 times 4
// inside; and whether the mean is within the tolerance of 3/8 or 5/8.
template <typename T>
int exactShade(const LineCuts<T> &line, const T n[4], bool *meanNear) {
    const int64_t eight = 8 * (static_cast<int64_t>(n[0]) + n[1] + n[2] + n[3]), margin = 32 * line.slack0;
    *meanNear = ((eight >= line.threeEighths - margin) & (eight <= line.threeEighths + margin)) |
                ((eight >= line.fiveEighths - margin) & (eight <= line.fiveEighths + margin));
    return (eight >= line.threeEighths) + (eight >= line.fiveEighths);
}

// Cell x of the line firstLine from the black of its quadrants (after the
// line's transform): by the integers, or by the floating-point sums where
// a share lies on a threshold that decides.
template <typename T>
char *drawCell(View *v, const LineCuts<T> &line, const T n[4], int64_t x, char *out) {
    // A share near a threshold matters only where that threshold decides:
    // 0.25 and 0.75 whether the cell is a mixture, 0.5 the quadrants of one
    // that is not, the mean's thresholds the shade of one that is.
    int pattern = 0;
    bool maybeMixed = true;
    unsigned nearHalf = 0;  // the quadrants near one half
    for (int q = 0; q < 4; ++q) {
        const Cuts<T> &k = line.cuts[q / 2];
        pattern |= static_cast<int>(n[q] >= k.half) << q;
        maybeMixed &= inRange(n[q], k.maybeFrom, k.maybeSpan) != 0;
        nearHalf |= inRange(n[q], k.halfFrom, k.halfSpan) << q;
    }
    bool tie = nearHalf != 0;
    int index = pattern;
    if (maybeMixed) {
        bool mixed = true, surelyMixed = true;
        for (int q = 0; q < 4; ++q) {
            const Cuts<T> &k = line.cuts[q / 2];
            mixed &= (n[q] > k.quarter) & (n[q] < k.threeQuarters);
            surelyMixed &= (n[q] > k.quarterHigh) & (n[q] < k.threeLow);
        }
        tie = true;
        if (mixed) {
            int shade;
            bool meanNear;  // the mean share within the tolerance of 3/8 or 5/8
            if (line.full) {
                shade = exactShade(line, n, &meanNear);
            } else {
                long double mean = 0;
                for (int q = 0; q < 4; ++q)
                    if (line.insideLong[q / 2] > 0) mean += static_cast<long double>(n[q]) / line.insideLong[q / 2] / 4;
                const long double tol = line.tolerance;
                shade = mean < 0.375L ? 0 : mean < 0.625L ? 1 : 2;
                meanNear = (mean >= 0.375L - tol && mean <= 0.375L + tol) ||
                           (mean >= 0.625L - tol && mean <= 0.625L + tol);
            }
            if (surelyMixed) tie = meanNear;
            index = SHADE + shade;
        }
    }
    if (v->ascii) {
        // '#' where the block would cover half the cell or more.
        *out++ = ASCII_CELLS[index];
        return out;
    }
    if (line.mayAsk && (!line.decided || (tie && !line.trustTies))) {
        // A cell that is surely no mixture asks only for its quadrants near one half.
        const unsigned ask = !line.decided || maybeMixed ? 15 : nearHalf;
        const char *cell = referenceCell(*v, &v->canvas, x, ask, static_cast<unsigned>(pattern));
        const size_t size = cell[0] == ' ' ? 1 : 3;
        std::memcpy(out, cell, size);
        return out + size;
    }
    // Three bytes always copied, the blank's one kept.
    std::memcpy(out, CELLS[index], 3);
    return out + CELL_SIZES[index];
}

// A quadrant's tests as three bits: at least half black, maybe a mixture's
// (within the tolerance of the quarters or between), near one half; two
// quadrants a cell, the left in the low bits; then in bits 6 and 7 whether
// the left and the right are surely a mixture's.
template <typename T>
void testQuadrants(const T *n, int64_t cells, const Cuts<T> &k, bool transform, T flip, T in, uint8_t *tests) {
    using U = typename std::make_unsigned<T>::type;
    // As unsigned: m >= half, and m - from <= span for the two ranges.
    const T half = k.half;
    const U maybe = static_cast<U>(k.maybeFrom), near = static_cast<U>(k.halfFrom);
    const U maybeSpan = k.maybeSpan, nearSpan = k.halfSpan;
    const U surely = static_cast<U>(k.surelyFrom), surelySpan = k.surelySpan;
    const size_t count = static_cast<size_t>(cells);
    auto test = [=](T left, T right) {
        const U l = static_cast<U>(left), r = static_cast<U>(right);
        return static_cast<uint8_t>((left >= half) | (l - maybe <= maybeSpan) << 1 | (l - near <= nearSpan) << 2 |
                                    (right >= half) << 3 | (r - maybe <= maybeSpan) << 4 | (r - near <= nearSpan) << 5 |
                                    (l - surely <= surelySpan) << 6 | (r - surely <= surelySpan) << 7);
    };
    if (transform) {
        for (size_t x = 0; x < count; ++x)
            tests[x] = test(in == 0 ? 0 : (n[2 * x] ^ flip) - flip + (in & flip),
                            in == 0 ? 0 : (n[2 * x + 1] ^ flip) - flip + (in & flip));
        return;
    }
    for (size_t x = 0; x < count; ++x) tests[x] = test(n[2 * x], n[2 * x + 1]);
}

// Asked once, as the tool starts: a constant from then on.
const bool CPU_HAS_SSE2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);

// testQuadrants for 32-bit sums, four quadrants a vector, where the
// transform (if any) is of a quadrant row inside the picture. The vectors
// stay in registers and load unaligned.
__attribute__((target("sse2"), noinline)) void testQuadrantsSse2(const int32_t *n, size_t cells, const Cuts<int32_t> &k,
                                                                bool transform, int32_t flip, int32_t in,
                                                                uint8_t *tests) {
    const __m128i bias = _mm_set1_epi32(INT32_MIN), one = _mm_set1_epi32(1), two = _mm_set1_epi32(2),
                  four = _mm_set1_epi32(4);
    // m >= half as m > half - 1 (half is at least 1); m - from <= span,
    // unsigned, as signed once both sides are moved by 2^31.
    const __m128i below = _mm_set1_epi32(k.half - 1), maybe = _mm_set1_epi32(k.maybeFrom),
                  near = _mm_set1_epi32(k.halfFrom);
    const __m128i maybeTop = _mm_set1_epi32(static_cast<int32_t>(k.maybeSpan ^ 0x80000000u)),
                  nearTop = _mm_set1_epi32(static_cast<int32_t>(k.halfSpan ^ 0x80000000u));
    const __m128i surely = _mm_set1_epi32(k.surelyFrom),
                  surelyTop = _mm_set1_epi32(static_cast<int32_t>(k.surelySpan ^ 0x80000000u));
    const __m128i surelyBits = _mm_set_epi32(16, 64, 16, 64);  // lanes 3 to 0: right, left, right, left
    const __m128i flips = _mm_set1_epi32(transform ? flip : 0), adds = _mm_set1_epi32(transform ? in & flip : 0);
    size_t x = 0;
    for (; x + 2 <= cells; x += 2) {
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(n + 2 * x));
        m = _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(m, flips), flips), adds);
        const __m128i atLeastHalf = _mm_and_si128(_mm_cmpgt_epi32(m, below), one);
        const __m128i notMaybe = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(m, maybe), bias), maybeTop);
        const __m128i notNear = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(m, near), bias), nearTop);
        const __m128i notSurely = _mm_cmpgt_epi32(_mm_xor_si128(_mm_sub_epi32(m, surely), bias), surelyTop);
        __m128i t = _mm_or_si128(_mm_or_si128(atLeastHalf, _mm_andnot_si128(notSurely, surelyBits)),
                                 _mm_or_si128(_mm_andnot_si128(notMaybe, two), _mm_andnot_si128(notNear, four)));
        // Each cell's right quadrant beside its left, in lanes 0 and 2 (its
        // surely bit, 16, goes to 128).
        t = _mm_or_si128(t, _mm_srli_epi64(t, 29));
        tests[x] = static_cast<uint8_t>(_mm_cvtsi128_si32(t));
        tests[x + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 8)));
    }
    testQuadrants(n + 2 * x, static_cast<int64_t>(cells - x), k, transform, flip, in, tests + x);
}

void testRow(const int32_t *n, int64_t cells, const Cuts<int32_t> &k, bool transform, int32_t flip, int32_t in,
             uint8_t *tests) {
    if (CPU_HAS_SSE2 && !(transform && in == 0)) testQuadrantsSse2(n, static_cast<size_t>(cells), k, transform, flip, in, tests);
    else testQuadrants(n, cells, k, transform, flip, in, tests);
}

void testRow(const int64_t *n, int64_t cells, const Cuts<int64_t> &k, bool transform, int64_t flip, int64_t in,
             uint8_t *tests) {
    testQuadrants(n, cells, k, transform, flip, in, tests);
}

// A cell's four quadrants' tests (upper two, then lower two) as its
// quadrant block (its bytes, UTF-8 or ASCII, and their count), whether
// every quadrant may be a mixture's, and whether any share is near one
// half. CELL_ANY is in every entry: a mask with it takes every cell.
const unsigned CELL_SIZE = 3, CELL_MIXED = 16, CELL_NEAR_HALF = 32, CELL_ANY = 64;
struct CellTest {
    char text[3];
    uint8_t info;  // size | CELL_MIXED | CELL_NEAR_HALF | CELL_ANY
};
struct CellTests {
    CellTest of[4096];
    explicit CellTests(bool ascii) {
        for (unsigned i = 0; i < 4096; ++i) {
            unsigned pattern = 0, mixed = CELL_MIXED, near = 0;
            for (int q = 0; q < 4; ++q) {
                const unsigned t = i >> (3 * q) & 7;
                pattern |= (t & 1) << q;
                if (!(t & 2)) mixed = 0;
                if (t & 4) near = CELL_NEAR_HALF;
            }
            CellTest &e = of[i];
            std::memcpy(e.text, ascii ? &ASCII_CELLS[pattern] : CELLS[pattern], ascii ? 1 : 3);
            e.info = static_cast<uint8_t>((ascii ? 1 : CELL_SIZES[pattern]) | mixed | near | CELL_ANY);
        }
    }
};
const CellTests CELL_TESTS(false), ASCII_CELL_TESTS(true);

// The line firstLine, in integers of type T (large enough for a
// quadrant's units), onto the text.
template <typename T>
void drawCells(View *v, bool decided, const int64_t inside[2], const int64_t slack[2]) {
    const int64_t c = v->cells;
    LineCuts<T> k;
    for (int half = 0; half < 2; ++half) {  // outside the picture a quadrant is one unit, never black
        k.cuts[half] = cutsOf<T>(inside[half] > 0 ? inside[half] : 1, slack[half]);
        k.in[half] = static_cast<T>(inside[half]);
    }
    const long double insideLong[2] = {static_cast<long double>(inside[0]), static_cast<long double>(inside[1])};
    k.insideLong = insideLong;
    k.flip = v->invert ? -1 : 0;
    k.transform = v->invert || inside[1] == 0;
    k.full = inside[0] == inside[1];
    k.mayAsk = v->keeping && !v->invert && !v->ascii;
    k.decided = decided;
    k.trustTies = v->exactFloats && k.full;
    k.slack0 = slack[0];
    k.threeEighths = 12 * inside[0];
    k.fiveEighths = 20 * inside[0];
    k.tolerance = v->tolerance;
    // Most cells are no mixture and have no share on a threshold that a
    // tie would decide: their quadrant block comes from three tests a
    // quadrant, taken as values (noise makes them unpredictable) a quadrant
    // row at a time; the rest take every test.
    std::vector<uint8_t> &upperTests = v->tests[0], &lowerTests = v->tests[1];
    const T *upper = sumsOf<T>(v, 0), *lower = upper + 2 * c;
    testRow(upper, c, k.cuts[0], k.transform, k.flip, k.in[0], upperTests.data());
    testRow(lower, c, k.cuts[1], k.transform, k.flip, k.in[1], lowerTests.data());
    const bool asksAlways = k.mayAsk && !decided;
    const unsigned slow = asksAlways ? CELL_ANY : CELL_MIXED | (k.mayAsk && !k.trustTies ? CELL_NEAR_HALF : 0);
    std::string &text = v->text;
    const size_t at = text.size();
    text.resize(at + static_cast<size_t>(3 * c + 3));  // the last copy may reach two bytes beyond
    char *out = &text[at];
    const uint8_t *up = upperTests.data(), *down = lowerTests.data();
    const CellTest *cellTests = (v->ascii ? ASCII_CELL_TESTS : CELL_TESTS).of;
    const size_t cells = static_cast<size_t>(c);
    // A cell whose quadrants are all surely a mixture's, on a line wholly
    // inside the picture, is a shade by its exact mean unless that is near
    // 3/8 or 5/8 and a tie asks the floating-point sums.
    const bool shadeFast = !asksAlways && k.full;
    const bool meanAsks = k.mayAsk && !k.trustTies;
    const char *shades = v->ascii ? ASCII_CELLS + SHADE : nullptr;
    for (size_t x = 0; x < cells; ++x) {
        const unsigned u8 = up[x], d8 = down[x];
        const CellTest &e = cellTests[(u8 & 63) | (d8 & 63) << 6];
        if (e.info & slow) {
            T n[4] = {upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]};
            if (k.transform)
                for (int q = 0; q < 4; ++q) n[q] = k.in[q / 2] == 0 ? 0 : (n[q] ^ k.flip) - k.flip + (k.in[q / 2] & k.flip);
            if (shadeFast && (u8 & d8 & 0xC0) == 0xC0) {
                bool meanNear;
                const int shade = exactShade(k, n, &meanNear);
                if (!(meanNear && meanAsks)) {
                    if (shades) {
                        *out++ = shades[shade];
                    } else {
                        std::memcpy(out, CELLS[SHADE + shade], 3);
                        out += 3;
                    }
                    continue;
                }
            }
            out = drawCell(v, k, n, static_cast<int64_t>(x), out);
        } else {
            // Four bytes always copied, the text's own kept.
            std::memcpy(out, &e, 4);
            out += e.info & CELL_SIZE;
        }
    }
    *out++ = '\n';
    text.resize(static_cast<size_t>(out - text.data()));
}

// Adds the counted rows' black, times a whole row's weight, to their
// quadrant row's sums.
template <typename S>
void addCounted(View *v) {
    const int64_t r = v->countedRow;
    const uint8_t *count = reinterpret_cast<const uint8_t *>(v->counts.data());
    uint32_t *before = v->countsBefore.data();
    if (v->interiors) {
        uint32_t sum = 0;
        const size_t pixels = v->countsBefore.size() - 1;
        for (size_t x = 0; x < pixels; ++x) {
            before[x] = sum;
            sum += count[x];
        }
        before[pixels] = sum;
    }
    S *sums = sumsOf<S>(v, static_cast<int>(r / 2 - v->firstLine)) + r % 2 * 2 * v->cells;
    const S weight = static_cast<S>(v->cells);
    const uint32_t unit = static_cast<uint32_t>(2 * v->cells);
    const Quadrant *quadrant = v->quadrants.data();
    const size_t quadrants = v->quadrants.size();
    if (v->interiors) {
        for (size_t q = 0; q < quadrants; ++q) {
            const Quadrant &d = quadrant[q];
            const uint32_t u = d.leftUnits * count[d.left] + d.rightUnits * count[d.right] +
                               unit * (before[d.fullTo] - before[d.fullFrom]);
            sums[q] += weight * static_cast<S>(u);
        }
    } else {
        const View::Edges *edge = v->edges.data();
        if (v->pixelQuadrants) {
            // Each quadrant one whole pixel: width units of it.
            const S whole = weight * static_cast<S>(v->width);
            for (size_t q = 0; q < quadrants; ++q) sums[q] += whole * static_cast<S>(count[q]);
            return;
        }
        for (size_t q = 0; q < quadrants; ++q) {
            const View::Edges &e = edge[q];
            const uint32_t u = e.leftUnits * count[e.left] + e.rightUnits * count[e.left + 1];
            sums[q] += weight * static_cast<S>(u);
        }
    }
}

void flushCounted(View *v) {
    if (v->countedRow < 0) return;
    if (v->narrowSums) addCounted<int32_t>(v);
    else addCounted<int64_t>(v);
    std::fill(v->counts.begin(), v->counts.end(), 0);
    v->countedRow = -1;
    v->countedRows = 0;
}

// Counts the black of a row that lies wholly inside quadrant row r.
void countRow(View *v, const uint8_t *row, uint8_t last, int64_t r) {
    if (v->countedRow != r || v->countedRows == v->maxCounted) flushCounted(v);
    v->countedRow = r;
    v->countedRows++;
    const size_t bytes = rowBytesOf(v->width);
    uint32_t *count = v->counts.data();
    for (size_t i = 0; i + 1 < bytes; ++i) {
        const uint32_t *spread = SPREAD_OF.of[row[i]];
        count[2 * i] += spread[0];
        count[2 * i + 1] += spread[1];
    }
    const uint32_t *spread = SPREAD_OF.of[last];
    count[2 * bytes - 2] += spread[0];
    count[2 * bytes - 1] += spread[1];
}

void drawScaled(View *v) {
    flushCounted(v);
    const int64_t w = v->width, c = v->cells, units = static_cast<int64_t>(v->height) * c;
    bool decided = true;  // the integers decide every cell of the line
    int64_t inside[2], slack[2];
    for (int half = 0; half < 2; ++half) {
        const int64_t r = 2 * v->firstLine + half;
        const int64_t high = std::min(units, (r + 1) * w) - r * w;
        // A quadrant row that starts exactly at the bottom: nothing of it is
        // inside, but the floating-point sums may see a sliver of it.
        if (high == 0 && sliverInside(*v, r)) decided = false;
        inside[half] = high > 0 ? high * w : 0;
        slack[half] = static_cast<int64_t>(v->tolerance * static_cast<long double>(inside[half]));
    }
    // Quadrants of up to 2^31 units are compared in 32 bits.
    if (v->narrowSums) drawCells<int32_t>(v, decided, inside, slack);
    else drawCells<int64_t>(v, decided, inside, slack);
    v->black[0].swap(v->black[1]);
    std::fill(v->black[1].begin(), v->black[1].end(), 0);
    v->narrow[0].swap(v->narrow[1]);
    std::fill(v->narrow[1].begin(), v->narrow[1].end(), 0);
    v->firstLine++;
    // Keep the rows from one before the next line's first.
    while (!v->kept.empty() && v->keptFrom < firstRowOf(*v, v->firstLine) - 1) {
        v->kept.pop_front();
        v->keptFrom++;
    }
}

// first[q] += w0 * units[q] and second[q] += w1 * units[q] (second may be
// first, with w1 0), four quadrants to a vector. Units and weights are
// below 2^16 (they are at most the width of 32-bit sums), so a product is
// its 16-bit halves' low and high words.
__attribute__((target("sse2"), noinline)) void addUnitsSse2(const uint32_t *units, size_t count, int32_t *first,
                                                           int32_t *second, uint32_t w0, uint32_t w1) {
    const __m128i a = _mm_set1_epi32(static_cast<int32_t>(w0)), b = _mm_set1_epi32(static_cast<int32_t>(w1));
    size_t q = 0;
    for (; q + 4 <= count; q += 4) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + q));
        const __m128i ua = _mm_or_si128(_mm_mullo_epi16(u, a), _mm_slli_epi32(_mm_mulhi_epu16(u, a), 16));
        __m128i *f = reinterpret_cast<__m128i *>(first + q);
        _mm_storeu_si128(f, _mm_add_epi32(_mm_loadu_si128(f), ua));
        const __m128i ub = _mm_or_si128(_mm_mullo_epi16(u, b), _mm_slli_epi32(_mm_mulhi_epu16(u, b), 16));
        __m128i *g = reinterpret_cast<__m128i *>(second + q);
        _mm_storeu_si128(g, _mm_add_epi32(_mm_loadu_si128(g), ub));
    }
    for (; q < count; ++q) {
        first[q] += static_cast<int32_t>(w0 * units[q]);
        second[q] += static_cast<int32_t>(w1 * units[q]);
    }
}

// Adds the loaded row's black per quadrant, times its weight, to the
// quadrant rows given (line * 2 + quadrant row of the line).
template <typename S>
void addRow(View *v, const int rows[2], const uint32_t weights[2], int count) {
    if (count == 0) return;
    const size_t quadrants = v->quadrants.size();
    const uint32_t unit = static_cast<uint32_t>(2 * v->cells);
    const uint8_t *bits = v->row.data();
    const int32_t *before = v->before.data();
    const Quadrant *quadrant = v->quadrants.data();
    auto bit = [bits](int32_t byte, uint8_t shift) -> uint32_t { return (bits[byte] >> shift) & 1; };
    auto blackTo = [bits, before](int32_t byte, uint8_t shift) {  // black pixels before the end
        return before[byte] + BLACK_OF.of[bits[byte] >> shift];
    };
    // At most `width` units: 32 bits hold them.
    auto unitsOf = [&](const Quadrant &d) {
        uint32_t u = (-bit(d.leftByte, d.leftShift) & d.leftUnits) + (-bit(d.rightByte, d.rightShift) & d.rightUnits);
        if (d.fullTo > d.fullFrom) u += unit * static_cast<uint32_t>(blackTo(d.toByte, d.toShift) - blackTo(d.fromByte, d.fromShift));
        return static_cast<S>(u);
    };
    const int64_t across = 2 * v->cells;
    S *first = sumsOf<S>(v, rows[0] / 2) + rows[0] % 2 * across;
    const S w0 = static_cast<S>(weights[0]);
    if (!v->interiors) {
        // A byte per pixel: two loads and products a quadrant.
        const size_t bytes = rowBytesOf(v->width);
        uint32_t *spread = v->pixels.data();
        for (size_t i = 0; i < bytes; ++i) {
            std::memcpy(spread + 2 * i, SPREAD_OF.of[bits[i]], 8);
        }
        const uint8_t *pixel = reinterpret_cast<const uint8_t *>(spread);
        const View::Edges *edge = v->edges.data();
        S *second = count == 2 ? sumsOf<S>(v, rows[1] / 2) + rows[1] % 2 * across : first;
        const S w1 = count == 2 ? static_cast<S>(weights[1]) : 0;
        if constexpr (std::is_same<S, int32_t>::value) {
            if (CPU_HAS_SSE2) {
                uint32_t *units = v->units.data();
                for (size_t q = 0; q < quadrants; ++q) {
                    const View::Edges &e = edge[q];
                    units[q] = pixel[e.left] * e.leftUnits + pixel[e.left + 1] * e.rightUnits;
                }
                addUnitsSse2(units, quadrants, first, second, weights[0], count == 2 ? weights[1] : 0);
                return;
            }
        }
        for (size_t q = 0; q < quadrants; ++q) {
            const View::Edges &e = edge[q];
            const S u = static_cast<S>(pixel[e.left] * e.leftUnits + pixel[e.left + 1] * e.rightUnits);
            first[q] += w0 * u;
            second[q] += w1 * u;
        }
        return;
    }
    if (count == 1) {
        for (size_t q = 0; q < quadrants; ++q) first[q] += w0 * unitsOf(quadrant[q]);
    } else {
        S *second = sumsOf<S>(v, rows[1] / 2) + rows[1] % 2 * across;
        const S w1 = static_cast<S>(weights[1]);
        for (size_t q = 0; q < quadrants; ++q) {
            const S u = unitsOf(quadrant[q]);
            first[q] += w0 * u;
            second[q] += w1 * u;
        }
    }
}

// After the picture's last row, the lines not yet drawn.
void finishRow(View *v, int32_t y) {
    if (y + 1 == v->height)
        while (v->firstLine < v->lines) drawScaled(v);
}

void scaledRow(View *v, const uint8_t *row, uint8_t last, int32_t y) {
    const int64_t w = v->width, c = v->cells;
    if (v->keeping) {
        if (v->kept.empty()) v->keptFrom = y;
        v->kept.emplace_back(row, row + rowBytesOf(v->width));
        v->kept.back().back() = last;
    }
    if (v->row.empty()) {  // at the first row: a header may claim more than the file holds
        v->row.assign(rowBytesOf(v->width) + 1, 0);
        v->before.assign(v->row.size(), 0);
        v->counts.assign(2 * rowBytesOf(v->width) + 1, 0);  // one more for a last pixel's right
        if (v->interiors) v->countsBefore.assign(8 * rowBytesOf(v->width) + 1, 0);
        else v->pixels.assign(2 * rowBytesOf(v->width) + 1, 0);  // one more for a last pixel's right
    }
    // A line is drawn once a row starts at or below its bottom: the
    // floating-point sums may still give it a sliver of that row.
    while (v->firstLine < v->lines && (2 * v->firstLine + 2) * w <= y * c) drawScaled(v);

    // The row covers [y * cells, (y + 1) * cells) vertically: one or two quadrant rows.
    const int64_t top = y * c, bottom = top + c, first = top / w;
    if ((bottom - 1) / w == first && first / 2 - v->firstLine >= 0 && first / 2 - v->firstLine <= 1) {
        countRow(v, row, last, first);
    } else {
        loadRow(v, row, last);
        if (v->before[v->row.size() - 1] == 0) return finishRow(v, y);
        int rows[2];  // line * 2 + quadrant row in it
        uint32_t weights[2];
        int count = 0;
        for (int64_t r = top / w; r * w < bottom; ++r) {
            const int64_t line = r / 2 - v->firstLine;
            if (line < 0 || line > 1) continue;  // beyond the lines drawn (never inside the picture)
            rows[count] = static_cast<int>(line) * 2 + static_cast<int>(r % 2);
            weights[count++] = static_cast<uint32_t>(std::min(bottom, (r + 1) * w) - std::max(top, r * w));
        }
        if (v->narrowSums) addRow<int32_t>(v, rows, weights, count);
        else addRow<int64_t>(v, rows, weights, count);
    }
    finishRow(v, y);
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
    std::string &out = v->text;
    size_t at = out.size();
    out.resize(at + 12 * whole + 12 + 1);
    char *p = &out[at];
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
    out.resize(static_cast<size_t>(p - out.data()));
}

// Writes the lines drawn so far once they are many, or all at the end.
void flushText(View *v, bool all) {
    if (v->text.size() < (all ? 1u : 64u * 1024)) return;
    writeOut(v->text);
    v->text.clear();
}

bool beginView(View *v, int32_t w, int32_t h, int columns) {
    v->width = w;
    v->height = h;
    v->cells = w < columns ? w : columns;
    if (v->cells == w) v->upper.assign(rowBytesOf(w), 0);
    else beginScaled(v);
    return true;
}

void viewRow(View *v, const uint8_t *row, uint8_t last, int32_t y) {
    if (v->cells == v->width) {
        const size_t bytes = rowBytesOf(v->width);
        if (y % 2 == 0) {
            std::memcpy(v->upper.data(), row, bytes - 1);
            v->upper[bytes - 1] = last;
            if (y + 1 == v->height) drawHalves(v, v->upper.data(), nullptr);
        } else {
            std::vector<uint8_t> lower(row, row + bytes);
            lower[bytes - 1] = last;
            drawHalves(v, v->upper.data(), lower.data());
        }
    } else {
        scaledRow(v, row, last, y);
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
    sink.row = [&](const uint8_t *row, uint8_t last, int32_t y, std::string *) {
        viewRow(&view, row, last, y);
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

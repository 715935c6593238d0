// xbmtool view: the picture in the terminal through the same load path. A
// text cell shows two pixel rows when the picture fits (half blocks, 1:1);
// a wider picture is scaled to exactly the width asked, each cell split in
// four quadrants whose shares of black pick a quadrant block, or a shade
// block where the whole cell is a mixture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "driver.h"
#include "files/input.h"
#include "pictures/pbm.h"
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

// The sixteen quadrant patterns, indexed by upper left 1, upper right 2,
// lower left 4, lower right 8; then the shades from light to dark.
const char *const QUADRANTS[16] = {
    " ",            "\xE2\x96\x98", "\xE2\x96\x9D", "\xE2\x96\x80",
    "\xE2\x96\x96", "\xE2\x96\x8C", "\xE2\x96\x9E", "\xE2\x96\x9B",
    "\xE2\x96\x97", "\xE2\x96\x9A", "\xE2\x96\x90", "\xE2\x96\x9C",
    "\xE2\x96\x84", "\xE2\x96\x99", "\xE2\x96\x9F", "\xE2\x96\x88"};
const char *const SHADES[3] = {"\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93"};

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
    if (!mixed) return QUADRANTS[pattern];
    double mean = sum / 4;
    return SHADES[mean < 0.375 ? 0 : mean < 0.625 ? 1 : 2];
}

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
};

void drawLine(Canvas *c);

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
        int64_t q0 = static_cast<int64_t>(left0 / qw), q1 = static_cast<int64_t>(std::ceil(right0 / qw));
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

void drawLine(Canvas *c) {
    const std::vector<double> &cells = c->lines[0];
    const int64_t line = c->firstLine;
    std::string text;
    for (int64_t x = 0; x < c->cells; ++x) {
        double share[4];
        for (int q = 0; q < 4; ++q) {
            int64_t r = 2 * line + q / 2;
            // The share of the quadrant row inside the picture: the last may be cut.
            double inside = (std::min(static_cast<double>(c->height), (r + 1) * c->scale) - r * c->scale) / c->scale;
            double black = cells[static_cast<size_t>((q / 2) * 2 * c->cells + 2 * x + q % 2)];
            share[q] = inside > 0 ? std::min(1.0, black / inside) : 0;
        }
        text += cellCharacter(share);
    }
    writeOut(text + "\n");
    c->lines[0].swap(c->lines[1]);
    std::fill(c->lines[1].begin(), c->lines[1].end(), 0.0);
    c->firstLine++;
}

bool viewFile(const FilterModule &module, const std::string &file, int columns, std::string *why) {
    Canvas canvas;
    LoadSink sink;
    sink.begin = [&](int32_t w, int32_t h, std::string *) {
        canvas.width = w;
        canvas.height = h;
        canvas.cells = w < columns ? w : columns;
        canvas.scale = static_cast<double>(w) / static_cast<double>(canvas.cells);
        for (std::vector<double> &l : canvas.lines) l.assign(static_cast<size_t>(4 * canvas.cells), 0.0);
        return true;
    };
    sink.row = [&](const uint8_t *row, uint8_t last, int32_t y, std::string *) {
        // The pixel row covers [y, y + 1) of the picture: one or two quadrant rows.
        const double top = y / canvas.scale, bottom = (y + 1) / canvas.scale;
        const int64_t r0 = static_cast<int64_t>(top);
        int64_t r1 = static_cast<int64_t>(std::ceil(bottom)) - 1;
        if (r1 < r0) r1 = r0;
        const size_t bytes = rowBytesOf(canvas.width);
        // Each run of black pixels, [start, end), is added as one span.
        int64_t start = -1;
        auto addRun = [&](int64_t end) {
            for (int64_t r = r0; r <= r1; ++r) {
                double w = std::min(bottom, static_cast<double>(r + 1)) - std::max(top, static_cast<double>(r));
                if (w > 0) addSpan(&canvas, start, end, r, w);
            }
            start = -1;
        };
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t b = i + 1 == bytes ? last : row[i];
            const int64_t x0 = static_cast<int64_t>(i) * 8;
            if (b == 0xFF && start >= 0) continue;  // the run goes on
            if (b == 0 && start < 0) continue;
            for (int bit = 0; bit < 8; ++bit) {
                const bool black = (b & (0x80 >> bit)) != 0;
                if (black && start < 0) start = x0 + bit;
                if (!black && start >= 0) addRun(x0 + bit);
            }
        }
        if (start >= 0) addRun(static_cast<int64_t>(bytes) * 8);
        // Draw the lines that no later row reaches.
        const bool lastRow = y + 1 == canvas.height;
        while (lastRow ? canvas.firstLine * 2 * canvas.scale < canvas.height
                       : (canvas.firstLine + 1) * 2 * canvas.scale <= y + 1)
            drawLine(&canvas);
        return true;
    };
    bool ok = loadPicture(module, file, sink, why);
    std::fflush(stdout);
    return ok;
}

}  // namespace

int cmdView(int argc, char **argv) {
    int columns = 0;
    CommandArgs args;
    int status = parseCommandArgs(argc, argv, "view", [&](int i, int n, char **v) {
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
        bool ok = inputBegin(file, &in, &why) && viewFile(module, in.path, columns, &why);
        inputEnd(&in);
        if (!ok) {
            reportFailure(file, why);
            allOk = false;
        }
    }
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

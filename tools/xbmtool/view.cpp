// xbmtool view: the picture in the terminal through the same load path, two
// pixel rows per text line in half blocks, scaled down when it is wider than
// the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "driver.h"
#include "input.h"
#include "pbm.h"
#include "platform.h"

namespace {

// Text columns for the picture: the terminal's, else COLUMNS, else 80.
int availableColumns() {
    int columns = terminalColumns();
    if (columns > 0) return columns;
    const char *env = std::getenv("COLUMNS");
    if (env) {
        long v = std::strtol(env, nullptr, 10);
        // Text that is no number gives 0 and falls through to 80; digits followed by other text
        // still count, so "120x" gives 120.
        if (v > 0 && v < 100000) return static_cast<int>(v);
    }
    return 80;
}

// One text line in the making: black pixels counted per cell, top and bottom half.
struct Canvas {
    int32_t width = 0;
    int32_t height = 0;
    // The four counts below are only valid after the begin step in viewFile has set them for the
    // picture.
    int64_t scale = 1;  // pixels per cell side; sizes reach 2^31 - 1, so sums are 64-bit
    int64_t cells = 0;  // text columns
    std::vector<uint64_t> top, bottom;
    std::string text;   // one line of UTF-8
};

// A cell half is black when at least a quarter of the pixels it covers are.
bool halfIsBlack(uint64_t black, uint64_t covered) { return covered > 0 && black * 4 >= covered; }

// Writes the band of 2 * scale rows that ends at lastRow, then clears the counts for the next
// band. The last band may be short: with scale 3 and lastRow 7 the band starts at row 6, so the
// top half covers 2 rows and the bottom half none, which halfIsBlack turns into a blank.
void flushLine(Canvas *c, int32_t lastRow) {
    const int64_t band = 2 * c->scale;
    const int64_t firstRow = lastRow - lastRow % band;
    const int64_t rows = lastRow - firstRow + 1;
    const int64_t topRows = rows < c->scale ? rows : c->scale;
    const int64_t bottomRows = rows - topRows;
    c->text.clear();
    for (int64_t x = 0; x < c->cells; ++x) {
        int64_t left = x * c->scale;
        // The last cell may cover fewer columns: a width of 200 at scale 3 leaves 2 for cell 66.
        int64_t columns = c->width - left < c->scale ? c->width - left : c->scale;
        bool up = halfIsBlack(c->top[static_cast<size_t>(x)], static_cast<uint64_t>(columns * topRows));
        bool down = halfIsBlack(c->bottom[static_cast<size_t>(x)], static_cast<uint64_t>(columns * bottomRows));
        c->text += up && down ? "\xE2\x96\x88" : up ? "\xE2\x96\x80" : down ? "\xE2\x96\x84" : " ";
    }
    c->text += '\n';
    std::fwrite(c->text.data(), 1, c->text.size(), stdout);
    std::fill(c->top.begin(), c->top.end(), 0);
    std::fill(c->bottom.begin(), c->bottom.end(), 0);
}

bool viewFile(const FilterModule &module, const std::string &file, int columns, std::string *why) {
    Canvas canvas;
    LoadSink sink;
    sink.begin = [&](int32_t w, int32_t h, std::string *) {
        canvas.width = w;
        canvas.height = h;
        // Rounded up so that the picture never exceeds the columns: 200 pixels in 80 columns give
        // scale 3 and 67 cells. The sum is widened first, as a width near 2^31 would overflow it.
        canvas.scale = w <= columns ? 1 : (int64_t{w} + columns - 1) / columns;
        canvas.cells = (int64_t{w} + canvas.scale - 1) / canvas.scale;
        canvas.top.assign(static_cast<size_t>(canvas.cells), 0);
        canvas.bottom.assign(static_cast<size_t>(canvas.cells), 0);
        return true;
    };
    sink.row = [&](const uint8_t *row, uint8_t last, int32_t y, std::string *) {
        const int64_t band = 2 * canvas.scale;
        std::vector<uint64_t> &half = y % band < canvas.scale ? canvas.top : canvas.bottom;
        const size_t bytes = rowBytesOf(canvas.width);
        for (size_t i = 0; i < bytes; ++i) {
            // The row's final byte is taken from last instead of the row. Its bits past the width
            // must be zero, since they would be counted as pixels and could index past the last
            // cell.
            uint8_t b = i + 1 == bytes ? last : row[i];
            // The top bit is the leftmost pixel; the loop ends once no set bits remain, so white
            // bytes cost nothing.
            for (int bit = 0; b != 0; ++bit, b = static_cast<uint8_t>(b << 1))
                if (b & 0x80) half[static_cast<size_t>((int64_t(i) * 8 + bit) / canvas.scale)]++;
        }
        // The second test writes out a last band that the height cuts short.
        if (y % band == band - 1 || y == canvas.height - 1) flushLine(&canvas, y);
        return true;
    };
    bool ok = loadPicture(module, file, sink, why);
    // Lines already drawn go out even after a failure, ahead of the caller's message on stderr.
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
        // The test for a missing value comes first because end is still null then.
        if (i + 1 >= n || *end != '\0' || w < 1 || w > 100000) {
            usageError("--width needs a number of columns");
            return -1;
        }
        columns = static_cast<int>(w);
        return 2;
    }, &args);
    // A negative status means carry on; anything else is the exit code.
    if (status >= 0) return status;
    const std::vector<std::string> &files = args.files;
    if (files.empty()) return usageError("view needs at least one FILE");
    // Zero can only mean that --width was not given, since the option refuses values below 1.
    if (columns == 0) columns = availableColumns();

    FilterModule module;
    if (!openModule(args.modulePath, &module)) return EXIT_NO_MODULE;
    useUtf8Console();
    bool allOk = true;
    for (const std::string &file : files) {
        if (files.size() > 1) {
            std::printf("%s:\n", file.c_str());
            std::fflush(stdout);
        }
        std::string why;
        Input in;
        bool ok = inputBegin(file, &in, &why) && viewFile(module, in.path, columns, &why);
        // Runs whether or not the input could be begun or drawn.
        inputEnd(&in);
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), why.c_str());
            // A failed file does not stop the ones after it; it only changes the exit code.
            allOk = false;
        }
    }
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

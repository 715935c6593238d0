// Microbenchmarks of the steps every load and save repeats, over the real
// kernel and a real file: the kernel's read, seek and write paths, the line
// reader, the row decoder in each layout and the row writer.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "hostlib/xbm_text.h"
#include "xbm/xbm.h"

namespace {

std::string tempPath(const char *name) { return std::string("/tmp/xbm_micro_") + name; }

void writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A 2048 x 256 picture in one layout, on disk, opened through the kernel.
struct Fixture {
    // The text stays here after it is written out because the row benchmark derives its bytes per
    // row from the length. The handle is left open, and each benchmark that takes a fixture closes
    // it.
    std::string text;
    i32 file;
    XbmHeader header;
};

Fixture openLayout(XbmLayout layout) {
    Fixture f;
    f.text = xbmText(randomPicture(2048, 256, 7), layout);
    std::string path = tempPath(layoutName(layout));
    // Layout names may contain spaces, so these become underscores in the file name. Each layout
    // gets its own path, and a later call for the same layout writes that file again.
    for (char &c : path)
        if (c == ' ') c = '_';
    writeFile(path, f.text);
    f.file = hostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
    xbmParseHeader(f.file, &f.header);
    return f;
}

void BM_KernelReadAndSeek(benchmark::State &state) {
    Fixture f = openLayout(LAYOUT_TWELVE);
    char buffer[256];
    i32 position = 0;
    for (auto _ : state) {
        // The line reader's pattern: where am I, 255 bytes, back to just behind the line.
        i32 at = hostSeek(f.file, 0, HOST_SEEK_CURRENT);
        i32 got = hostRead(f.file, buffer, 255);
        benchmark::DoNotOptimize(got);
        // A full read moves on 76 bytes from where it began, so reads at 0, 76 and 152 overlap as
        // a line reader's do. A short read means the end is near and restarts at 0. Throughput
        // counts the 76 bytes advanced, not the 255 read.
        position = got < 255 ? 0 : at + 76;
        hostSeek(f.file, position, HOST_SEEK_START);
    }
    state.SetBytesProcessed(state.iterations() * 76);
    hostClose(f.file);
}
BENCHMARK(BM_KernelReadAndSeek);

void BM_KernelWrite(benchmark::State &state) {
    i32 file = hostOpen(tempPath("write").c_str(), 0x8302, HOST_MODE_WRITE);
    std::vector<char> block(1023, 'x');
    long written = 0;
    for (auto _ : state) {
        // Rewinding past 64 MiB bounds the file however many iterations run. The test comes before
        // the write, so 65601 blocks of 1023 bytes go out before the first rewind.
        if (written > (64 << 20)) {
            hostSeek(file, 0, HOST_SEEK_START);
            written = 0;
        }
        written += hostWrite(file, block.data(), 1023);
    }
    state.SetBytesProcessed(state.iterations() * 1023);
    hostClose(file);
}
BENCHMARK(BM_KernelWrite);

void BM_ReadLine(benchmark::State &state) {
    Fixture f = openLayout(LAYOUT_TWELVE);
    char line[XBM_LINE_SIZE];
    int64_t bytes = 0;
    hostSeek(f.file, f.header.dataOffset, HOST_SEEK_START);
    for (auto _ : state) {
        i32 start = hostSeek(f.file, 0, HOST_SEEK_CURRENT);
        // A failed read, as at the end of the text, goes back to the first data line. That
        // iteration is still timed but adds no bytes.
        if (xbmReadLine(f.file, line, XBM_LINE_SIZE) != RC_SUCCESS) {
            hostSeek(f.file, f.header.dataOffset, HOST_SEEK_START);
            continue;
        }
        // The line's length is taken from how far the file position moved, so both position
        // queries are part of the measured time.
        bytes += hostSeek(f.file, 0, HOST_SEEK_CURRENT) - start;
    }
    state.SetBytesProcessed(bytes);
    hostClose(f.file);
}
BENCHMARK(BM_ReadLine);

void BM_DecodeRow(benchmark::State &state) {
    const XbmLayout layout = static_cast<XbmLayout>(state.range(0));
    state.SetLabel(layoutName(layout));
    Fixture f = openLayout(layout);
    std::vector<uint8_t> row(static_cast<size_t>(xbmRowBytes(f.header.width)));
    int rows = 0;
    for (auto _ : state) {
        // Rows are decoded in sequence from the current file position, so only rows 0, 256, 512
        // and so on need a seek.
        if (rows % f.header.height == 0) hostSeek(f.file, f.header.dataOffset, HOST_SEEK_START);
        xbmDecodeRow(f.file, &f.header, row.data(), static_cast<u32>(row.size()), f.header.isChar);
        rows++;
    }
    // The whole text, header included, is shared evenly over the rows, rounded down.
    state.SetBytesProcessed(static_cast<int64_t>(f.text.size() / f.header.height) * rows);
    hostClose(f.file);
}
BENCHMARK(BM_DecodeRow)->DenseRange(LAYOUT_ROW_PER_LINE, LAYOUT_X10);

void BM_WriteRow(benchmark::State &state) {
    i32 file = hostOpen(tempPath("rows").c_str(), 0x8302, HOST_MODE_WRITE);
    XbmHeader header = {};
    header.width = 8192;
    Picture p = randomPicture(8192, 1, 3);
    long written = 0;
    for (auto _ : state) {
        if (written > (64 << 20)) {
            hostSeek(file, 0, HOST_SEEK_START);
            written = 0;
        }
        xbmWriteRow(file, &header, p.rows[0].data(), 1024, 0);
        // A row counts as one line feed plus seven characters for each of its 8192 / 8 = 1024
        // items, 7169 bytes in all.
        written += 1 + 7 * 1024;
    }
    state.SetBytesProcessed(state.iterations() * (1 + 7 * 1024));
    hostClose(file);
}
BENCHMARK(BM_WriteRow);

}  // namespace

BENCHMARK_MAIN();

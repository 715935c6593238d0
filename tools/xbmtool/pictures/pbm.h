// Portable bitmaps (PBM): the plain (P1) and raw (P4) forms read row by row,
// and the raw form written row by row. Rows are in the host's 1-bit form:
// (width + 7) / 8 bytes, leftmost pixel in the most significant bit, 1 = black.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PbmReader {
    std::FILE *file = nullptr;
    bool ownsFile = false;
    bool plain = false;     // P1: '0' and '1' characters; else P4: packed bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t nextRow = 0;    // the row a sequential read delivers next
    int64_t rasterStart = -1;  // offset of row 0 of a P4 file that can seek, else -1
    std::vector<char> buffer;  // the stream's own buffer, released after it closes

    PbmReader() = default;
    PbmReader(const PbmReader &) = delete;
    PbmReader &operator=(const PbmReader &) = delete;
    // As pbmClose, for a path that skipped it (an exception).
    ~PbmReader();
};

// Opens path ("-" for standard input) and reads the header: magic, width and
// height with the format's blanks and comments. False with the reason in *why.
bool pbmOpen(const std::string &path, PbmReader *reader, std::string *why);

// Reads picture row `row` into dest, (width + 7) / 8 bytes with the bits beyond
// the width cleared. Rows come in order; a P4 file that can seek also serves
// them in any order.
bool pbmReadRow(PbmReader *reader, int32_t row, uint8_t *dest, std::string *why);

void pbmClose(PbmReader *reader);

// The P4 header for a picture of this size.
std::string pbmHeader(int32_t width, int32_t height);

// Bytes per row of a 1-bit picture, and the mask of the last byte's pixels.
// Widths run up to 2^31 - 1, so the sum is taken unsigned.
inline size_t rowBytesOf(int32_t width) { return (static_cast<uint32_t>(width) + 7u) / 8u; }
inline uint8_t lastByteMask(int32_t width) {
    return static_cast<uint8_t>(width % 8 == 0 ? 0xFF : 0xFF << (8 - width % 8));
}

// Portable Network Graphics (PNG) through libspng: any PNG read row by row
// and made 1-bit, and 1-bit greyscale PNGs written row by row. Rows are in
// the host's 1-bit form, as in pbm.h: (width + 7) / 8 bytes, leftmost pixel
// in the most significant bit, 1 = black.
//
// Reading makes a pixel black when, composited on white, its luminance
// (Rec. 709 weights on the stored samples, no gamma applied) is below 50 %.
// A palette of exactly two entries maps exactly instead: the darker entry
// is black, the lighter white (two equally light entries follow the 50 % rule).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct PngReadState;

struct PngReader {
    int32_t width = 0;
    int32_t height = 0;
    PngReadState *state = nullptr;

    PngReader() = default;
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;
    // As pngClose, for a path that skipped it (an exception).
    ~PngReader();
};

// True when the file at path begins with the PNG signature, or with as much
// of it as a shorter, non-empty file holds (a PNG cut short, not a PBM).
bool pngSniff(const std::string &path);
// The height its header gives, read from the header alone (for the
// progress line); 0 when there is none to read.
int64_t pngRows(const std::string &path);

// Opens path and reads the chunks before the pixels. False with the reason
// in *why.
bool pngOpen(const std::string &path, PngReader *reader, std::string *why);

// Reads picture row `row` into dest, (width + 7) / 8 bytes with the bits
// beyond the width cleared. Rows come in order. An interlaced PNG is made
// 1-bit whole at its first row and held at 1 bit per pixel; every other
// PNG holds one row. The last row also reads the file to its end.
bool pngReadRow(PngReader *reader, int32_t row, uint8_t *dest, std::string *why);

void pngClose(PngReader *reader);

struct PngWriteState;

struct PngWriter {
    PngWriteState *state = nullptr;

    PngWriter() = default;
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;
    // As pngWriteEnd, for a path that skipped it (an exception).
    ~PngWriter();
};

// Starts a 1-bit greyscale PNG of this size on stream: the signature and
// the header go out now. False with the reason in *why.
bool pngWriteBegin(std::FILE *stream, int32_t width, int32_t height, PngWriter *writer,
                   std::string *why);

// Compresses and writes the next row; bits beyond the width are ignored.
// After the last row the PNG is complete on the stream. False with the
// reason in *why: the stream's error, or the encoder's.
bool pngWriteRow(PngWriter *writer, const uint8_t *row, std::string *why);

// Frees the writer; the stream stays open.
void pngWriteEnd(PngWriter *writer);

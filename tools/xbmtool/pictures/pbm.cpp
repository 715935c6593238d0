/*
 * Reads a PBM picture, plain (P1) or raw (P4), one row at a time into packed bits, and makes the
 * header for writing a P4. pbmOpen checks the header and leaves the stream at the first pixel;
 * pbmReadRow goes on from there, with nextRow telling which row the stream stands at. Rows in
 * order work for every input, while other orders need a P4 file that can seek. pbmClose serves
 * failed opens, reuse and the destructor alike.
 */
#include "pbm.h"

#include <cstring>

#include "platform/platform.h"

namespace {

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Next character outside comments; a comment runs from '#' to the line end.
int nextOutsideComment(std::FILE *f) {
    // A comment yields the line end that closes it, which is a blank, so callers that skip blanks
    // pass over it without special care.
    int c = std::getc(f);
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
    }
    return c;
}

// A header number: blanks and comments in front, decimal digits, and the one
// character that ends it consumed (the P4 raster starts right after it).
bool readNumber(std::FILE *f, int32_t *value, const char *what, std::string *why) {
    int c;
    do c = nextOutsideComment(f);
    while (isBlank(c));
    if (c < '0' || c > '9') {
        *why = std::string("not a PBM file: no ") + what + " in the header";
        return false;
    }
    int64_t v = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(f)) {
        v = v * 10 + (c - '0');
        // Checked at every digit, so v cannot overflow however long the number is: 2147483647
        // passes, 2147483648 is refused.
        if (v > 0x7FFFFFFF) {
            *why = std::string("the PBM's ") + what + " is too large";
            return false;
        }
    }
    if (c != EOF && !isBlank(c)) {
        if (c == '#') {  // a comment right behind the number ends it, line end included
            while (c != EOF && c != '\n') c = std::getc(f);
        } else {
            *why = std::string("not a PBM file: junk after the ") + what;
            return false;
        }
    }
    *value = static_cast<int32_t>(v);
    return true;
}

void clearPad(uint8_t *row, int32_t width) {
    // Rows are whole bytes: 10 pixels take 2 bytes, and the last 6 bits carry no pixel, so
    // whatever the file has there is cleared.
    if (width > 0) row[rowBytesOf(width) - 1] &= lastByteMask(width);
}

}  // namespace

bool pbmOpen(const std::string &path, PbmReader *reader, std::string *why) {
    // Lets a reader be used again: a file still open from before is closed first.
    pbmClose(reader);
    reader->plain = false;
    reader->width = reader->height = reader->nextRow = 0;
    // Stays -1 when rows cannot be sought, as for P1 or standard input.
    reader->rasterStart = -1;
    if (path == "-") {
        setBinary(stdin);
        reader->file = stdin;
    } else {
        reader->file = openFile(path.c_str(), "rb");
        if (!reader->file) {
            *why = "cannot open the file: " + lastErrorText();
            return false;
        }
        // Standard input never gets this mark, so pbmClose leaves it open.
        reader->ownsFile = true;
        bufferStream(reader->file, &reader->buffer);  // rows are read in order
    }
    int m0 = std::getc(reader->file);
    int m1 = std::getc(reader->file);
    if (m0 != 'P' || (m1 != '1' && m1 != '4')) {
        *why = "not a PBM file (it does not begin with P1 or P4)";
        pbmClose(reader);
        return false;
    }
    reader->plain = m1 == '1';
    if (!readNumber(reader->file, &reader->width, "width", why) ||
        !readNumber(reader->file, &reader->height, "height", why)) {
        pbmClose(reader);
        return false;
    }
    if (reader->width == 0 || reader->height == 0) {
        *why = "the PBM has no pixels (" + std::to_string(reader->width) + " x " +
               std::to_string(reader->height) + "), and an XBM picture cannot be empty";
        pbmClose(reader);
        return false;
    }
    // readNumber consumed the single blank behind the height, so the stream now stands at the
    // first raster byte.
    if (!reader->plain && reader->ownsFile) reader->rasterStart = tellFile(reader->file);
    // A file too short for its first row is refused here, before anyone
    // takes memory for a row as wide as the header claims.
    int64_t here = reader->ownsFile ? tellFile(reader->file) : -1;
    // A pipe has no position, so the check is skipped and a short input shows up in pbmReadRow
    // instead.
    if (here >= 0 && seekFile(reader->file, 0, SEEK_END) == 0) {
        int64_t end = tellFile(reader->file);
        seekFile(reader->file, here, SEEK_SET);
        // P1 spends at least one character on a pixel, P4 one bit: a width of 1000 needs 1000
        // bytes or 125.
        uint64_t need = reader->plain ? static_cast<uint64_t>(reader->width) : rowBytesOf(reader->width);
        if (end >= here && static_cast<uint64_t>(end - here) < need) {
            *why = "the PBM ends in row 0 of " + std::to_string(reader->height);
            pbmClose(reader);
            return false;
        }
    }
    return true;
}

bool pbmReadRow(PbmReader *reader, int32_t row, uint8_t *dest, std::string *why) {
    const size_t bytes = rowBytesOf(reader->width);
    if (row < 0 || row >= reader->height) {
        *why = "row " + std::to_string(row) + " lies outside the picture";
        return false;
    }
    if (row != reader->nextRow) {
        // Widened: a wide row times a late index passes 32 bits.
        int64_t at = reader->rasterStart + static_cast<int64_t>(bytes) * row;
        if (reader->rasterStart < 0 || seekFile(reader->file, at, SEEK_SET) != 0) {
            *why = "row " + std::to_string(row) + " was asked for out of order";
            return false;
        }
    }
    if (reader->plain) {
        // The loop only sets bits for black pixels, so the white ones must be zero beforehand.
        std::memset(dest, 0, bytes);
        for (int32_t x = 0; x < reader->width; ++x) {
            int c;
            do c = nextOutsideComment(reader->file);
            while (isBlank(c));
            // Blanks between pixels are optional in P1: "1011" is read as four pixels.
            if (c != '0' && c != '1') {
                *why = c == EOF ? "the PBM ends in row " + std::to_string(row)
                                : "junk in the PBM where pixels should be, in row " +
                                      std::to_string(row);
                return false;
            }
            // The leftmost pixel is the top bit: x = 10 goes to byte 1 with mask 0x80 >> 2, which
            // is 0x20.
            if (c == '1') dest[x / 8] = static_cast<uint8_t>(dest[x / 8] | 0x80 >> (x % 8));
        }
    } else if (std::fread(dest, 1, bytes, reader->file) != bytes) {
        *why = "the PBM ends in row " + std::to_string(row) + " of " +
               std::to_string(reader->height);
        return false;
    }
    clearPad(dest, reader->width);
    reader->nextRow = row + 1;
    return true;
}

void pbmClose(PbmReader *reader) {
    // The stream is closed before the buffer it was given is released below.
    if (reader->ownsFile && reader->file) std::fclose(reader->file);
    reader->file = nullptr;
    reader->ownsFile = false;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<char>().swap(reader->buffer);
}

PbmReader::~PbmReader() { pbmClose(this); }

// The single line end behind the height is part of the format: raster bytes must follow it at
// once.
std::string pbmHeader(int32_t width, int32_t height) {
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

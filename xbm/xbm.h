// XBM reading and writing: sizes, the XbmHeader record and the reader and
// writer functions, in the order the data flows. The result codes are the
// public header's.
#pragma once

#include "host/host.h"

// ---- Sizes ----

enum {
    XBM_LINE_SIZE = 256,        // every line buffer handed to the line reader
    XBM_OUT_BLOCK_SIZE = 1024,  // the writers' output block
    XBM_SCREEN_SIZE = 1024,     // the bytes the DXF screen looks at
    XBM_MAX_NAME = 221,         // longest identifier whose header the reader accepts again
    XBM_POSITION_LIMIT = 0x7FFFFFFF,  // the last position a file handle reaches
};

// ---- The header record ----

struct XbmHeader {
    char *name;      // identifier; null outside the parser's run and before a save sets it
    i32 width;       // pixels per row
    i32 height;      // rows
    uint8_t isChar;  // 1 for 8-bit items, 0 for 16-bit items (reader only)
    i32 dataOffset;  // file offset just past the array's opening brace
    u32 invert;      // non-zero: the row writer complements every byte
};

// Each byte's bits in reverse order: XBM keeps the leftmost pixel in bit 0,
// the host in bit 7. Built at compile time; the reader and the writer share it.
struct XbmReverseTable {
    uint8_t bits[256];
};

constexpr XbmReverseTable xbmMakeReverseTable() {
    XbmReverseTable t{};
    for (int v = 0; v < 256; v++) {
        int r = 0;
        for (int k = 0; k < 8; k++)
            if (v & (1 << k)) r |= 0x80 >> k;
        t.bits[v] = static_cast<uint8_t>(r);
    }
    return t;
}

inline constexpr XbmReverseTable XBM_REVERSED = xbmMakeReverseTable();

// Bytes of a row of width 1-bit pixels, or -1 for a negative width.
// Widened so that no width up to 2147483647 overflows.
inline i32 xbmRowBytes(i32 width) {
    return width < 0 ? -1 : static_cast<i32>((static_cast<int64_t>(width) + 7) / 8);
}

// The file position start + offset, or -1 when it lies before the start of
// the file or beyond XBM_POSITION_LIMIT. Widened so that no sum overflows.
inline i32 xbmPositionAt(i32 start, int64_t offset) {
    int64_t at = static_cast<int64_t>(start) + offset;
    return at < 0 || at > XBM_POSITION_LIMIT ? -1 : static_cast<i32>(at);
}

// ---- Reading ----

// Next line holding a visible character into line[size]; file left at S + L + 1.
i32 xbmReadLine(i32 file, char *line, i32 size);

// Integer literal (decimal, 0 octal, 0x hexadecimal) at text, saturated; *end past it.
i32 xbmParseInt(const char *text, const char **end);

// Identifier, width, height, item width and data offset from the file's header;
// the file is put back where it stood.
i32 xbmParseHeader(i32 file, XbmHeader *header);

// Next picture row into rowData (leftmost pixel in the top bit); file left on
// the first character the row did not consume.
i32 xbmDecodeRow(i32 file, const XbmHeader *header, uint8_t *rowData, u32 rowLength,
                 uint8_t isChar);
// The same into a row buffer the caller has already found writable for
// rowLength bytes (a load's own block, tested once per load).
i32 xbmDecodeTestedRow(i32 file, const XbmHeader *header, uint8_t *rowData, u32 rowLength,
                       uint8_t isChar);

// ---- Writing ----

// The two #define lines and the array opening, from the start of the file.
i32 xbmWriteHeader(i32 file, const XbmHeader *header);

// One row of items at the current position; the array's closing after it when isLast.
i32 xbmWriteRow(i32 file, const XbmHeader *header, const uint8_t *rowData, u32 rowLength,
                u32 isLast);

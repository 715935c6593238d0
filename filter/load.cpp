// The image load: prepares the host's bitmap and streams the picture to the
// host's row callback one row at a time, through a single row buffer.
#include <string.h>

#include "filter/filter.h"
#include "xbm/xbm.h"

// Index 0 white, index 1 black: a set bit of the picture is black.
static const uint8_t LOAD_PALETTE[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

// Rows in all, for the last-row flag: the descriptor's width when its rows
// and columns are exchanged, else its height.
static int64_t rowCount(const void *bitmap) {
    i32 orientation = recGetI32(bitmap, BMP_ORIENTATION);
    return recGetI32(bitmap, (orientation == 4 || orientation == 8) ? BMP_WIDTH : BMP_HEIGHT);
}

// Decodes and delivers rows while the index is below the descriptor's height.
static i32 deliverRows(void *request, i32 file, const XbmHeader *header, uint8_t *row,
                       u32 rowLength) {
    void *bitmap = recGetPtr(request, LOAD_REQ_BITMAP);
    RowCallback callback;
    memcpy(&callback, static_cast<const uint8_t *>(request) + LOAD_REQ_ROW_CALLBACK,
           sizeof callback);
    u32 passThrough = static_cast<u32>(recGetI32(request, LOAD_REQ_PASS_THROUGH));
    u32 userData = static_cast<u32>(recGetI32(request, LOAD_REQ_USER_DATA));

    // The block is the load's own: tested once, where the first row would
    // have tested it, instead of a system call per row. A length that does
    // not match the header is still refused first, by the row decoder.
    if (recGetI32(bitmap, BMP_HEIGHT) > 0 &&
        xbmRowBytes(header->width) == static_cast<i32>(rowLength) &&
        !hostRangeWritable(row, rowLength))
        return RC_BAD_BUFFER;
    for (i32 index = 0; index < recGetI32(bitmap, BMP_HEIGHT); index++) {
        i32 rc = xbmDecodeTestedRow(file, header, row, rowLength, header->isChar);
        if (rc != RC_SUCCESS) return rc;
        u32 flags = ROW_ALWAYS;
        if (index == 0) flags |= ROW_FIRST;
        if (index == rowCount(bitmap) - 1) flags |= ROW_LAST;
        rc = callback(userData, bitmap, row, flags, index, 1, passThrough);
        if (rc != 1) return rc;
    }
    return RC_SUCCESS;
}

extern "C" i32 FLT_CALL fltLoad(void *request) {
    const char *fileName = static_cast<const char *>(recGetPtr(request, LOAD_REQ_FILE_NAME));
    if (fileName == nullptr) return RC_NO_FILE_NAME;

    i32 file = hostOpen(fileName, HOST_OPEN_BINARY, HOST_MODE_READ);
    if (file < 0) return RC_OPEN_FAILED;
    uint8_t *row = nullptr;

    XbmHeader header;
    i32 rc = xbmParseHeader(file, &header);
    // A negative size has no rows to stream; refused before the host's
    // bitmap is touched, as any unusable header.
    if (rc == RC_SUCCESS && (header.width < 0 || header.height < 0)) rc = RC_NOT_XBM;

    if (rc == RC_SUCCESS) {
        // From here the descriptor is prepared and the palette is the host's,
        // whatever happens later.
        void *bitmap = recGetPtr(request, LOAD_REQ_BITMAP);
        recSetI32(bitmap, BMP_ORIENTATION, 0);
        recSetI32(bitmap, BMP_FIELD_48, 2);
        recSetI32(bitmap, BMP_FIELD_36, 2);
        recSetI32(bitmap, BMP_PALETTE, static_cast<i32>(hostCreatePalette(LOAD_PALETTE, 2)));

        // A negative width has no row length: refused before any allocation.
        i32 rowLength = xbmRowBytes(recGetI32(bitmap, BMP_WIDTH));
        if (rowLength < 0)
            rc = RC_BAD_BUFFER;
        else if ((row = static_cast<uint8_t *>(hostAlloc(static_cast<u32>(rowLength)))) == nullptr)
            rc = RC_ALLOC_FAILED;
        else if (hostSeek(file, header.dataOffset, HOST_SEEK_START) < 0)
            rc = RC_SEEK_FAILED;
        else
            rc = deliverRows(request, file, &header, row, static_cast<u32>(rowLength));
    }

    if (row != nullptr) hostFree(row);
    hostClose(file);
    return rc;
}

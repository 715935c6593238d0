// The image save: the host prepares a 1-bit view through its callbacks and
// serves it one row at a time; the rows go out as XBM text under an
// identifier derived from the file name.
#include <string.h>

#include "filter/filter.h"
#include "xbm/xbm.h"

enum { SAVE_NAME_SIZE = 256 };

// Colour bytes below this write the rows complemented.
enum { SAVE_INVERT_BELOW = 127 };

// Both slashes end a folder on every build; on Win32 a drive's colon does
// too, as Windows names hold no other.
static bool isFolderSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '\\' || c == '/';
#endif
}

static bool isIdentifierByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The file's base name as a C identifier, so that the file compiles as C
// source: every other byte an underscore, one underscore before a leading
// digit, the whole cut to the longest identifier the reader accepts again.
static void deriveIdentifier(const char *fileName, char identifier[SAVE_NAME_SIZE]) {
    const char *base = fileName;
    for (const char *p = fileName; *p != '\0'; p++)
        if (isFolderSeparator(*p)) base = p + 1;
    size_t n = 0;
    if (base[0] >= '0' && base[0] <= '9') identifier[n++] = '_';
    for (const char *p = base; n < XBM_MAX_NAME && *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        identifier[n++] = isIdentifierByte(c) ? static_cast<char>(c) : '_';
    }
    identifier[n] = '\0';
}

// RC_SUCCESS when the view's rows fit the header that describes them: at
// least one pixel each way (the reader refuses an empty picture), and a
// transposed view only when it is square.
static i32 checkView(const void *prepared) {
    i32 width = recGetI32(prepared, BMP_WIDTH);
    i32 height = recGetI32(prepared, BMP_HEIGHT);
    i32 orientation = recGetI32(prepared, BMP_ORIENTATION);
    if (width <= 0 || height <= 0) return RC_BAD_BUFFER;
    if ((orientation == 4 || orientation == 8) && width != height) return RC_BAD_BUFFER;
    return RC_SUCCESS;
}

// Header and rows into the open file, rows in the source bitmap's order.
static i32 writePicture(const void *request, i32 file, char *identifier, void *prepared,
                        uint8_t *rowBuffer, uint8_t *colourBlock) {
    void *bitmap = recGetPtr(request, SAVE_REQ_BITMAP);
    GetRowCallback getRow;
    memcpy(&getRow, static_cast<const uint8_t *>(request) + SAVE_REQ_GET_ROW, sizeof getRow);
    u32 convArg1 = static_cast<u32>(recGetI32(request, SAVE_REQ_CONV_ARG1));
    u32 convArg2 = static_cast<u32>(recGetI32(request, SAVE_REQ_CONV_ARG2));

    XbmHeader header;
    memset(&header, 0, sizeof header);
    header.name = identifier;
    header.width = recGetI32(prepared, BMP_WIDTH);
    header.height = recGetI32(prepared, BMP_HEIGHT);
    i32 rc = xbmWriteHeader(file, &header);
    if (rc != RC_SUCCESS) return rc;

    header.invert = colourBlock[XBM_COLOUR_BYTE] < SAVE_INVERT_BELOW ? 1 : 0;

    i32 orientation = recGetI32(prepared, BMP_ORIENTATION);
    i32 count = (orientation == 4 || orientation == 8) ? header.width : header.height;
    i32 step = recGetI32(bitmap, BMP_ORIENTATION) == 0 ? 1 : -1;
    i32 row = step > 0 ? 0 : count - 1;
    i32 end = step > 0 ? count : -1;
    u32 rowLength = static_cast<u32>(xbmRowBytes(header.width));
    for (; row != end; row += step) {
        // The host may change its state between rows: read afresh each time.
        u32 convState = static_cast<u32>(recGetI32(request, SAVE_REQ_CONV_STATE));
        rc = getRow(bitmap, prepared, rowBuffer, row, 1, convState, convArg1, convArg2,
                    colourBlock);
        if (rc != RC_SUCCESS) return rc;
        rc = xbmWriteRow(file, &header, rowBuffer, rowLength, row + step == end ? 1 : 0);
        if (rc != RC_SUCCESS) return rc;
    }
    return RC_SUCCESS;
}

extern "C" i32 FLT_CALL fltSave(void *request) {
    const char *fileName = static_cast<const char *>(recGetPtr(request, SAVE_REQ_FILE_NAME));
    if (fileName == nullptr) return RC_NO_FILE_NAME;

    char identifier[SAVE_NAME_SIZE];
    deriveIdentifier(fileName, identifier);

    if (recGetI32(request, SAVE_REQ_BITS_PER_PIXEL) != 1) return RC_UNSUPPORTED_BPP;

    uint8_t *fields = static_cast<uint8_t *>(request);
    void *bitmap = recGetPtr(request, SAVE_REQ_BITMAP);
    u32 *convState = static_cast<u32 *>(static_cast<void *>(fields + SAVE_REQ_CONV_STATE));
    PrepareCallback prepare;
    ReleaseCallback release;
    memcpy(&prepare, fields + SAVE_REQ_PREPARE, sizeof prepare);
    memcpy(&release, fields + SAVE_REQ_RELEASE, sizeof release);

    // The host's, from here until ReleaseCallback takes them back.
    void *prepared = nullptr;
    uint8_t *rowBuffer = nullptr;
    uint8_t *colourBlock = nullptr;
    i32 file = -1;

    i32 rc = prepare(bitmap, &prepared, 1, convState, &rowBuffer, 1,
                     static_cast<u32>(recGetI32(request, SAVE_REQ_CONV_ARG1)),
                     static_cast<u32>(recGetI32(request, SAVE_REQ_CONV_ARG2)), &colourBlock);
    // Checked before the file is created, so a refused view truncates nothing.
    if (rc == RC_SUCCESS) rc = checkView(prepared);
    if (rc == RC_SUCCESS) {
        file = hostOpen(fileName, HOST_OPEN_BINARY | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                                      HOST_OPEN_READ_WRITE,
                        HOST_MODE_WRITE);
        if (file < 0) rc = RC_OPEN_FAILED;
    }
    if (rc == RC_SUCCESS)
        rc = writePicture(request, file, identifier, prepared, rowBuffer, colourBlock);

    if (file >= 0) hostClose(file);
    release(bitmap, &prepared, convState, &rowBuffer, &colourBlock);
    return rc;
}

// The module's exported entry points, the byte layout of the request records
// the host passes, and the host callbacks.
#pragma once

#include "host/host.h"

// ---- Info query ----

enum {
    INFO_REQ_FILE_HANDLE = 4,  // signed 32-bit: the host's open file
    INFO_REQ_FILE_INFO = 8,    // address of the host's FileInfo
};

enum {
    FILEINFO_FORMAT_ID = 0,
    FILEINFO_WIDTH = 20,
    FILEINFO_HEIGHT = 24,
    FILEINFO_BITS_PER_PIXEL = 28,
    FILEINFO_MEMORY_SIZE = 36,
    FILEINFO_FIELD_60 = 60,  // the host's; the query sets it to 0
    FILEINFO_FIELD_64 = 64,  // the host's; the query sets it to 0
};

// 1 when the file opens like a DXF drawing, RC_NOT_XBM when not,
// RC_ALLOC_FAILED when the screen's buffer cannot be had.
i32 xbmIsForeign(void *request);

// ---- Image load ----

enum {
    LOAD_REQ_FILE_NAME = 0,
    LOAD_REQ_BITMAP = 4,
    LOAD_REQ_ROW_CALLBACK = 8,
    LOAD_REQ_PASS_THROUGH = 12,
    LOAD_REQ_USER_DATA = 88,
};

// Row flags passed with every row.
enum { ROW_ALWAYS = 3, ROW_FIRST = 4, ROW_LAST = 8 };

typedef i32(FLT_CALL *RowCallback)(u32 userData, void *bitmap, uint8_t *row, u32 flags,
                                   i32 rowIndex, i32 one, u32 passThrough);

// ---- Image save ----

enum {
    SAVE_REQ_FILE_NAME = 0,
    SAVE_REQ_BITMAP = 4,
    SAVE_REQ_BITS_PER_PIXEL = 8,
    SAVE_REQ_CONV_STATE = 16,
    SAVE_REQ_CONV_ARG1 = 20,
    SAVE_REQ_CONV_ARG2 = 24,
    SAVE_REQ_PREPARE = 1423,  // not a multiple of 4: read with byte copies
    SAVE_REQ_RELEASE = 1427,
    SAVE_REQ_GET_ROW = 1431,
};

enum { SAVE_COLOUR_BYTE = 10 };  // offset in the host's colour block

typedef i32(FLT_CALL *PrepareCallback)(void *bitmap, void **prepared, i32 bitsPerPixel,
                                       u32 *convState, uint8_t **rowBuffer, i32 one,
                                       u32 convArg1, u32 convArg2, uint8_t **colourBlock);
typedef i32(FLT_CALL *GetRowCallback)(void *bitmap, void *prepared, uint8_t *rowBuffer,
                                      i32 rowIndex, i32 one, u32 convState, u32 convArg1,
                                      u32 convArg2, uint8_t *colourBlock);
typedef i32(FLT_CALL *ReleaseCallback)(void *bitmap, void **prepared, u32 *convState,
                                       uint8_t **rowBuffer, uint8_t **colourBlock);

// ---- Exported entry points ----

// Everything else stays hidden; on Win32 the .def file names the exports.
#if defined(_WIN32)
#define FLT_EXPORT
#else
#define FLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Is the host's open file XBM, and how large: fills FileInfo on success.
FLT_EXPORT i32 FLT_CALL fltInfo(void *request);
// Opens the named file and streams every decoded row to the host's callback.
FLT_EXPORT i32 FLT_CALL fltLoad(void *request);
// Writes the host's 1-bit view, served through callbacks, as XBM text.
FLT_EXPORT i32 FLT_CALL fltSave(void *request);
}

// The module's exported entry points and the byte offsets of the request
// records the host passes, taken from the records of the public header.
#pragma once

#include "host/host.h"

// ---- Info query ----

enum {
    INFO_REQ_FILE_HANDLE = offsetof(InfoRequest, fileHandle),  // signed 32-bit: the host's open file
    INFO_REQ_FILE_INFO = offsetof(InfoRequest, fileInfo),      // address of the host's FileInfo
};

enum {
    FILEINFO_FORMAT_ID = offsetof(FileInfo, formatId),
    FILEINFO_WIDTH = offsetof(FileInfo, width),
    FILEINFO_HEIGHT = offsetof(FileInfo, height),
    FILEINFO_BITS_PER_PIXEL = offsetof(FileInfo, bitsPerPixel),
    FILEINFO_MEMORY_SIZE = offsetof(FileInfo, memorySize),
    FILEINFO_FIELD_60 = offsetof(FileInfo, field60),  // the host's; the query sets it to 0
    FILEINFO_FIELD_64 = offsetof(FileInfo, field64),  // the host's; the query sets it to 0
};

// 1 when the file opens like a DXF drawing, RC_NOT_XBM when not,
// RC_ALLOC_FAILED when the screen's buffer cannot be had.
i32 xbmIsForeign(void *request);

// ---- Image load ----

enum {
    LOAD_REQ_FILE_NAME = offsetof(LoadRequest, fileName),
    LOAD_REQ_BITMAP = offsetof(LoadRequest, bitmap),
    LOAD_REQ_ROW_CALLBACK = offsetof(LoadRequest, rowCallback),
    LOAD_REQ_PASS_THROUGH = offsetof(LoadRequest, passThrough),
    LOAD_REQ_USER_DATA = offsetof(LoadRequest, userData),
};

// ---- Image save ----

enum {
    SAVE_REQ_FILE_NAME = offsetof(SaveRequest, fileName),
    SAVE_REQ_BITMAP = offsetof(SaveRequest, bitmap),
    SAVE_REQ_BITS_PER_PIXEL = offsetof(SaveRequest, bitsPerPixel),
    SAVE_REQ_CONV_STATE = offsetof(SaveRequest, convState),
    SAVE_REQ_CONV_ARG1 = offsetof(SaveRequest, convArg1),
    SAVE_REQ_CONV_ARG2 = offsetof(SaveRequest, convArg2),
    SAVE_REQ_PREPARE = offsetof(SaveRequest, prepare),  // not a multiple of 4: read with byte copies
    SAVE_REQ_RELEASE = offsetof(SaveRequest, release),
    SAVE_REQ_GET_ROW = offsetof(SaveRequest, getRow),
};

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

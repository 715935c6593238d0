/* Public interface of the XBM filter module for host authors: the request
 * records, the callbacks, the entry points, the result codes and the names
 * under which the module and its kernel are found. Usable from C and C++.
 *
 * The records are packed so that every field stands at the byte offset the
 * module reads and writes; the padding arrays are the host's own bytes. */
#ifndef XBMFILTER_H
#define XBMFILTER_H

#include <stddef.h>
#include <stdint.h>

/* Compile-time check that works in C (C11 or older) and C++. */
#if defined(__cplusplus)
#define XBMF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define XBMF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define XBMF_STATIC_ASSERT_JOIN2(a, b) a##b
#define XBMF_STATIC_ASSERT_JOIN(a, b) XBMF_STATIC_ASSERT_JOIN2(a, b)
#define XBMF_STATIC_ASSERT(cond, msg) \
    typedef char XBMF_STATIC_ASSERT_JOIN(xbmf_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif

/* The records hold 32-bit addresses, so only 32-bit x86 hosts can use the module. */
XBMF_STATIC_ASSERT(sizeof(void *) == 4, "the XBM filter module exists for 32-bit x86 only");

/* Calling convention of the entry points, the host callbacks and the kernel services. */
#ifndef FLT_CALL
#if defined(_WIN32)
#define FLT_CALL __stdcall
#else
#define FLT_CALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Files and entry points ---- */

/* File names of the module and of the kernel it imports, per platform. */
#if defined(_WIN32)
#define XBM_MODULE_FILE "xbmfilter.dll"
#define XBM_KERNEL_FILE "PXCORE32.dll"
#else
#define XBM_MODULE_FILE "libxbmfilter.so"
#define XBM_KERNEL_FILE "libpxcore32.so"
#endif

/* Export ordinals (Win32); hosts resolve the entry points by these. */
#define XBM_ORDINAL_INFO 100
#define XBM_ORDINAL_LOAD 101
#define XBM_ORDINAL_SAVE 102

/* Export names (every platform). */
#define XBM_ENTRY_INFO "fltInfo"
#define XBM_ENTRY_LOAD "fltLoad"
#define XBM_ENTRY_SAVE "fltSave"

/* Entry points: each takes the address of its request record and returns a result code. */
typedef int32_t(FLT_CALL *FltInfoProc)(void *request); /* InfoRequest * */
typedef int32_t(FLT_CALL *FltLoadProc)(void *request); /* LoadRequest * */
typedef int32_t(FLT_CALL *FltSaveProc)(void *request); /* SaveRequest * */

/* ---- Constants shared with the module's own headers ----
 * A translation unit that also includes the module's internal headers
 * (xbm/xbm.h, filter/filter.h) defines XBM_INTERNAL_HEADERS first, since
 * those declare the same names. */
#ifndef XBM_INTERNAL_HEADERS

/* Result codes: 1 is success, every failure is negative; values never change. */
enum XbmResultCode {
    RC_SUCCESS = 1,            /* success */
    RC_ALLOC_FAILED = -1,      /* a load's row buffer could not be allocated */
    RC_TEXT_ALLOC_FAILED = -3, /* a writer's output block could not be allocated */
    RC_SEEK_FAILED = -4,       /* a seek failed */
    RC_WRITE_FAILED = -5,      /* a write reported fewer bytes than it was given */
    RC_READ_FAILED = -7,       /* a read failed */
    RC_NO_FILE_NAME = -8,      /* a load or save was given no file name */
    RC_NOT_XBM = -9,           /* DXF text, or an unusable header */
    RC_OPEN_FAILED = -10,      /* a load could not open, or a save could not create, the file */
    RC_UNSUPPORTED_BPP = -27,  /* a save asked for other than 1 bit per pixel */
    RC_BAD_BUFFER = -34,       /* a row buffer is null, not writable, or does not fit the width */
    RC_BAD_DATA = -37          /* not text, ends too early, overlong line */
};

/* Flags passed with every row to the RowCallback. */
enum XbmRowFlags { ROW_ALWAYS = 3, ROW_FIRST = 4, ROW_LAST = 8 };

/* Format identifier that fltInfo reports in FileInfo.formatId. */
enum { XBM_FORMAT_ID = 110 };

#endif /* XBM_INTERNAL_HEADERS */

/* ---- Host callbacks ---- */

/* Receives one decoded row during fltLoad; return 1 to go on. */
typedef int32_t(FLT_CALL *RowCallback)(uint32_t userData, void *bitmap, uint8_t *row,
                                       uint32_t flags, int32_t rowIndex, int32_t one,
                                       uint32_t passThrough);
/* Prepares the 1-bit view, row buffer and colour block for fltSave; return 1 to go on. */
typedef int32_t(FLT_CALL *PrepareCallback)(void *bitmap, void **prepared, int32_t bitsPerPixel,
                                           uint32_t *convState, uint8_t **rowBuffer, int32_t one,
                                           uint32_t convArg1, uint32_t convArg2,
                                           uint8_t **colourBlock);
/* Fills the row buffer with one row of the prepared view; return 1 to go on. */
typedef int32_t(FLT_CALL *GetRowCallback)(void *bitmap, void *prepared, uint8_t *rowBuffer,
                                          int32_t rowIndex, int32_t one, uint32_t convState,
                                          uint32_t convArg1, uint32_t convArg2,
                                          uint8_t *colourBlock);
/* Takes back what PrepareCallback handed out, exactly once per save. */
typedef int32_t(FLT_CALL *ReleaseCallback)(void *bitmap, void **prepared, uint32_t *convState,
                                           uint8_t **rowBuffer, uint8_t **colourBlock);

/* ---- Records ---- */

#pragma pack(push, 1)

/* The host's bitmap; the module touches only the named fields. */
typedef struct BitmapDescriptor {
    uint8_t host0[8];     /* the host's */
    int32_t width;        /* pixels per row; set by the host before a load */
    int32_t height;       /* rows; set by the host before a load */
    uint8_t host16[20];   /* the host's */
    int32_t field36;      /* the host's; a load sets it to 2 */
    uint32_t palette;     /* palette handle; a load stores a new two-colour palette */
    int32_t orientation;  /* 0 first row first; other last row first; 4, 8 rows and columns exchanged */
    int32_t field48;      /* the host's; a load sets it to 2 */
    uint8_t host52[12];   /* the host's */
} BitmapDescriptor;

/* What fltInfo reports; written only on success. */
typedef struct FileInfo {
    int32_t formatId;      /* XBM_FORMAT_ID */
    uint8_t host4[16];     /* the host's; never touched */
    int32_t width;         /* pixels per row */
    int32_t height;        /* rows */
    int32_t bitsPerPixel;  /* always 1 */
    uint8_t host32[4];     /* the host's; never touched */
    uint32_t memorySize;   /* bytes of the picture with rows padded to 32-bit words */
    uint8_t host40[20];    /* the host's; never touched */
    int32_t field60;       /* the host's; set to 0 */
    int32_t field64;       /* the host's; set to 0 */
    uint8_t host68[60];    /* room for the rest of the host's record; never touched */
} FileInfo;

/* Request of fltInfo: a file the host has opened; the module never closes it. */
typedef struct InfoRequest {
    uint32_t host0;       /* the host's; not read */
    int32_t fileHandle;   /* open handle from the kernel's hostOpen */
    FileInfo *fileInfo;   /* receives the report */
} InfoRequest;

/* Request of fltLoad: the module opens the file itself and streams rows to the callback. */
typedef struct LoadRequest {
    const char *fileName;      /* passed to hostOpen */
    BitmapDescriptor *bitmap;  /* width and height set from the info report */
    RowCallback rowCallback;   /* called once per row */
    uint32_t passThrough;      /* the callback's last argument */
    uint8_t host16[72];        /* the host's; not read */
    uint32_t userData;         /* the callback's first argument */
} LoadRequest;

/* Request of fltSave: the callbacks, at byte offsets that are not multiples of 4. */
typedef struct SaveRequest {
    const char *fileName;       /* created through hostOpen; also gives the identifier */
    BitmapDescriptor *bitmap;   /* the source bitmap; only orientation is read */
    int32_t bitsPerPixel;       /* must be 1 */
    uint32_t host12;            /* the host's; not read */
    uint32_t convState;         /* its address goes to prepare and release, its value to getRow */
    uint32_t convArg1;          /* passed to prepare and getRow */
    uint32_t convArg2;          /* passed to prepare and getRow */
    uint8_t host28[1395];       /* the host's; not read */
    PrepareCallback prepare;    /* offset 1423 */
    ReleaseCallback release;    /* offset 1427 */
    GetRowCallback getRow;      /* offset 1431 */
} SaveRequest;

#pragma pack(pop)

/* ---- Layout checks: the module depends on these exact offsets ---- */

#define XBMF_AT(type, field, off) \
    XBMF_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " at offset " #off)

XBMF_AT(BitmapDescriptor, width, 8);
XBMF_AT(BitmapDescriptor, height, 12);
XBMF_AT(BitmapDescriptor, field36, 36);
XBMF_AT(BitmapDescriptor, palette, 40);
XBMF_AT(BitmapDescriptor, orientation, 44);
XBMF_AT(BitmapDescriptor, field48, 48);
XBMF_STATIC_ASSERT(sizeof(BitmapDescriptor) == 64, "BitmapDescriptor is 64 bytes");

XBMF_AT(FileInfo, formatId, 0);
XBMF_AT(FileInfo, width, 20);
XBMF_AT(FileInfo, height, 24);
XBMF_AT(FileInfo, bitsPerPixel, 28);
XBMF_AT(FileInfo, memorySize, 36);
XBMF_AT(FileInfo, field60, 60);
XBMF_AT(FileInfo, field64, 64);
XBMF_STATIC_ASSERT(sizeof(FileInfo) == 128, "FileInfo is 128 bytes");

XBMF_AT(InfoRequest, fileHandle, 4);
XBMF_AT(InfoRequest, fileInfo, 8);
XBMF_STATIC_ASSERT(sizeof(InfoRequest) == 12, "InfoRequest is 12 bytes");

XBMF_AT(LoadRequest, fileName, 0);
XBMF_AT(LoadRequest, bitmap, 4);
XBMF_AT(LoadRequest, rowCallback, 8);
XBMF_AT(LoadRequest, passThrough, 12);
XBMF_AT(LoadRequest, userData, 88);
XBMF_STATIC_ASSERT(sizeof(LoadRequest) == 92, "LoadRequest is 92 bytes");

XBMF_AT(SaveRequest, fileName, 0);
XBMF_AT(SaveRequest, bitmap, 4);
XBMF_AT(SaveRequest, bitsPerPixel, 8);
XBMF_AT(SaveRequest, convState, 16);
XBMF_AT(SaveRequest, convArg1, 20);
XBMF_AT(SaveRequest, convArg2, 24);
XBMF_AT(SaveRequest, prepare, 1423);
XBMF_AT(SaveRequest, release, 1427);
XBMF_AT(SaveRequest, getRow, 1431);
XBMF_STATIC_ASSERT(sizeof(SaveRequest) == 1435, "SaveRequest is 1435 bytes");

#undef XBMF_AT

#ifdef __cplusplus
}
#endif

#endif /* XBMFILTER_H */

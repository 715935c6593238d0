/* xbmfilter.h: the XBM filter module's interface for host authors, and the
 * one definition of it: the module itself is built from this header.
 * Usable from C99 or later and C++11 or later.
 *
 * The module is a dynamic library (xbmfilter.dll on Win32, libxbmfilter.so
 * on Linux) for 32-bit x86 that reads and writes XBM pictures, the X Window
 * System's 1-bit bitmaps. A host loads it at run time and calls its three
 * entry points, each with the address of one request record:
 *
 *   fltInfo  is a file the host has opened an XBM file, and how large;
 *   fltLoad  open a named file and hand the host its rows, one at a time;
 *   fltSave  have the host serve a 1-bit picture row by row, write it to a
 *            named file.
 *
 * Every file access, every block of memory and the palette come from the
 * kernel library (pxcore32.h), which the module imports and the host links.
 *
 * A load, from the host's side:
 *   1. hostOpen the file (HOST_OPEN_BINARY, HOST_MODE_READ); fill an
 *      InfoRequest with the handle and a FileInfo; call fltInfo. The handle
 *      stays the host's: the module moves its position and never closes it.
 *   2. On RC_SUCCESS, zero a BitmapDescriptor and set its width and height
 *      from the FileInfo. Fill a LoadRequest with the file's name, the
 *      descriptor and a RowCallback; call fltLoad.
 *   3. fltLoad opens the file itself, prepares the descriptor (orientation,
 *      field36, field48, a new palette), then decodes row 0, 1, 2, ... and
 *      calls the RowCallback with each before it reads the next. It closes the
 *      file and frees its row buffer before it returns, on every path.
 *   4. Whatever fltLoad returned, a palette that is not 0 in the descriptor
 *      is the host's: free it (hostFreePalette) when done with it.
 *
 * A save, from the host's side:
 *   1. Zero a SaveRequest; set fileName, bitmap, bitsPerPixel 1 and the three
 *      callbacks (and convState, convArg1, convArg2 if the host uses them);
 *      call fltSave.
 *   2. fltSave calls PrepareCallback once; the host hands out a 1-bit view
 *      (a BitmapDescriptor), a row buffer and a colour block. Only then is
 *      the file created, or truncated when it exists.
 *   3. GetRowCallback fills the row buffer once per row, in the order the
 *      source bitmap's orientation gives; each row is written before the next
 *      is asked for.
 *   4. fltSave closes the file, then calls ReleaseCallback exactly once,
 *      also when PrepareCallback or a later step failed; the host frees what
 *      it handed out there. A failed save leaves whatever was written: the
 *      file is the host's to remove or keep.
 *
 * Ownership and lifetime. Each entry point releases every block it took from
 * hostAlloc and closes every file it opened before it returns; nothing of
 * the module's lives from one call to the next. The request records, the
 * file name, the descriptors and every block the host hands over must stay
 * valid until the entry point returns.
 *
 * Trust. The request records and what they point to are trusted: a null
 * bitmap, callback or buffer pointer, or a record too short, crashes the
 * host. Only fltInfo checks for null (the request and its fileInfo); no
 * other host pointer is tested.
 *
 * Threads. The module creates none and has no mutable state of its own.
 * Every entry point runs to completion on the calling thread; the callbacks
 * run nested in it, on that thread. Calls on different threads may run at the
 * same time as long as they work on different files (and, for fltInfo, on
 * different handles). The kernel stand-in's handle table is safe to use from
 * several threads at once.
 *
 * The records are packed so that every field stands at the byte offset the
 * module reads and writes; the padding arrays are the host's own bytes, which
 * the module never touches. */
#ifndef XBMFILTER_H
#define XBMFILTER_H

#include <stddef.h>
#include <stdint.h>

/* ---- Version ----
 * The project's one version: the build, the CMake package and pkg-config
 * take it from these lines. XBMFILTER_VERSION_NUMBER grows with every
 * release: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define XBMFILTER_VERSION_MAJOR 0
#define XBMFILTER_VERSION_MINOR 1
#define XBMFILTER_VERSION_PATCH 0

#define XBMF_TEXT2(x) #x
#define XBMF_TEXT(x) XBMF_TEXT2(x)
#define XBMFILTER_VERSION_STRING                                                  \
    XBMF_TEXT(XBMFILTER_VERSION_MAJOR) "." XBMF_TEXT(XBMFILTER_VERSION_MINOR) "." \
        XBMF_TEXT(XBMFILTER_VERSION_PATCH)
#define XBMFILTER_VERSION_NUMBER                                              \
    (XBMFILTER_VERSION_MAJOR * 10000 + XBMFILTER_VERSION_MINOR * 100 + \
     XBMFILTER_VERSION_PATCH)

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

/* The header's small functions are the host's own copies: the module
 * exports nothing but its three entry points. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define XBMF_INLINE static inline
#else
#define XBMF_INLINE static
#endif

/* The records hold 32-bit addresses, so only 32-bit x86 hosts can use the module. */
XBMF_STATIC_ASSERT(sizeof(void *) == 4, "the XBM filter module exists for 32-bit x86 only");

/* Calling convention of the entry points, the host callbacks and the kernel
 * services: __stdcall on Win32, the platform's default on Linux. A host's
 * callbacks must be declared with it. */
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

/* Export ordinals (Win32): GetProcAddress(module, MAKEINTRESOURCEA(ordinal)).
 * DllMain stands at ordinal 1. */
#define XBM_ORDINAL_INFO 100
#define XBM_ORDINAL_LOAD 101
#define XBM_ORDINAL_SAVE 102

/* Export names (every platform; on Linux the module's only dynamic symbols). */
#define XBM_ENTRY_INFO "fltInfo"
#define XBM_ENTRY_LOAD "fltLoad"
#define XBM_ENTRY_SAVE "fltSave"

/* Entry points: each takes the address of its request record and returns a
 * result code (below) or the value a host callback returned to stop it. */
typedef int32_t(FLT_CALL *FltInfoProc)(void *request); /* InfoRequest * */
typedef int32_t(FLT_CALL *FltLoadProc)(void *request); /* LoadRequest * */
typedef int32_t(FLT_CALL *FltSaveProc)(void *request); /* SaveRequest * */

/* ---- Result codes ----
 * 1 is success and every failure is negative; values are never renumbered
 * or reused. The first failure ends the call and comes back unchanged.
 *
 * A host callback's own result other than 1 also ends the call and comes
 * back from fltLoad or fltSave unchanged, so it may look like one of these
 * codes: a host that needs to tell them apart returns values of a range of
 * its own, for example below -1000.
 *
 * One line per code: its name, its value and a sentence for people (no
 * final stop); above it, what the code asks of the host. */
#define XBMFILTER_RESULTS(X)                                                                    \
    /* Go on. */                                                                                \
    X(RC_SUCCESS, 1, "success")                                                                 \
    /* The kernel had no memory for a load's row buffer or for the header's                     \
     * identifier: report it, or retry once memory is freed. fltInfo meets it in                \
     * its DXF screen too, and goes on without the screen. */                                   \
    X(RC_ALLOC_FAILED, -1, "out of memory")                                                     \
    /* A save's output block could not be had; the file is partial. */                          \
    X(RC_TEXT_ALLOC_FAILED, -3, "out of memory for the output text")                            \
    /* The file could not be positioned: report an I/O error; a save's file is                  \
     * partial. */                                                                              \
    X(RC_SEEK_FAILED, -4, "cannot seek in the file")                                            \
    /* A write reported fewer bytes than it was given: the disk is full or                      \
     * failing; the file is partial, remove or replace it. */                                   \
    X(RC_WRITE_FAILED, -5, "cannot write the whole file (disk full?)")                          \
    /* A read failed: report an I/O error. */                                                   \
    X(RC_READ_FAILED, -7, "cannot read the file")                                               \
    /* fltLoad or fltSave was given a null fileName: a fault in the host. */                    \
    X(RC_NO_FILE_NAME, -8, "no file name given")                                                \
    /* Text, but no XBM picture: a DXF drawing, or an XBM header without a                      \
     * usable item type, width or height (0, negative, or too large to report).                 \
     * A host with several filters offers the file to the next one. */                          \
    X(RC_NOT_XBM, -9, "not an XBM picture (DXF text, or no usable width, height or item type)") \
    /* fltLoad could not open, or fltSave could not create, the named file:                    \
     * report it (missing, not permitted). */                                                   \
    X(RC_OPEN_FAILED, -10, "cannot open or create the file")                                    \
    /* fltSave was asked for other than 1 bit per pixel: convert first. Nothing                 \
     * was called or touched. */                                                                \
    X(RC_UNSUPPORTED_BPP, -27, "only 1-bit pictures can be saved as XBM")                       \
    /* A buffer does not fit: fltInfo's request or fileInfo is null; a load's                   \
     * row buffer is not writable, or the descriptor's width does not give the                  \
     * file's bytes per row (take the width from fltInfo); a save's view is                     \
     * empty, negative, or transposed and not square. */                                        \
    X(RC_BAD_BUFFER, -34, "a buffer is missing, not writable, or does not fit the picture")     \
    /* The file holds a byte that is not text, ends too early, or has 255                       \
     * characters without a line end or a comma. Every file that is not text gives it                   \
     * (PNG, GIF, BMP, PBM, an empty file), so from fltInfo it means "not this                  \
     * filter's file" to a host with several filters, which offers the file to                  \
     * the next one and reports it as damaged only when no filter takes it.                     \
     * From fltLoad after a successful fltInfo the text is damaged or cut short:                \
     * report it; the rows delivered before stay valid. */                                      \
    X(RC_BAD_DATA, -37, "not XBM text, or the text is damaged or ends too early")

#define XBMF_RESULT_ENUM(name, value, text) name = value,
enum XbmResultCode { XBMFILTER_RESULTS(XBMF_RESULT_ENUM) };
#undef XBMF_RESULT_ENUM

/* The code's name ("RC_BAD_DATA"), or null for a value that is no result
 * code of the module, such as a host callback's own. */
XBMF_INLINE const char *xbmResultName(int32_t code) {
    switch (code) {
#define XBMF_RESULT_NAME(name, value, text) \
    case value:                             \
        return #name;
        XBMFILTER_RESULTS(XBMF_RESULT_NAME)
#undef XBMF_RESULT_NAME
    default:
        return NULL;
    }
}

/* The code's sentence for people, or null as for xbmResultName. */
XBMF_INLINE const char *xbmResultText(int32_t code) {
    switch (code) {
#define XBMF_RESULT_TEXT(name, value, text) \
    case value:                             \
        return text;
        XBMFILTER_RESULTS(XBMF_RESULT_TEXT)
#undef XBMF_RESULT_TEXT
    default:
        return NULL;
    }
}

/* ---- Constants ---- */

/* Flags of every row passed to the RowCallback: ROW_ALWAYS on each row, with
 * ROW_FIRST on row 0 and ROW_LAST on the row one less than the descriptor's
 * height (its width, should a callback set orientation 4 or 8), so a picture
 * of one row gets 15. What the bits mean is the host's. */
enum XbmRowFlags { ROW_ALWAYS = 3, ROW_FIRST = 4, ROW_LAST = 8 };

/* Format identifier that fltInfo reports in FileInfo.formatId. */
enum { XBM_FORMAT_ID = 110 };

/* The one byte of a save's colour block that the module reads, and so the
 * least size of the block: a byte below 127 has every bit complemented. */
enum { XBM_COLOUR_BYTE = 10, XBM_COLOUR_BLOCK_SIZE = 11 };

/* ---- Host callbacks ----
 * Each returns 1 to go on; any other value ends the call at once and becomes
 * the entry point's result (see Result codes). */

/* Receives one decoded row during fltLoad, before the next row is read.
 *   userData     LoadRequest.userData, as the host set it
 *   bitmap       LoadRequest.bitmap: the host's descriptor being loaded
 *   row          the row: (descriptor width + 7) / 8 bytes, eight pixels a
 *                byte, the leftmost pixel in the most significant bit, 1 =
 *                black (palette index 1); the pad bits of the last byte as
 *                the file has them. The buffer is the module's and valid only
 *                during this call: copy what is needed.
 *   flags        XbmRowFlags
 *   rowIndex     0, 1, 2, ...: the row's place from the top of the picture
 *   one          the constant 1 (its meaning is the host's)
 *   passThrough  LoadRequest.passThrough, as the host set it */
typedef int32_t(FLT_CALL *RowCallback)(uint32_t userData, void *bitmap, uint8_t *row,
                                       uint32_t flags, int32_t rowIndex, int32_t one,
                                       uint32_t passThrough);

/* Called once by fltSave, before the file is created: hands out the 1-bit
 * view of the bitmap to save. The three out slots start null.
 *   bitmap        SaveRequest.bitmap: the host's source bitmap
 *   prepared      out: a BitmapDescriptor of the 1-bit view; the module reads
 *                 its width and height (each at least 1, else RC_BAD_BUFFER)
 *                 and orientation (4 or 8: rows and columns exchanged, so the
 *                 width is the number of rows, and the view must be square)
 *   bitsPerPixel  1
 *   convState     the address of SaveRequest.convState: the host may change it
 *   rowBuffer     out: a buffer of at least (view width + 7) / 8 bytes
 *   one           the constant 1 (its meaning is the host's)
 *   convArg1      SaveRequest.convArg1
 *   convArg2      SaveRequest.convArg2
 *   colourBlock   out: a block of at least XBM_COLOUR_BLOCK_SIZE bytes; its
 *                 byte XBM_COLOUR_BYTE below 127 writes every bit
 *                 complemented, 127 or more as it is
 * What it hands out stays the host's and goes back through ReleaseCallback,
 * which also follows a failure here. */
typedef int32_t(FLT_CALL *PrepareCallback)(void *bitmap, void **prepared, int32_t bitsPerPixel,
                                           uint32_t *convState, uint8_t **rowBuffer, int32_t one,
                                           uint32_t convArg1, uint32_t convArg2,
                                           uint8_t **colourBlock);

/* Fills the row buffer with one row of the view: (view width + 7) / 8 bytes,
 * eight pixels a byte, the leftmost pixel in the most significant bit, 1 =
 * black (the colour block's byte decides whether it is written complemented).
 * Rows are asked for 0, 1, ..., n-1 when the source bitmap's orientation is 0,
 * else n-1, ..., 0; n is the view's height, or its width when the view's
 * orientation is 4 or 8. Each row is written before the next is asked for.
 *   bitmap       SaveRequest.bitmap
 *   prepared     the view PrepareCallback handed out
 *   rowBuffer    the buffer PrepareCallback handed out
 *   rowIndex     the row wanted
 *   one          the constant 1
 *   convState    the value of SaveRequest.convState at this call
 *   convArg1     SaveRequest.convArg1
 *   convArg2     SaveRequest.convArg2
 *   colourBlock  the block PrepareCallback handed out */
typedef int32_t(FLT_CALL *GetRowCallback)(void *bitmap, void *prepared, uint8_t *rowBuffer,
                                          int32_t rowIndex, int32_t one, uint32_t convState,
                                          uint32_t convArg1, uint32_t convArg2,
                                          uint8_t *colourBlock);

/* Takes back what PrepareCallback handed out: called exactly once per save
 * once PrepareCallback was called, after the file is closed, whatever the
 * outcome. The arguments are PrepareCallback's first, second, fourth, fifth
 * and ninth, so the slots hold what it stored (null where it stored nothing).
 * Its result is ignored. */
typedef int32_t(FLT_CALL *ReleaseCallback)(void *bitmap, void **prepared, uint32_t *convState,
                                           uint8_t **rowBuffer, uint8_t **colourBlock);

/* ---- Records ---- */

#pragma pack(push, 1)

/* The host's bitmap, shared by address; the module touches only the named
 * fields, all other bytes are the host's. */
typedef struct BitmapDescriptor {
    uint8_t host0[8];     /* the host's */
    int32_t width;        /* pixels per row; the host sets it before a load from
                           * FileInfo.width (any width of the same bytes per row
                           * serves) */
    int32_t height;       /* rows; set by the host before a load, read anew before
                           * every row: rows up to it are delivered, 0 or below
                           * delivers none */
    uint8_t host16[20];   /* the host's */
    int32_t field36;      /* the host's meaning; a load sets it to 2 */
    uint32_t palette;     /* palette handle; a load stores a new palette of two
                           * entries, index 0 white and 1 black (0 when the
                           * kernel could not make one); it is the host's */
    int32_t orientation;  /* 0 first row first; any other value last row first;
                           * 4 and 8 rows and columns exchanged. A load sets 0 */
    int32_t field48;      /* the host's meaning; a load sets it to 2 */
    uint8_t host52[12];   /* the host's */
} BitmapDescriptor;

/* What fltInfo reports; written only on success, only these fields. */
typedef struct FileInfo {
    int32_t formatId;      /* XBM_FORMAT_ID */
    uint8_t host4[16];     /* the host's; never touched */
    int32_t width;         /* pixels per row, at least 1 */
    int32_t height;        /* rows, at least 1 */
    int32_t bitsPerPixel;  /* always 1 */
    uint8_t host32[4];     /* the host's; never touched */
    uint32_t memorySize;   /* bytes of the picture with rows padded to 32-bit
                            * words: 4 * ((width + 31) / 32) * height, at most
                            * 0x7FFFFFFF */
    uint8_t host40[20];    /* the host's; never touched */
    int32_t field60;       /* the host's meaning; set to 0 */
    int32_t field64;       /* the host's meaning; set to 0 */
    uint8_t host68[60];    /* room for the rest of the host's record; never touched */
} FileInfo;

/* Request of fltInfo. The module reads the file from its start through the
 * host's handle and leaves the handle open at a position of its choosing:
 * the host seeks before it reads the handle again, and closes it. */
typedef struct InfoRequest {
    uint32_t host0;       /* the host's; not read */
    int32_t fileHandle;   /* a handle from the kernel's hostOpen, open for reading */
    FileInfo *fileInfo;   /* receives the report; null gives RC_BAD_BUFFER */
} InfoRequest;

/* Request of fltLoad: the module opens the named file itself (hostOpen,
 * HOST_OPEN_BINARY) and closes it before it returns. From the moment the
 * header has been read the descriptor is prepared: orientation 0, field36
 * and field48 2, palette a new palette. What was written there stays, and
 * the palette is the host's, also when the load then fails: a host zeroes
 * the descriptor first and, whatever the result, frees a palette it finds
 * there. A load that fails earlier (no name, no file, no XBM header) leaves
 * the descriptor untouched. The module only reads the request. */
typedef struct LoadRequest {
    const char *fileName;      /* passed to hostOpen unchanged (UTF-8 for the
                                * kernel stand-in); null gives RC_NO_FILE_NAME */
    BitmapDescriptor *bitmap;  /* width and height set from fltInfo's report */
    RowCallback rowCallback;   /* called once per row */
    uint32_t passThrough;      /* the callback's last argument */
    uint8_t host16[72];        /* the host's; not read */
    uint32_t userData;         /* the callback's first argument */
} LoadRequest;

/* Request of fltSave; the module only reads it. The callbacks stand at byte
 * offsets that are not multiples of 4. fltSave checks fileName, then
 * bitsPerPixel, and calls no callback when either fails. It creates the
 * file with hostOpen (HOST_OPEN_BINARY | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE
 * | HOST_OPEN_READ_WRITE, HOST_MODE_WRITE) only after PrepareCallback
 * succeeded and the view fits, so a refused save leaves an existing file as
 * it was; a failure after that leaves what was written, without the array's
 * closing. The written identifier (the prefix of the macro names) comes from
 * fileName's base name, after the last '/' or '\\' and on Win32 also after a
 * drive's ':': every byte that is not an ASCII letter, digit or underscore
 * becomes an underscore, a leading digit gets one underscore in front, and
 * the identifier is cut to 221 bytes ("D:/pics/my-pic.xbm" gives my_pic_xbm,
 * "3d.xbm" _3d_xbm). */
typedef struct SaveRequest {
    const char *fileName;       /* passed to hostOpen unchanged (UTF-8 for the
                                 * kernel stand-in); null gives RC_NO_FILE_NAME */
    BitmapDescriptor *bitmap;   /* the source bitmap, passed to every callback;
                                 * only its orientation is read (the row order) */
    int32_t bitsPerPixel;       /* must be 1, else RC_UNSUPPORTED_BPP */
    uint32_t host12;            /* the host's; not read */
    uint32_t convState;         /* the host's: its address goes to prepare and
                                 * release, its value at each call to getRow */
    uint32_t convArg1;          /* the host's: passed to prepare and getRow */
    uint32_t convArg2;          /* the host's: passed to prepare and getRow */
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

/* Public interface of the kernel (PXCORE32.dll / libpxcore32.so) for host
 * authors: the eight services the XBM filter module imports, the palette
 * and error services the kernel stand-in adds for hosts, and their flags,
 * modes and seek origins. Usable from C and C++; link with the kernel (the
 * import library libpxcore32.dll.a on Win32).
 *
 * A kernel handle keeps the promises of one OS file handle:
 * - reads, writes and seeks on one handle from several threads never lose a
 *   position update;
 * - once a write through one handle has returned, reads through every other
 *   handle of the same file see its bytes;
 * - a change made outside the kernel (another process truncating,
 *   rewriting or growing the file) is seen at the latest at the next seek
 *   to the start or from the end; until then a read may still come from
 *   bytes read earlier, and one that met the end of the file meets it again;
 * - positions are signed 32-bit: at most 0x7FFFFFFF; a read or write stops
 *   there, and a seek beyond it fails.
 * Handles are small non-negative integers, and the handle table may be used
 * from several threads at once. */
#ifndef PXCORE32_H
#define PXCORE32_H

#include <stdint.h>

/* The kernel's records hold 32-bit addresses: 32-bit x86 hosts only. */
#if defined(__cplusplus)
static_assert(sizeof(void *) == 4, "the kernel exists for 32-bit x86 only");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(void *) == 4, "the kernel exists for 32-bit x86 only");
#else
typedef char pxcore32_for_32_bit_x86_only[sizeof(void *) == 4 ? 1 : -1];
#endif

/* Calling convention of every service (the same as the module's). */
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

/* ---- Flags, modes and origins ---- */

/* hostOpen flags: a bit set. Without HOST_OPEN_READ_WRITE a file is opened
 * read only; truncating needs HOST_OPEN_READ_WRITE; unknown bits are refused. */
enum {
    HOST_OPEN_READ_ONLY = 0x0,    /* no access bit */
    HOST_OPEN_READ_WRITE = 0x2,
    HOST_OPEN_CREATE = 0x100,     /* make the file when it does not exist */
    HOST_OPEN_TRUNCATE = 0x200,
    HOST_OPEN_BINARY = 0x8000     /* no translation of line ends (no effect on POSIX) */
};

/* hostOpen modes, used when the open creates the file: HOST_MODE_WRITE makes a
 * file that can be read and written, HOST_MODE_READ alone a read-only one. */
enum {
    HOST_MODE_WRITE = 0x80,
    HOST_MODE_READ = 0x100
};

/* hostSeek origins. The module uses the first two; the stand-in serves all three. */
enum {
    HOST_SEEK_START = 0,
    HOST_SEEK_CURRENT = 1,
    HOST_SEEK_END = 2
};

/* ---- The eight services the module imports (ordinals on Win32) ---- */

/* A file handle (>= 0), or a negative value when the file cannot be opened. @189 */
int32_t FLT_CALL hostOpen(const char *fileName, int32_t flags, int32_t mode);
/* Closes a handle: 0, or -1 when it is not open or the OS close fails. @188 */
int32_t FLT_CALL hostClose(int32_t file);
/* Bytes read at the current position (at most count); 0 at the end; -1 on error. @190 */
int32_t FLT_CALL hostRead(int32_t file, void *dest, uint32_t count);
/* The new position counted from the start, or a negative value on failure. @191 */
int32_t FLT_CALL hostSeek(int32_t file, int32_t offset, int32_t origin);
/* Bytes written at the current position; fewer than count means the rest
 * did not reach the file (a full disk, a failing device). @192 */
int32_t FLT_CALL hostWrite(int32_t file, const void *src, uint32_t count);
/* A block of at least size bytes, content undefined, or null. @174 */
void *FLT_CALL hostAlloc(uint32_t size);
/* Releases a block from hostAlloc. @179 */
void FLT_CALL hostFree(void *block);
/* An opaque palette handle made from count 4-byte entries (three colour
 * intensities, then 0), or 0 on failure. @163 */
uint32_t FLT_CALL hostCreatePalette(const void *colours, int32_t count);

/* ---- Palette services of the kernel stand-in, for hosts ---- */

/* Number of entries of a palette, or -1 for an unknown handle. @200 */
int32_t FLT_CALL hostPaletteCount(uint32_t palette);
/* Copies up to count 4-byte entries into dest: the number copied, or -1. @201 */
int32_t FLT_CALL hostPaletteEntries(uint32_t palette, void *dest, int32_t count);
/* Releases a palette, such as the one a load stores in the host's bitmap;
 * unknown handles are ignored. @202 */
void FLT_CALL hostFreePalette(uint32_t palette);

/* ---- The reason for a failure, for hosts ---- */

/* The calling thread's error code from the last service that failed on it,
 * in the OS's terms: errno on POSIX, a GetLastError code on Win32. It is the
 * OS's own where the OS refused (a full disk: ENOSPC, ERROR_DISK_FULL; a
 * failing device: EIO, ...), else the kernel's reason in the same terms (a
 * handle not open: EBADF, ERROR_INVALID_HANDLE; a position beyond the limit:
 * EFBIG, ERROR_FILE_TOO_LARGE; a full handle table: EMFILE,
 * ERROR_TOO_MANY_OPEN_FILES; an unknown flag or origin: EINVAL,
 * ERROR_INVALID_PARAMETER; no memory: ENOMEM, ERROR_NOT_ENOUGH_MEMORY). A
 * write that returns a short count keeps the reason why the rest did not
 * reach the file. Services that succeed leave it as it was; 0 before any
 * failure on the thread. The module never asks for it. @203 */
int32_t FLT_CALL hostLastError(void);
/* The OS's text for such a code, as UTF-8 without a final full stop or line
 * end ("No space left on device"), into dest of size bytes, cut at a
 * character boundary to fit and always ended by a zero byte: its length in
 * bytes, or -1 when dest is null or size is 0. @204 */
int32_t FLT_CALL hostErrorText(int32_t code, char *dest, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* PXCORE32_H */

// A kernel with no read-ahead, for the benchmark only: every file service
// is one plain system call on the descriptor, which is the handle, as a
// host's own kernel may well be. The decode table beside the stand-in's
// shows what the per-line calls cost when nothing answers them in memory.
// Built as a libpxcore32.so of its own, with the stand-in's palettes
// (kernel/palettes.cpp); put its folder first in LD_LIBRARY_PATH to run
// the tool on it.

// Offsets past 2 GiB are seen as such, and refused, on the 32-bit build.
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kernel/export.h"
#include "kernel/pxcore32.h"

extern "C" {

KERNEL_API i32 FLT_CALL hostOpen(const char *fileName, i32 flags, i32 mode) {
    if (!fileName) return -1;
    int os = ((flags & HOST_OPEN_READ_WRITE) ? O_RDWR : O_RDONLY) | O_CLOEXEC |
             ((flags & HOST_OPEN_CREATE) ? O_CREAT : 0) | ((flags & HOST_OPEN_TRUNCATE) ? O_TRUNC : 0);
    return open(fileName, os, (mode & HOST_MODE_WRITE) ? 0666 : 0444);
}

KERNEL_API i32 FLT_CALL hostClose(i32 file) { return close(file); }

KERNEL_API i32 FLT_CALL hostRead(i32 file, void *dest, u32 count) {
    return static_cast<i32>(read(file, dest, count));
}

KERNEL_API i32 FLT_CALL hostSeek(i32 file, i32 offset, i32 origin) {
    off_t at = lseek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    return at > 0x7FFFFFFF ? -1 : static_cast<i32>(at);
}

KERNEL_API i32 FLT_CALL hostWrite(i32 file, const void *src, u32 count) {
    return static_cast<i32>(write(file, src, count));
}

KERNEL_API void *FLT_CALL hostAlloc(u32 size) { return malloc(size ? size : 1); }

KERNEL_API void FLT_CALL hostFree(void *block) { free(block); }

// errno as the last system call left it: every service is one plain call.
KERNEL_API i32 FLT_CALL hostLastError(void) { return errno; }

KERNEL_API i32 FLT_CALL hostErrorText(i32 code, char *dest, u32 size) {
    if (!dest || size == 0) return -1;
    char buffer[256];
    snprintf(dest, size, "%s", strerror_r(code, buffer, sizeof buffer));
    return static_cast<i32>(strlen(dest));
}

}  // extern "C"

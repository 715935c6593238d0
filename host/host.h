// Interface to the toolkit kernel: the eight services the module imports,
// the host's BitmapDescriptor, byte-offset access to host records, and the
// platform probe that tells whether a memory range can be written.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static_assert(sizeof(void *) == 4, "the XBM filter module exists for 32-bit x86 only");

#if defined(_WIN32)
#define FLT_CALL __stdcall
#else
#define FLT_CALL
#endif

typedef uint32_t u32;
typedef int32_t i32;

// ---- Kernel services (imported by ordinal on Win32, by name on Linux) ----

extern "C" {
// File handle (>= 0) or a negative value when the file cannot be opened.
i32 FLT_CALL hostOpen(const char *fileName, i32 flags, i32 mode);
// Closes a handle; the result is not relied on.
i32 FLT_CALL hostClose(i32 file);
// Bytes read at the current position (at most count); 0 at the end; -1 on error.
i32 FLT_CALL hostRead(i32 file, void *dest, u32 count);
// New position counted from the start; negative on failure.
i32 FLT_CALL hostSeek(i32 file, i32 offset, i32 origin);
// Bytes written at the current position; fewer than count means failure.
i32 FLT_CALL hostWrite(i32 file, const void *src, u32 count);
// A block of at least size bytes, content undefined, or null.
void *FLT_CALL hostAlloc(u32 size);
// Releases a block from hostAlloc; never given null.
void FLT_CALL hostFree(void *block);
// An opaque palette handle made from count 4-byte entries (three intensities, 0).
u32 FLT_CALL hostCreatePalette(const void *colours, i32 count);
}

// Open flags and modes, as the kernel defines them.
enum {
    HOST_OPEN_READ_WRITE = 0x2,
    HOST_OPEN_CREATE = 0x100,
    HOST_OPEN_TRUNCATE = 0x200,
    HOST_OPEN_BINARY = 0x8000,
    HOST_MODE_WRITE = 0x80,
    HOST_MODE_READ = 0x100,
};

// Seek origins the module uses.
enum { HOST_SEEK_START = 0, HOST_SEEK_CURRENT = 1 };

// ---- Host records, read and written only at fixed byte offsets ----

// BitmapDescriptor fields (32-bit each) the module touches.
enum {
    BMP_WIDTH = 8,
    BMP_HEIGHT = 12,
    BMP_FIELD_36 = 36,  // set to 2 by a load; meaning is the host's
    BMP_PALETTE = 40,
    BMP_ORIENTATION = 44,
    BMP_FIELD_48 = 48,  // set to 2 by a load; meaning is the host's
};

// Signed 32-bit field at a byte offset of a host record.
inline i32 recGetI32(const void *record, u32 offset) {
    i32 v;
    memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}

// Stores a 32-bit field at a byte offset of a host record.
inline void recSetI32(void *record, u32 offset, i32 value) {
    memcpy(static_cast<uint8_t *>(record) + offset, &value, sizeof value);
}

// Pointer field (32 bits on every target) at a byte offset, aligned or not.
inline void *recGetPtr(const void *record, u32 offset) {
    void *p;
    memcpy(&p, static_cast<const uint8_t *>(record) + offset, sizeof p);
    return p;
}

// ---- Platform probe ----

// 1 when all of [p, p + size) can be written without a fault, else 0.
// Never faults and never changes the bytes; a size of 0 is writable when p is not null.
int hostRangeWritable(const void *p, u32 size);

// Same test without the stack fast path: always asks the operating system.
int hostRangeWritableSlow(const void *p, u32 size);

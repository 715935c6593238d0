// Interface to the toolkit kernel: the services the module imports (from
// the installed kernel header), the host's BitmapDescriptor, byte-offset
// access to host records, and the platform probe that tells whether a
// memory range can be written.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The kernel's services, their flags, modes and origins, and the calling
// convention are those of the header host authors build against: one
// declaration for the module, the kernel stand-in and hosts alike.
#include "include/pxcore32.h"

typedef uint32_t u32;
typedef int32_t i32;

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

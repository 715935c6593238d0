// Interface to the toolkit kernel and the host: the services the module
// imports and the host's records (from the installed headers), byte-offset
// access to host records, and the platform probe that tells whether a
// memory range can be written.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The kernel's services, their flags, modes and origins, the calling
// convention, the host's records, the result codes and the callbacks are
// those of the headers host authors build against: one definition for the
// module, the kernel stand-in and hosts alike.
#include "include/pxcore32.h"
#include "include/xbmfilter.h"

typedef uint32_t u32;
typedef int32_t i32;

// ---- Host records, read and written only at fixed byte offsets ----

// BitmapDescriptor fields (32-bit each) the module touches.
enum {
    BMP_WIDTH = offsetof(BitmapDescriptor, width),
    BMP_HEIGHT = offsetof(BitmapDescriptor, height),
    BMP_FIELD_36 = offsetof(BitmapDescriptor, field36),
    BMP_PALETTE = offsetof(BitmapDescriptor, palette),
    BMP_ORIENTATION = offsetof(BitmapDescriptor, orientation),
    BMP_FIELD_48 = offsetof(BitmapDescriptor, field48),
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

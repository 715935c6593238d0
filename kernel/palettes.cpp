// The kernel's palette services: a palette is a block of 4-byte entries
// behind an id, kept in one list for the whole process. Linked into the
// kernel stand-in and into the benchmarks' plain kernel, which differ in
// their files only.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "kernel/export.h"
#include "kernel/last_error.h"
#include "kernel/plain_lock.h"
#include "kernel/pxcore32.h"

namespace {

// One palette: the header, then count 4-byte entries in the same block.
struct Palette {
    Palette *next;
    u32 id;
    i32 count;
};

PlainLock paletteLock;
Palette *palettes = nullptr;  // guarded by paletteLock
u32 nextPaletteId = 1;        // guarded by paletteLock

uint8_t *entriesOf(Palette *p) { return reinterpret_cast<uint8_t *>(p + 1); }

// The palette with this id, or null; paletteLock is held.
Palette *findPalette(u32 id) {
    for (Palette *p = palettes; p; p = p->next)
        if (p->id == id) return p;
    return nullptr;
}

}  // namespace

extern "C" {

KERNEL_API u32 FLT_CALL hostCreatePalette(const void *colours, i32 count) {
    if (count < 0 || (count > 0 && !colours)) return failWith(ERR_INVALID, 0u);
    if (static_cast<size_t>(count) > (SIZE_MAX - sizeof(Palette)) / 4)
        return failWith(ERR_NO_MEMORY, 0u);
    size_t bytes = static_cast<size_t>(count) * 4;
    Palette *p = static_cast<Palette *>(malloc(sizeof(Palette) + bytes));
    if (!p) return failWith(ERR_NO_MEMORY, 0u);
    if (bytes) memcpy(entriesOf(p), colours, bytes);
    p->count = count;

    std::lock_guard<PlainLock> guard(paletteLock);
    // 0 means failure; after a wrap, ids still in use are passed over.
    do {
        p->id = nextPaletteId++;
    } while (p->id == 0 || findPalette(p->id));
    p->next = palettes;
    palettes = p;
    return p->id;
}

KERNEL_API i32 FLT_CALL hostPaletteCount(u32 palette) {
    std::lock_guard<PlainLock> guard(paletteLock);
    Palette *p = findPalette(palette);
    return p ? p->count : failWith(ERR_INVALID, -1);
}

KERNEL_API i32 FLT_CALL hostPaletteEntries(u32 palette, void *dest, i32 count) {
    if (count < 0) return failWith(ERR_INVALID, -1);
    std::lock_guard<PlainLock> guard(paletteLock);
    Palette *p = findPalette(palette);
    if (!p) return failWith(ERR_INVALID, -1);
    i32 n = count < p->count ? count : p->count;
    if (n > 0 && !dest) return failWith(ERR_INVALID, -1);
    if (n > 0) memcpy(dest, entriesOf(p), static_cast<size_t>(n) * 4);
    return n;
}

KERNEL_API void FLT_CALL hostFreePalette(u32 palette) {
    Palette *found = nullptr;
    {
        std::lock_guard<PlainLock> guard(paletteLock);
        for (Palette **link = &palettes; *link; link = &(*link)->next) {
            if ((*link)->id == palette) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    free(found);
}

}  // extern "C"

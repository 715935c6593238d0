// Services the kernel stand-in offers to hosts beyond the eight the module
// imports: reading and freeing palettes.
#pragma once

#include "host/host.h"

extern "C" {
// Number of entries of a palette, or -1 for an unknown handle.
i32 FLT_CALL hostPaletteCount(u32 palette);
// Copies up to count 4-byte entries into dest; the number copied, or -1.
i32 FLT_CALL hostPaletteEntries(u32 palette, void *dest, i32 count);
// Releases a palette; unknown handles are ignored.
void FLT_CALL hostFreePalette(u32 palette);
}

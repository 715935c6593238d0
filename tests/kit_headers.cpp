// The installed kernel header (include/pxcore32.h) against the declarations
// the module and the kernel stand-in are built from (host/host.h,
// kernel/pxcore32.h). The installed one is read into a namespace of its own,
// so both sets stand side by side: every service must have the same type,
// calling convention included, and every constant the same value.
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "host/host.h"
#include "kernel/pxcore32.h"

namespace installed {
#include "include/pxcore32.h"
}

#define SAME_SERVICE(name)                                                         \
    static_assert(std::is_same<decltype(installed::name), decltype(::name)>::value, \
                  #name " is declared alike in the installed header")
SAME_SERVICE(hostOpen);
SAME_SERVICE(hostClose);
SAME_SERVICE(hostRead);
SAME_SERVICE(hostSeek);
SAME_SERVICE(hostWrite);
SAME_SERVICE(hostAlloc);
SAME_SERVICE(hostFree);
SAME_SERVICE(hostCreatePalette);
SAME_SERVICE(hostPaletteCount);
SAME_SERVICE(hostPaletteEntries);
SAME_SERVICE(hostFreePalette);

#define SAME_VALUE(name) \
    static_assert(static_cast<long long>(installed::name) == static_cast<long long>(::name), \
                  #name " has the same value in the installed header")
SAME_VALUE(HOST_OPEN_READ_WRITE);
SAME_VALUE(HOST_OPEN_CREATE);
SAME_VALUE(HOST_OPEN_TRUNCATE);
SAME_VALUE(HOST_OPEN_BINARY);
SAME_VALUE(HOST_MODE_WRITE);
SAME_VALUE(HOST_MODE_READ);
SAME_VALUE(HOST_SEEK_START);
SAME_VALUE(HOST_SEEK_CURRENT);

// What the installed header adds: no access bit is read only; the stand-in
// counts origin 2 from the end of the file.
static_assert(installed::HOST_OPEN_READ_ONLY == 0, "read only is the absence of access bits");
static_assert(installed::HOST_SEEK_END == 2, "origin 2 counts from the end");

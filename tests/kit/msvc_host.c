/* A host as MSVC's toolchain links it: no C runtime, the kernel's services
 * bound through PXCORE32.lib. Exits with 0 when it has read the start of
 * smiley.xbm in its working folder. */
#include "pxcore32.h"

int __stdcall start(void) {
    char head[2];
    int32_t file = hostOpen("smiley.xbm", HOST_OPEN_BINARY, HOST_MODE_READ);
    if (file < 0) return 2;
    int32_t got = hostRead(file, head, 2);
    if (hostClose(file) != 0) return 3;
    return got == 2 && head[0] == '#' && head[1] == 'd' ? 0 : 4;
}

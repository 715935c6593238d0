// How a kernel's services leave its library: on Win32 by the ordinals of
// pxcore32.def, on Linux by name, with every other symbol hidden. Shared by
// the kernel stand-in and the benchmarks' plain kernel.
#pragma once

#if defined(_WIN32)
#define KERNEL_API
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif

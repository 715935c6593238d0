// The module keeps nothing of its own between calls, so loading and
// unloading have nothing to do.
#include "filter/filter.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

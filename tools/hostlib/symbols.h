// Symbols resolved at run time, as a host resolves a module's entry points.
#pragma once

#include <cstring>

// Function pointers are copied bytewise: neither FARPROC nor void * converts
// to them without a cast that the warnings reject.
template <typename Fn, typename Raw>
Fn asFunction(Raw raw) {
    static_assert(sizeof(Fn) == sizeof(Raw), "pointer sizes differ");
    Fn fn;
    std::memcpy(&fn, &raw, sizeof fn);
    return fn;
}

// The floor an encode is measured against on Win32: write-through
// WriteFile calls to a new file and nothing else.
//   write_floor [--offsets] [--durable] FILE COUNT       COUNT writes of 1023 bytes
//   write_floor [--offsets] [--durable] --rows WIDTH HEIGHT FILE [NAME]
// Without --offsets every write goes through the handle's own file
// pointer; with it, each names its position in an OVERLAPPED, as a kernel
// that serves several positions on one handle does. --rows and --durable
// as in write_floor.cpp: the contract's writes (write_sizes.h); the file
// made under a temporary name, flushed and moved over FILE with its
// directory entry written through, as the tool's output door does.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "write_sizes.h"

using namespace write_sizes;

namespace {

std::wstring wide(const std::string &s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

int fail(const char *what, HANDLE h, const std::wstring &made, bool durable) {
    fprintf(stderr, "write_floor: %s failed (error %lu)\n", what, GetLastError());
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (durable) DeleteFileW(made.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    bool offsets = false, durable = false;
    for (; argc > 1; argv++, argc--) {
        if (std::strcmp(argv[1], "--offsets") == 0)
            offsets = true;
        else if (std::strcmp(argv[1], "--durable") == 0)
            durable = true;
        else
            break;
    }
    std::vector<unsigned> sizes;
    std::string target;
    if (!writesFromArgs(argc, argv, &sizes, &target)) {
        fprintf(stderr, "usage: write_floor [--offsets] [--durable] FILE COUNT\n"
                        "       write_floor [--offsets] [--durable] --rows WIDTH HEIGHT FILE [NAME]\n");
        return 2;
    }
    const std::wstring final_ = wide(target), made = durable ? wide(target + ".floor-tmp") : final_;
    HANDLE h = CreateFileW(made.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("CreateFileW", h, made, false);
    static char block[FIRST];
    memset(block, ',', sizeof block);
    unsigned long long at = 0;
    for (unsigned size : sizes) {
        DWORD put = 0;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        if (!WriteFile(h, block, size, &put, offsets ? &where : nullptr) || put != size)
            return fail("WriteFile", h, made, durable);
        at += size;
    }
    if (durable && !FlushFileBuffers(h)) return fail("FlushFileBuffers", h, made, durable);
    if (!CloseHandle(h)) return fail("CloseHandle", INVALID_HANDLE_VALUE, made, durable);
    if (durable && !MoveFileExW(made.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail("MoveFileExW", INVALID_HANDLE_VALUE, made, durable);
    return 0;
}

// The calling thread's last failure reason, shared by every file of the
// kernel stand-in that fails a service.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#endif

#include "kernel/pxcore32.h"

namespace kernel_error {

// The calling thread's code from the last service that failed: the OS's
// own where the OS refused, else one of the kernel's reasons below in the
// OS's terms. Services that succeed leave it, as errno and GetLastError do.
inline thread_local i32 lastError = 0;

#if defined(_WIN32)
constexpr i32 ERR_BAD_HANDLE = ERROR_INVALID_HANDLE;
constexpr i32 ERR_INVALID = ERROR_INVALID_PARAMETER;
constexpr i32 ERR_TABLE_FULL = ERROR_TOO_MANY_OPEN_FILES;
constexpr i32 ERR_BEFORE_START = ERROR_NEGATIVE_SEEK;
constexpr i32 ERR_PAST_LIMIT = ERROR_FILE_TOO_LARGE;
constexpr i32 ERR_NO_MEMORY = ERROR_NOT_ENOUGH_MEMORY;
constexpr i32 ERR_NO_PROGRESS = ERROR_DISK_FULL;  // a write that took no byte and gave no reason
inline void noteOsError() { lastError = static_cast<i32>(GetLastError()); }
#else
constexpr i32 ERR_BAD_HANDLE = EBADF;
constexpr i32 ERR_INVALID = EINVAL;
constexpr i32 ERR_TABLE_FULL = EMFILE;
constexpr i32 ERR_BEFORE_START = EINVAL;
constexpr i32 ERR_PAST_LIMIT = EFBIG;
constexpr i32 ERR_NO_MEMORY = ENOMEM;
constexpr i32 ERR_NO_PROGRESS = ENOSPC;
inline void noteOsError() { lastError = errno; }
#endif

// The failure's value, with its reason kept for the calling thread.
template <typename T>
inline T failWith(i32 code, T value) {
    lastError = code;
    return value;
}

}  // namespace kernel_error

using namespace kernel_error;

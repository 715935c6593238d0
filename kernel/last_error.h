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

// A reason in the OS's terms: errno's on POSIX, GetLastError's on Win32.
#if defined(_WIN32)
#define OS_CODE(posix, win32) (win32)
inline void noteOsError() { lastError = static_cast<i32>(GetLastError()); }
#else
#define OS_CODE(posix, win32) (posix)
inline void noteOsError() { lastError = errno; }
#endif
constexpr i32 ERR_BAD_HANDLE = OS_CODE(EBADF, ERROR_INVALID_HANDLE);
constexpr i32 ERR_INVALID = OS_CODE(EINVAL, ERROR_INVALID_PARAMETER);
constexpr i32 ERR_TABLE_FULL = OS_CODE(EMFILE, ERROR_TOO_MANY_OPEN_FILES);
constexpr i32 ERR_BEFORE_START = OS_CODE(EINVAL, ERROR_NEGATIVE_SEEK);
constexpr i32 ERR_PAST_LIMIT = OS_CODE(EFBIG, ERROR_FILE_TOO_LARGE);
constexpr i32 ERR_NO_MEMORY = OS_CODE(ENOMEM, ERROR_NOT_ENOUGH_MEMORY);
// A write that took no byte and gave no reason.
constexpr i32 ERR_NO_PROGRESS = OS_CODE(ENOSPC, ERROR_DISK_FULL);

// The failure's value, with its reason kept for the calling thread.
template <typename T>
inline T failWith(i32 code, T value) {
    lastError = code;
    return value;
}

}  // namespace kernel_error

using namespace kernel_error;

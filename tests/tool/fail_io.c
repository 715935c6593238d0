/* Preloaded into xbmtool by the reasons group: the reads or writes of files
 * whose path holds FAIL_IO_PATH fail with the errno FAIL_IO_ERRNO where they
 * reach past the offset FAIL_IO_FROM (0 when unset). FAIL_IO_CALL says which:
 * "read" (read, pread) or "write" (write, pwrite). The OS's failure as a
 * failing disk gives it, below the kernel stand-in and the tool alike. */
#undef _FILE_OFFSET_BITS /* the 32-bit pread and pwrite, and their 64-bit twins */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* The errno to fail a call of kind with on fd at offset at (-1: the
 * descriptor's own), or 0 to let it through. */
static int failure(const char *kind, int fd, size_t count, long long at) {
    const char *call = getenv("FAIL_IO_CALL"), *part = getenv("FAIL_IO_PATH");
    if (!call || !part || strcmp(call, kind) != 0) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    if (!strstr(path, part)) return 0;
    const char *from = getenv("FAIL_IO_FROM");
    if (at < 0) at = lseek64(fd, 0, SEEK_CUR);
    if (from && at >= 0 && at + (long long)count <= atoll(from)) return 0;
    const char *code = getenv("FAIL_IO_ERRNO");
    return code ? atoi(code) : EIO;
}

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t read(int fd, void *buf, size_t count) {
    int e = failure("read", fd, count, -1);
    if (e) return errno = e, -1;
    return NEXT("read", ssize_t (*)(int, void *, size_t))(fd, buf, count);
}

ssize_t write(int fd, const void *buf, size_t count) {
    int e = failure("write", fd, count, -1);
    if (e) return errno = e, -1;
    return NEXT("write", ssize_t (*)(int, const void *, size_t))(fd, buf, count);
}

ssize_t pread64(int fd, void *buf, size_t count, off64_t at) {
    int e = failure("read", fd, count, at);
    if (e) return errno = e, -1;
    return NEXT("pread64", ssize_t (*)(int, void *, size_t, off64_t))(fd, buf, count, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t at) {
    int e = failure("write", fd, count, at);
    if (e) return errno = e, -1;
    return NEXT("pwrite64", ssize_t (*)(int, const void *, size_t, off64_t))(fd, buf, count, at);
}

ssize_t pread(int fd, void *buf, size_t count, off_t at) { return pread64(fd, buf, count, at); }

ssize_t pwrite(int fd, const void *buf, size_t count, off_t at) { return pwrite64(fd, buf, count, at); }

// Whether a memory range can be written, asked without ever touching it.
//
// The readers ask this on every line, so buffers on the current thread's
// stack between the caller's frame and the stack's top, where the module's own
// line buffers live, are answered without a system call: that part of the
// stack is committed and writable by construction. Every other range goes to
// the operating system, through a call that reports a bad page as an error
// and never faults, writes or moves a stack guard page. Where a sandbox
// refuses that call, a pipe round trip of the same bytes answers instead.
#if !defined(_WIN32)
#define _GNU_SOURCE 1
#endif

#include "host/host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace {

// Page size for walking a range; smaller than or equal to every real one.
constexpr uintptr_t PROBE_PAGE = 4096;

// The range [p, p + size) as integers; false when it wraps past the top of
// the address space.
bool rangeBounds(const void *p, u32 size, uintptr_t *begin, uintptr_t *end) {
    uintptr_t b = reinterpret_cast<uintptr_t>(p);
    if (size > UINTPTR_MAX - b) return false;
    *begin = b;
    *end = b + size;
    return true;
}

#if defined(_WIN32)

// The stack bounds are in the thread's own information block: no call at all.
bool onOwnStack(uintptr_t begin, uintptr_t end, uintptr_t frame) {
    // fs:0x18 holds the block's own address (what NtCurrentTeb reads).
    uintptr_t self;
    __asm__("movl %%fs:0x18, %0" : "=r"(self));
    const NT_TIB *tib = reinterpret_cast<const NT_TIB *>(self);
    uintptr_t top = reinterpret_cast<uintptr_t>(tib->StackBase);
    uintptr_t limit = reinterpret_cast<uintptr_t>(tib->StackLimit);
    return frame >= limit && frame < top && begin >= frame && end <= top;
}

bool writableProtection(DWORD protect) {
    if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    const DWORD writable =
        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protect & writable) != 0;
}

// VirtualQuery only reads the address space's bookkeeping: it cannot fault
// and never trips a guard page, unlike a trial write.
int osRangeWritable(uintptr_t begin, uintptr_t end) {
    uintptr_t at = begin;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<const void *>(at), &info, sizeof info) == 0) return 0;
        if (info.State != MEM_COMMIT || !writableProtection(info.Protect)) return 0;
        uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (regionEnd <= at) return 0;
        at = regionEnd;
    }
    return 1;
}

#else

// Bounds of the current thread's stack, asked once per thread: for the main
// thread the C library finds them by reading the process's map.
struct StackBounds {
    uintptr_t low;
    uintptr_t top;
    bool known;
    bool asked;
};

// Initial-exec: a plain %gs-relative load, no ___tls_get_addr per probe. The
// record is small enough for the loader's static reserve of a dlopened module.
__attribute__((tls_model("initial-exec"))) thread_local StackBounds threadStack = {0, 0, false,
                                                                                  false};

const StackBounds &currentStack() {
    StackBounds &s = threadStack;
    if (!s.asked) {
        s.asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
                s.low = reinterpret_cast<uintptr_t>(addr);
                s.top = s.low + size;
                s.known = s.top > s.low;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return s;
}

bool onOwnStack(uintptr_t begin, uintptr_t end, uintptr_t frame) {
    const StackBounds &s = currentStack();
    return s.known && frame >= s.low && frame < s.top && begin >= frame && end <= s.top;
}

enum { PROBE_BATCH = 64 };
static_assert(PROBE_BATCH <= IOV_MAX, "batch exceeds the kernel's vector limit");

// The next batch of vectors, one byte of every page from *at on, for one
// system call; their count, 0 once the range is done.
int nextBatch(uintptr_t *at, uintptr_t end, struct iovec *vec) {
    int n = 0;
    while (n < PROBE_BATCH && *at < end) {
        vec[n].iov_base = reinterpret_cast<void *>(*at);
        vec[n].iov_len = 1;
        ++n;
        uintptr_t next = (*at & ~(PROBE_PAGE - 1)) + PROBE_PAGE;
        if (next <= *at) {  // the last page of the address space
            *at = end;
            break;
        }
        *at = next;
    }
    return n;
}

// Copies one byte of every page onto itself through the kernel, which checks
// read access to the source and write access to the destination page by page
// and reports a bad one as a short count or EFAULT instead of a fault. The
// bytes written are the bytes read, within one call. A read of the process's
// own memory into its own memory: the bytes land in the range, so none of them
// passes through the call as data, and a fresh buffer's bytes need not be
// defined. -1 when the system refuses the call itself: seccomp filters in some
// containers answer EPERM or ENOSYS for every address.
int crossMemoryWritable(uintptr_t begin, uintptr_t end) {
    pid_t self = getpid();
    uintptr_t at = begin;
    struct iovec vec[PROBE_BATCH];
    while (int n = nextBatch(&at, end, vec)) {
        ssize_t done;
        do {
            done = process_vm_readv(self, vec, n, vec, n, 0);
        } while (done < 0 && errno == EINTR);
        if (done < 0 && (errno == EPERM || errno == ENOSYS)) return -1;
        if (done != n) return 0;
    }
    return 1;
}

// The same test through a pipe of the call's own: each page's byte goes into
// the pipe and back into its place, and the kernel reports a page it cannot
// read or write as EFAULT or a short count. About five system calls where
// the other takes one; the bytes are again the bytes read, a few system
// calls apart, in buffers the caller is about to fill.
int pipeWritable(uintptr_t begin, uintptr_t end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;  // no answer is no
    int answer = 1;
    uintptr_t at = begin;
    struct iovec vec[PROBE_BATCH];
    while (answer == 1) {
        int n = nextBatch(&at, end, vec);
        if (n == 0) break;
        ssize_t in, out;
        do {
            in = writev(fds[1], vec, n);
        } while (in < 0 && errno == EINTR);
        // A short write leaves bytes in the pipe; the pipe goes with them.
        if (in != n) answer = 0;
        else {
            do {
                out = readv(fds[0], vec, n);
            } while (out < 0 && errno == EINTR);
            if (out != n) answer = 0;
        }
    }
    close(fds[0]);
    close(fds[1]);
    return answer;
}

int osRangeWritable(uintptr_t begin, uintptr_t end) {
    int answer = crossMemoryWritable(begin, end);
    return answer >= 0 ? answer : pipeWritable(begin, end);
}

#endif

}  // namespace

int hostRangeWritableSlow(const void *p, u32 size) {
    uintptr_t begin, end;
    if (p == nullptr || !rangeBounds(p, size, &begin, &end)) return 0;
    if (size == 0) return 1;
    return osRangeWritable(begin, end);
}

// Kept out of line so that its frame lies below every frame of its callers.
__attribute__((noinline)) int hostRangeWritable(const void *p, u32 size) {
    uintptr_t begin, end;
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (p != nullptr && size != 0 && rangeBounds(p, size, &begin, &end) &&
        onOwnStack(begin, end, frame))
        return 1;
    return hostRangeWritableSlow(p, size);
}

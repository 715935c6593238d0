// The kernel stand-in: files and memory for the module and the tools, over
// the operating system's own files (its palettes are in palettes.cpp).
//
// Every handle is one record in a fixed table. The record owns the OS file
// and the handle's position; reads and writes go to that position, with
// positional I/O on POSIX and on Win32 through the OS handle's own file
// pointer, which the record keeps in step. Either way the record alone says
// where the handle stands.
//
// A handle keeps the promises of an OS file handle, read-ahead or not:
// threads sharing it lose no position update; once a write returns, every
// handle of the file reads its bytes; a change made outside the kernel is
// seen from the next seek to the start of the file, or from the end, on.

// Files beyond 2 GiB still open; positions stay below 2 GiB all the same.
#define _FILE_OFFSET_BITS 64

#include "kernel/pxcore32.h"
#include "kernel/export.h"
#include "kernel/last_error.h"
#include "kernel/plain_lock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <emmintrin.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if !defined(_WIN32) && defined(__has_include)
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define KERNEL_HAPPENS_BEFORE(p) ANNOTATE_HAPPENS_BEFORE(p)
#define KERNEL_HAPPENS_AFTER(p) ANNOTATE_HAPPENS_AFTER(p)
#define KERNEL_RACY_BY_DESIGN(p) VALGRIND_HG_DISABLE_CHECKING(p, sizeof *(p))
#define KERNEL_RACY_RANGE(p, n) VALGRIND_HG_DISABLE_CHECKING(p, n)
#endif
#endif
#ifndef KERNEL_HAPPENS_BEFORE
#define KERNEL_HAPPENS_BEFORE(p) ((void)(p))
#define KERNEL_HAPPENS_AFTER(p) ((void)(p))
#define KERNEL_RACY_BY_DESIGN(p) ((void)(p))
#define KERNEL_RACY_RANGE(p, n) ((void)(p), (void)(n))
#endif


namespace {

// ---- OS files ----

#if defined(_WIN32)
// The OS handle, and where its own file pointer stands (-1 when not known).
// Reads and writes go through that pointer and move it first only when
// they begin elsewhere: an offset given with every call costs several times
// the call itself (under wine, round trips to its server), and the contract's
// writes follow one another. The record's lock guards both, and nothing
// else moves the pointer, so the record's position stays the only truth.
struct OsFile {
    HANDLE h;
    int64_t at;
};
#else
typedef int OsFile;
#endif

// Positions are 32-bit signed on the interface; nothing moves past this.
constexpr int64_t POSITION_LIMIT = 0x7FFFFFFF;

#if defined(_WIN32)
// Names are UTF-8, as the tool hands them over, and reach the wide API; a
// long one takes the extended-length form, which lifts the 260-character
// limit (short ones stay as they are, so NUL and relative names keep their
// meaning). In a block of malloc's that the caller frees; null, with the
// error noted, for a name that is not UTF-8 or no memory for it (nothing
// here may throw: the kernel has no unwinding).
wchar_t *widePath(const char *name) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return noteOsError(), nullptr;
    wchar_t *w = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(n)));
    if (!w) return failWith(ERR_NO_MEMORY, nullptr);
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, w, n);
    if (n - 1 < 240 || wcsncmp(w, L"\\\\?\\", 4) == 0) return w;
    const DWORD size = GetFullPathNameW(w, 0, nullptr, nullptr);
    if (size == 0) {
        noteOsError();
        free(w);
        return nullptr;
    }
    // The full name goes in after room for the longest prefix, \\?\UNC\.
    const size_t room = 8;
    wchar_t *full = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * (room + size)));
    if (!full) {
        free(w);
        return failWith(ERR_NO_MEMORY, nullptr);
    }
    const DWORD got = GetFullPathNameW(w, size, full + room, nullptr);
    if (got == 0) noteOsError();
    free(w);
    if (got == 0 || got >= size) {
        free(full);
        return got == 0 ? nullptr : failWith(ERR_INVALID, nullptr);
    }
    // \\server\share takes \\?\UNC\server\share; any other, \\?\ in front.
    const bool unc = got >= 2 && full[room] == L'\\' && full[room + 1] == L'\\';
    const size_t prefix = unc ? 8 : 4, skip = unc ? 2 : 0;
    memmove(full + prefix, full + room + skip, sizeof(wchar_t) * (got - skip + 1));
    memcpy(full, unc ? L"\\\\?\\UNC\\" : L"\\\\?\\", sizeof(wchar_t) * prefix);
    return full;
}
#endif

// Opens or creates a file; false when the OS refuses.
bool osOpen(const char *name, bool readWrite, bool create, bool truncate, bool writable,
            OsFile *out) {
#if defined(_WIN32)
    // Shared in every way, as POSIX files are: a host keeps the file open
    // for the info query while the load opens it again.
    DWORD access = GENERIC_READ | (readWrite ? GENERIC_WRITE : 0);
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // OPEN_ALWAYS plus an explicit truncation, not CREATE_ALWAYS: an existing
    // file keeps its attributes, and the mode applies only to a new file.
    DWORD disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    DWORD attributes = writable ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    wchar_t *wide = widePath(name);
    if (!wide) return false;
    HANDLE h = CreateFileW(wide, access, share, nullptr, disposition, attributes, nullptr);
    free(wide);
    if (h == INVALID_HANDLE_VALUE) return noteOsError(), false;
    if (truncate && !SetEndOfFile(h)) {  // a fresh handle stands at 0
        noteOsError();
        CloseHandle(h);
        return false;
    }
    *out = OsFile{h, 0};
    return true;
#else
    int flags = (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (create) flags |= O_CREAT;
    if (truncate) flags |= O_TRUNC;
    mode_t perm = writable ? 0666 : 0444;
    int fd;
    do {
        fd = open(name, flags, perm);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return noteOsError(), false;
    *out = fd;
    return true;
#endif
}

// False when the OS reports an error on closing (the file is gone either way).
bool osClose(OsFile f) {
#if defined(_WIN32)
    if (CloseHandle(f.h)) return true;
#else
    // No retry on EINTR: on Linux the descriptor is already released.
    if (close(f) == 0) return true;
#endif
    noteOsError();
    return false;
}

#if defined(_WIN32)
// The handle's own file pointer at position; false when the OS refuses.
bool osMoveTo(OsFile &f, int64_t position) {
    if (f.at == position) return true;
    LARGE_INTEGER to;
    to.QuadPart = position;
    if (!SetFilePointerEx(f.h, to, nullptr, FILE_BEGIN)) {
        noteOsError();
        f.at = -1;
        return false;
    }
    f.at = position;
    return true;
}
#endif

// Bytes read at position (0 at the end), or -1. One OS read: short reads
// are passed on as they come.
i32 osRead(OsFile &f, void *dest, u32 count, int64_t position) {
#if defined(_WIN32)
    if (!osMoveTo(f, position)) return -1;
    DWORD got = 0;
    if (!ReadFile(f.h, dest, count, &got, nullptr)) {
        f.at = -1;
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        noteOsError();
        return -1;
    }
    f.at += got;
    return static_cast<i32>(got);
#else
    ssize_t got;
    do {
        got = pread(f, dest, count, position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) noteOsError();
    return got < 0 ? -1 : static_cast<i32>(got);
#endif
}

// Bytes that reached the file at position. Partial writes are continued;
// the first error ends the write, its reason kept, and what was written so
// far is the answer.
u32 osWrite(OsFile &f, const void *src, u32 count, int64_t position) {
    const uint8_t *p = static_cast<const uint8_t *>(src);
    u32 done = 0;
    while (done < count) {
#if defined(_WIN32)
        if (!osMoveTo(f, position + done)) break;
        DWORD put = 0;
        if (!WriteFile(f.h, p + done, count - done, &put, nullptr)) {
            noteOsError();
            f.at = -1;
            break;
        }
        f.at += put;
#else
        ssize_t put = pwrite(f, p + done, count - done, position + done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            noteOsError();
            break;
        }
#endif
        if (put == 0) {
            lastError = ERR_NO_PROGRESS;
            break;
        }
        done += static_cast<u32>(put);
    }
    return done;
}

// Size of the file, or -1.
int64_t osSize(const OsFile &f) {
#if defined(_WIN32)
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.h, &size)) return noteOsError(), -1;
    return size.QuadPart;
#else
    struct stat st;
    if (fstat(f, &st) != 0) return noteOsError(), -1;
    return st.st_size;
#endif
}

// ---- Handle table ----

constexpr i32 HANDLE_CAPACITY = 1024;

// Read-ahead per handle: readers ask for a few hundred bytes at a time and
// seek back and forth within them, so most reads and every seek are served
// without a system call. Writes stay write-through.
constexpr u32 READ_AHEAD = 64 * 1024;

// Raised once a write or truncation anywhere in the process has reached the
// OS. A read-ahead block remembers the value it saw before its OS read, so a
// block filled while a write was under way is stale as soon as that write
// returns. 64 bits: it never comes round to an old value.
std::atomic<uint64_t> writeGeneration{0};
// Asked of the object itself: clang calls 64-bit atomics on i686 only
// sometimes lock-free, for a long long may be 4-aligned there; this one is 8.
static_assert(__atomic_always_lock_free(sizeof writeGeneration, &writeGeneration),
              "the write generation needs no lock");

// A handle's lock: taken for a few instructions by one thread nearly
// always, so one atomic exchange to take it and a plain store to give it
// back are all it costs. Race checkers, which know only
// the thread library's locks, are told of it through valgrind's client
// requests; they do nothing outside valgrind.
struct SpinLock {
    std::atomic<bool> held{false};
    void lock() {
        while (held.exchange(true, std::memory_order_acquire))
            while (held.load(std::memory_order_relaxed)) std::this_thread::yield();
        KERNEL_HAPPENS_AFTER(&held);
    }
    void unlock() {
        KERNEL_HAPPENS_BEFORE(&held);
        held.store(false, std::memory_order_release);
    }
};

// The position of a handle while a write on it is under way.
constexpr i32 POSITION_BUSY = -1;

// One handle. The table lock guards `claimed`, which reserves the slot from
// the start of an open to the end of its close; opens and closes are rare.
//
// The record's lock serialises writes, reads that go to the OS, seeks from
// the end, opens and closes, and guards the OS file. Everything else takes
// no lock: the position query, seeks from the start or from here, and reads
// that the read-ahead holds. Every change of the position is then one
// atomic step (a store for a seek from the start, a compare-and-swap for
// everything else), so no update is lost, and a write marks the position
// busy for its length, so nothing moves the position under it.
//
// The read-ahead is guarded as by a sequence lock. It changes only under
// the record's lock, between two steps of `version`, which is odd meanwhile
// (beginChange, endChange). A read served without the lock (readAhead)
// notes the version, copies, and checks the version again: the copy may race
// a refill and take torn bytes, and that race is allowed on purpose, since
// the second look at the version catches it and the read is done again
// under the lock. The block itself stays with the slot once allocated, so
// such a read never copies from freed memory.
struct FileRecord {
    bool claimed = false;
    SpinLock lock;
    std::atomic<bool> open{false};
    OsFile os{};
    std::atomic<i32> position{0};     // 0 .. POSITION_LIMIT, or POSITION_BUSY
    std::atomic<bool> reread{false};  // the next read drops the read-ahead
    std::atomic<u32> version{0};
    std::atomic<uint8_t *> cache{nullptr};  // READ_AHEAD bytes once the handle first reads
    std::atomic<i32> cacheStart{0};
    std::atomic<u32> cacheLength{0};  // bytes of the file from cacheStart held in cache
    // The block's OS read came back short: the file ended at its end, and a
    // read from there on is at the end without asking the OS again.
    std::atomic<bool> cacheToEnd{false};
    // The write generation the block saw, in halves: `version` already
    // guards them, and 32-bit loads cost less than a 64-bit atomic on i686.
    std::atomic<u32> cacheGenerationLow{0}, cacheGenerationHigh{0};
};

PlainLock tableLock;
FileRecord files[HANDLE_CAPACITY];

// The lock words, the position, the read-ahead's bounds and the write
// generation are raced on by design, and so is the block (from the moment it
// is allocated). Race checkers know only the thread library's locks and
// would report every read served without the lock, whose torn copies the
// version check throws away; so they are told not to look at these fields.
// Each is an atomic, or a block whose torn bytes are never used.
struct RacyByDesign {
    RacyByDesign() {
        KERNEL_RACY_BY_DESIGN(&writeGeneration);
        for (FileRecord &r : files) {
            KERNEL_RACY_BY_DESIGN(&r.lock.held);
            KERNEL_RACY_BY_DESIGN(&r.open);
            KERNEL_RACY_BY_DESIGN(&r.position);
            KERNEL_RACY_BY_DESIGN(&r.reread);
            KERNEL_RACY_BY_DESIGN(&r.version);
            KERNEL_RACY_BY_DESIGN(&r.cache);
            KERNEL_RACY_BY_DESIGN(&r.cacheStart);
            KERNEL_RACY_BY_DESIGN(&r.cacheLength);
            KERNEL_RACY_BY_DESIGN(&r.cacheToEnd);
            KERNEL_RACY_BY_DESIGN(&r.cacheGenerationLow);
            KERNEL_RACY_BY_DESIGN(&r.cacheGenerationHigh);
        }
    }
} racyByDesign;

struct Guard {
    SpinLock &l;
    explicit Guard(SpinLock &lock) : l(lock) { l.lock(); }
    ~Guard() { l.unlock(); }
};

// Lowest free handle, now claimed, or -1 when the table is full.
i32 claimHandle() {
    std::lock_guard<PlainLock> guard(tableLock);
    for (i32 h = 0; h < HANDLE_CAPACITY; ++h) {
        if (!files[h].claimed) {
            files[h].claimed = true;
            return h;
        }
    }
    return -1;
}

void releaseHandle(i32 h) {
    std::lock_guard<PlainLock> guard(tableLock);
    files[h].claimed = false;
}

// The record of a handle in range; the caller checks that it is open.
FileRecord *recordOf(i32 file) {
    if (file < 0 || file >= HANDLE_CAPACITY) return nullptr;
    return &files[file];
}

// The position once the write under way on the handle has ended.
__attribute__((noinline)) i32 positionAfterWrite(FileRecord &r) {
    i32 at;
    do {
        { Guard guard(r.lock); }
        at = r.position.load(std::memory_order_acquire);
    } while (at == POSITION_BUSY);
    return at;
}

// The handle's position, once any write on it has ended. Never busy.
inline i32 settledPosition(FileRecord &r) {
    i32 at = r.position.load(std::memory_order_acquire);
    return at != POSITION_BUSY ? at : positionAfterWrite(r);
}

// Count cut so that the position stays within the limit.
inline u32 roomFor(i32 position, u32 count) {
    u32 room = static_cast<u32>(POSITION_LIMIT - position);
    return count < room ? count : room;
}

// Brackets a change of the read-ahead; the lock is held, so only this
// thread writes `version`. The fence after the odd version orders it before
// every store to the block and its bounds that follows: a reader whose copy
// saw any of those stores, and which then passes its own acquire fence
// (readAhead), sees the odd version or a later one, never the one it
// started from.
void beginChange(FileRecord &r) {
    r.version.store(r.version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

// The even version, released: a reader that starts from it (an acquire
// load) sees the whole change.
void endChange(FileRecord &r) {
    r.version.store(r.version.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// Whether the block was read at write generation g.
inline bool blockSaw(const FileRecord &r, uint64_t g) {
    return r.cacheGenerationLow.load(std::memory_order_relaxed) == static_cast<u32>(g) &&
           r.cacheGenerationHigh.load(std::memory_order_relaxed) == static_cast<u32>(g >> 32);
}

// Whether the block was read after the last write that returned.
inline bool readAheadCurrent(const FileRecord &r) {
    return blockSaw(r, writeGeneration.load(std::memory_order_acquire));
}

void dropReadAhead(FileRecord &r) {
    beginChange(r);
    r.cacheLength.store(0, std::memory_order_relaxed);
    r.cacheToEnd.store(false, std::memory_order_relaxed);
    endChange(r);
}

// Reads count bytes at position start, from the read-ahead where it
// holds them. Delivers everything up to the end of the file, so a short
// count means the end, as it does for a plain read; -1 on an error before
// any byte was delivered. The lock is held.
i32 cachedRead(FileRecord &r, uint8_t *dest, u32 count, i32 start) {
    // A seek to the start asked for the file as it is now, changes from
    // outside the kernel included.
    if (r.reread.exchange(false, std::memory_order_relaxed) || !readAheadCurrent(r))
        dropReadAhead(r);
    uint8_t *cache = r.cache.load(std::memory_order_relaxed);
    u32 done = 0;
    while (done < count) {
        int64_t at = static_cast<int64_t>(start) + done;
        int64_t cacheStart = r.cacheStart.load(std::memory_order_relaxed);
        u32 cacheLength = r.cacheLength.load(std::memory_order_relaxed);
        if (at >= cacheStart && at < cacheStart + cacheLength) {
            u32 offset = static_cast<u32>(at - cacheStart);
            u32 n = cacheLength - offset;
            if (n > count - done) n = count - done;
            memcpy(dest + done, cache + offset, n);
            done += n;
            continue;
        }
        // The block reached the end of the file: so does this read. Growth
        // from outside shows from the next seek to the start or from the
        // end, which drop the block.
        if (at >= cacheStart && r.cacheToEnd.load(std::memory_order_relaxed)) break;
        if (!cache && count - done < READ_AHEAD) {
            cache = static_cast<uint8_t *>(malloc(READ_AHEAD));
            if (cache) KERNEL_RACY_RANGE(cache, READ_AHEAD);
            r.cache.store(cache, std::memory_order_relaxed);
        }
        // Large reads, and any read when no read-ahead block can be had, go
        // straight to the caller's buffer.
        if (count - done >= READ_AHEAD || !cache) {
            i32 got = osRead(r.os, dest + done, count - done, at);
            if (got < 0) return done ? static_cast<i32>(done) : -1;
            done += static_cast<u32>(got);
            if (got == 0) break;
            continue;
        }
        // A read that runs past the block's end takes the new block from its
        // own start, and copies the bytes it has again: the line reader
        // then seeks back to the end of its line, which a block taken from
        // the old block's end would not hold, and the next read would cost
        // a second OS read.
        u32 delivered = done;
        if (count < READ_AHEAD) {
            at = start;
            done = 0;
        }
        beginChange(r);
        // The generation before the OS read: a write that ends while the
        // block is read leaves it stale, never taken for new.
        uint64_t generation = writeGeneration.load(std::memory_order_acquire);
        // The old block's tail from here on moves to the front and the OS
        // read goes on from the old block's end, where the last one left
        // the file pointer: on Win32 every refill would otherwise move the
        // pointer back first, a call of its own. Only while no write has
        // returned since the old block was read, so the tail is as current
        // as a new read would be.
        u32 kept = 0;
        if (at >= cacheStart && at < cacheStart + cacheLength && blockSaw(r, generation)) {
            kept = static_cast<u32>(cacheStart + cacheLength - at);
            memmove(cache, cache + (at - cacheStart), kept);
        }
        r.cacheGenerationLow.store(static_cast<u32>(generation), std::memory_order_relaxed);
        r.cacheGenerationHigh.store(static_cast<u32>(generation >> 32), std::memory_order_relaxed);
        i32 got = osRead(r.os, cache + kept, READ_AHEAD - kept, at + kept);
        r.cacheStart.store(static_cast<i32>(at), std::memory_order_relaxed);
        r.cacheLength.store(got < 0 ? 0 : kept + static_cast<u32>(got), std::memory_order_relaxed);
        // A positional read of a file comes back short only at its end.
        r.cacheToEnd.store(got >= 0 && static_cast<u32>(got) < READ_AHEAD - kept,
                           std::memory_order_relaxed);
        endChange(r);
        // What was delivered from the old block stands.
        if (got < 0) return delivered ? static_cast<i32>(delivered) : -1;
        if (kept + static_cast<u32>(got) == 0) {
            done = delivered;
            break;
        }
    }
    return static_cast<i32>(done);
}

// Copies a short read out of the read-ahead. Line readers ask for 255 bytes
// at a time, where the C library's copy spends more on choosing its method
// than on the bytes; sixteen at a time, the last sixteen overlapping, with
// the vectors in registers (no stack alignment asked of the caller).
__attribute__((target("sse2"), noinline)) void copyShortSse2(uint8_t *dest, const uint8_t *src,
                                                              u32 count) {
    u32 i = 0;
    // Four vectors a step: the module's 255-byte reads are most of what
    // comes here.
    for (; i + 64 <= count; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i + 48), d);
    }
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    if (i < count)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + count - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + count - 16)));
}

// Asked once, while the runtime starts the library and before any service
// can be called: a constant from then on, read by every thread and written by
// none. Not an ifunc, which PE files lack, and not a query on every call.
const bool CPU_HAS_SSE2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);

// The SSE2 copy needs sixteen bytes at least (its last store overlaps the
// ones before it); from 512 on the C library's copy is as quick.
inline void copyOut(uint8_t *dest, const uint8_t *src, u32 count) {
    if (count >= 16 && count <= 512 && CPU_HAS_SSE2)
        copyShortSse2(dest, src, count);
    else
        memcpy(dest, src, count);
}

// A read that the current read-ahead block holds whole, served without the
// lock. False when it cannot be, with nothing moved: the locked path reads.
bool readAhead(FileRecord &r, uint8_t *dest, u32 count, i32 *got) {
    u32 version = r.version.load(std::memory_order_acquire);
    i32 position = r.position.load(std::memory_order_acquire);
    if ((version & 1) || position == POSITION_BUSY || r.reread.load(std::memory_order_relaxed))
        return false;
    count = roomFor(position, count);
    // The block, once there, stays; bounds read from a block in flux still
    // lie within it, and the version tells afterwards.
    const uint8_t *cache = r.cache.load(std::memory_order_relaxed);
    // Both lie in 0 .. POSITION_LIMIT, so 32 bits hold the difference.
    i32 start = r.cacheStart.load(std::memory_order_relaxed);
    u32 length = r.cacheLength.load(std::memory_order_relaxed);
    u32 offset = static_cast<u32>(position) - static_cast<u32>(start);
    if (!cache || count == 0 || position < start || offset > length || !readAheadCurrent(r))
        return false;
    // A block that reached the end of the file serves a read that reaches
    // it too, as a short count, and one at the end as 0.
    if (count > length - offset) {
        if (!r.cacheToEnd.load(std::memory_order_relaxed)) return false;
        count = length - offset;
        if (count == 0) {
            // Nothing to copy and the position stays: only the version says
            // whether the bounds just read were whole.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (r.version.load(std::memory_order_relaxed) != version) return false;
            *got = 0;
            return true;
        }
    }
    // The position first, then the copy: a locked instruction after the
    // copy would wait for all of its stores.
    if (!r.position.compare_exchange_strong(position, static_cast<i32>(position + count),
                                            std::memory_order_acq_rel))
        return false;
    copyOut(dest, cache + offset, count);
    // The copy's loads before the second look at the version: if the copy
    // saw a refill's bytes, this load sees the refill's odd version or later
    // (beginChange's release fence pairs with this one).
    std::atomic_thread_fence(std::memory_order_acquire);
    if (r.version.load(std::memory_order_relaxed) != version) {
        // The block changed before the copy ended, and the position is
        // taken: the same bytes again, under the lock.
        Guard guard(r.lock);
        i32 again = r.open.load(std::memory_order_relaxed)
                        ? cachedRead(r, dest, count, position)
                        : -1;
        if (again != static_cast<i32>(count)) {
            i32 moved = static_cast<i32>(position + count);
            r.position.compare_exchange_strong(moved, position + (again > 0 ? again : 0),
                                               std::memory_order_acq_rel);
        }
        *got = again;
        return true;
    }
    *got = static_cast<i32>(count);
    return true;
}

}  // namespace

// ---- File services ----

extern "C" {

KERNEL_API i32 FLT_CALL hostOpen(const char *fileName, i32 flags, i32 mode) {
    const i32 knownFlags = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE |
                           HOST_OPEN_BINARY;
    const i32 knownModes = HOST_MODE_WRITE | HOST_MODE_READ;
    bool readWrite = (flags & HOST_OPEN_READ_WRITE) != 0;
    bool create = (flags & HOST_OPEN_CREATE) != 0;
    bool truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    // Unknown bits are refused rather than guessed at; so is truncating
    // through a handle that may not write.
    if (!fileName || (flags & ~knownFlags) || (truncate && !readWrite)) return failWith(ERR_INVALID, -1);
    if (create && (mode & ~knownModes)) return failWith(ERR_INVALID, -1);

    // The slot first: a full table must not leave a new file behind.
    i32 h = claimHandle();
    if (h < 0) return failWith(ERR_TABLE_FULL, -1);
    OsFile os;
    if (!osOpen(fileName, readWrite, create, truncate, (mode & HOST_MODE_WRITE) != 0, &os)) {
        releaseHandle(h);
        return -1;
    }
    // After the truncation, as after a write.
    if (truncate) writeGeneration.fetch_add(1, std::memory_order_acq_rel);
    FileRecord &r = files[h];
    Guard guard(r.lock);
    r.os = os;
    dropReadAhead(r);
    r.reread.store(false, std::memory_order_relaxed);
    r.position.store(0, std::memory_order_relaxed);
    r.open.store(true, std::memory_order_release);
    return h;
}

KERNEL_API i32 FLT_CALL hostClose(i32 file) {
    FileRecord *r = recordOf(file);
    if (!r) return failWith(ERR_BAD_HANDLE, -1);
    OsFile os;
    {
        Guard guard(r->lock);
        if (!r->open.load(std::memory_order_relaxed)) return failWith(ERR_BAD_HANDLE, -1);
        r->open.store(false, std::memory_order_release);
        os = r->os;
        // The block stays with the slot for its next handle.
        dropReadAhead(*r);
    }
    bool closed = osClose(os);
    releaseHandle(file);
    return closed ? 0 : -1;
}

KERNEL_API i32 FLT_CALL hostRead(i32 file, void *dest, u32 count) {
    FileRecord *r = recordOf(file);
    if (!r || !r->open.load(std::memory_order_acquire)) return failWith(ERR_BAD_HANDLE, -1);
    if (count == 0) return 0;
    uint8_t *to = static_cast<uint8_t *>(dest);
    i32 got;
    if (readAhead(*r, to, count, &got)) return got;
    Guard guard(r->lock);
    if (!r->open.load(std::memory_order_relaxed)) return failWith(ERR_BAD_HANDLE, -1);
    for (;;) {
        // Settled: writers hold the lock.
        i32 position = r->position.load(std::memory_order_acquire);
        u32 n = roomFor(position, count);
        if (n == 0) return 0;
        got = cachedRead(*r, to, n, position);
        if (got <= 0) return got;
        // Moved meanwhile by a seek or by a read served without the lock:
        // this read comes after that, from where the handle stands now.
        if (r->position.compare_exchange_strong(position, position + got,
                                                std::memory_order_acq_rel))
            return got;
    }
}

KERNEL_API i32 FLT_CALL hostSeek(i32 file, i32 offset, i32 origin) {
    FileRecord *r = recordOf(file);
    if (!r) return failWith(ERR_BAD_HANDLE, -1);
    if (origin == 0 || origin == 1) {
        if (!r->open.load(std::memory_order_acquire)) return failWith(ERR_BAD_HANDLE, -1);
        if (origin == 0) {
            if (offset < 0) return failWith(ERR_BEFORE_START, -1);
            // Offset 0 asks for the file as it is now.
            if (offset == 0) r->reread.store(true, std::memory_order_relaxed);
            // A write under way on the handle ends first, as on an OS file.
            if (r->position.load(std::memory_order_relaxed) == POSITION_BUSY) settledPosition(*r);
            r->position.store(offset, std::memory_order_release);
            return offset;
        }
        i32 at = settledPosition(*r);
        if (offset == 0) return at;
        for (;;) {
            int64_t target = static_cast<int64_t>(at) + offset;
            if (target < 0) return failWith(ERR_BEFORE_START, -1);
            if (target > POSITION_LIMIT) return failWith(ERR_PAST_LIMIT, -1);
            if (r->position.compare_exchange_weak(at, static_cast<i32>(target),
                                                  std::memory_order_acq_rel))
                return static_cast<i32>(target);
            if (at == POSITION_BUSY) at = settledPosition(*r);
        }
    }
    if (origin != 2) return failWith(ERR_INVALID, -1);
    Guard guard(r->lock);
    if (!r->open.load(std::memory_order_relaxed)) return failWith(ERR_BAD_HANDLE, -1);
    int64_t size = osSize(r->os);
    if (size < 0) return -1;
    int64_t target = size + offset;
    if (target < 0) return failWith(ERR_BEFORE_START, -1);
    if (target > POSITION_LIMIT) return failWith(ERR_PAST_LIMIT, -1);
    // The OS was asked for the size; the read-ahead follows it.
    dropReadAhead(*r);
    r->position.store(static_cast<i32>(target), std::memory_order_release);
    return static_cast<i32>(target);
}

KERNEL_API i32 FLT_CALL hostWrite(i32 file, const void *src, u32 count) {
    FileRecord *r = recordOf(file);
    if (!r) return failWith(ERR_BAD_HANDLE, -1);
    Guard guard(r->lock);
    if (!r->open.load(std::memory_order_relaxed)) return failWith(ERR_BAD_HANDLE, -1);
    // Busy for the length of the write: reads, seeks and queries from
    // other threads wait for it instead of moving the position under it.
    i32 position = r->position.exchange(POSITION_BUSY, std::memory_order_acq_rel);
    // Past the position limit nothing is written: the caller sees a short count.
    u32 asked = count;
    count = roomFor(position, count);
    if (count < asked) lastError = ERR_PAST_LIMIT;
    dropReadAhead(*r);
    u32 put = count ? osWrite(r->os, src, count, position) : 0;
    // After the OS write: a reader that saw the old value refills once more.
    if (put) writeGeneration.fetch_add(1, std::memory_order_acq_rel);
    // A seek from the start that met the write's very beginning stays.
    i32 busy = POSITION_BUSY;
    r->position.compare_exchange_strong(busy, static_cast<i32>(position + put),
                                        std::memory_order_acq_rel);
    return static_cast<i32>(put);
}

// ---- Memory ----

KERNEL_API void *FLT_CALL hostAlloc(u32 size) {
    // A block of size 0 is still a block of its own.
    void *block = malloc(size ? size : 1);
    return block ? block : failWith(ERR_NO_MEMORY, block);
}

KERNEL_API void FLT_CALL hostFree(void *block) { free(block); }

// ---- The last error ----

KERNEL_API i32 FLT_CALL hostLastError(void) { return lastError; }

KERNEL_API i32 FLT_CALL hostErrorText(i32 code, char *dest, u32 size) {
    if (!dest || size == 0) return failWith(ERR_INVALID, -1);
#if defined(_WIN32)
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, wide, sizeof wide / sizeof *wide,
                             nullptr);
    // The system's texts end in a full stop and a line end; a line of the
    // caller's own goes round them.
    while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L' ' ||
                     wide[n - 1] == L'.'))
        --n;
    char text[1536];
    int made = n ? WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                       sizeof text - 1, nullptr, nullptr)
                 : 0;
    if (made <= 0) made = snprintf(text, sizeof text, "error %ld", static_cast<long>(code));
    text[made] = '\0';
#else
    char buffer[256];
    // The GNU strerror_r, which may answer with a text of its own.
    const char *text = strerror_r(code, buffer, sizeof buffer);
#endif
    // Cut where it must be, but never within a character.
    size_t length = strlen(text);
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(dest, text, length);
    dest[length] = '\0';
    return static_cast<i32>(length);
}

#if defined(PXCORE32_TEST_HOOKS)
// Stands for n writes elsewhere in the process, so that tests reach the far
// end of the generation's range without making them. Never in a deployed kernel.
void kernelSkipWriteGenerations(uint64_t n) {
    writeGeneration.fetch_add(n, std::memory_order_acq_rel);
}
#endif

}  // extern "C"

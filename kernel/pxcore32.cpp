// The kernel stand-in: files, memory and palettes for the module and the
// tools, over the operating system's own files.
//
// Every handle is one record in a fixed table. The record owns the OS file
// and the handle's position; reads and writes go to that position with
// positional I/O, so the OS file's own offset is never relied on and the
// record alone says where the handle stands.

// Files beyond 2 GiB still open; positions stay below 2 GiB all the same.
#define _FILE_OFFSET_BITS 64

#include "kernel/pxcore32.h"

#include <stdlib.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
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
#endif
#endif
#ifndef KERNEL_HAPPENS_BEFORE
#define KERNEL_HAPPENS_BEFORE(p) ((void)(p))
#define KERNEL_HAPPENS_AFTER(p) ((void)(p))
#define KERNEL_RACY_BY_DESIGN(p) ((void)(p))
#endif

// Exported through pxcore32.def at fixed ordinals on Win32; on Linux every
// other symbol stays hidden.
#if defined(_WIN32)
#define KERNEL_API
#else
#define KERNEL_API __attribute__((visibility("default")))
#endif

namespace {

// ---- OS files ----

#if defined(_WIN32)
typedef HANDLE OsFile;
#else
typedef int OsFile;
#endif

// Positions are 32-bit signed on the interface; nothing moves past this.
constexpr int64_t POSITION_LIMIT = 0x7FFFFFFF;

#if defined(_WIN32)
// Names are UTF-8, as the tool hands them over, and reach the wide API; a
// long one takes the extended-length form, which lifts the 260-character
// limit (short ones stay as they are, so NUL and relative names keep their
// meaning). False for a name that is not UTF-8.
bool widePath(const char *name, std::wstring *out) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0) return false;
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    if (w.size() >= 240 && w.compare(0, 4, L"\\\\?\\") != 0) {
        DWORD size = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
        if (size == 0) return false;
        std::wstring full(size, L'\0');
        size = GetFullPathNameW(w.c_str(), size, &full[0], nullptr);
        full.resize(size);
        w = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    }
    *out = w;
    return true;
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
    std::wstring wide;
    if (!widePath(name, &wide)) return false;
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (truncate && !SetEndOfFile(h)) {  // a fresh handle stands at 0
        CloseHandle(h);
        return false;
    }
    *out = h;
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
    if (fd < 0) return false;
    *out = fd;
    return true;
#endif
}

// False when the OS reports an error on closing (the file is gone either way).
bool osClose(OsFile f) {
#if defined(_WIN32)
    return CloseHandle(f) != 0;
#else
    // No retry on EINTR: on Linux the descriptor is already released.
    return close(f) == 0;
#endif
}

// Bytes read at position (0 at the end), or -1. One OS call: short reads
// are passed on as they come.
i32 osRead(OsFile f, void *dest, u32 count, int64_t position) {
#if defined(_WIN32)
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    DWORD got = 0;
    if (!ReadFile(f, dest, count, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<i32>(got);
#else
    ssize_t got;
    do {
        got = pread(f, dest, count, position);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<i32>(got);
#endif
}

// Bytes that reached the file at position. Partial writes are continued;
// the first error ends the write and what was written so far is the answer.
u32 osWrite(OsFile f, const void *src, u32 count, int64_t position) {
    const uint8_t *p = static_cast<const uint8_t *>(src);
    u32 done = 0;
    while (done < count) {
#if defined(_WIN32)
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(position + done);
        DWORD put = 0;
        if (!WriteFile(f, p + done, count - done, &put, &at) || put == 0) break;
#else
        ssize_t put = pwrite(f, p + done, count - done, position + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
#endif
        done += static_cast<u32>(put);
    }
    return done;
}

// Size of the file, or -1.
int64_t osSize(OsFile f) {
#if defined(_WIN32)
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) return -1;
    return size.QuadPart;
#else
    struct stat st;
    if (fstat(f, &st) != 0) return -1;
    return st.st_size;
#endif
}

// ---- Handle table ----

constexpr i32 HANDLE_CAPACITY = 1024;

// Read-ahead per handle: readers ask for a few hundred bytes at a time and
// seek back and forth within them, so most reads and every seek are served
// without a system call. Writes stay write-through.
constexpr u32 READ_AHEAD = 64 * 1024;

// Bumped by every write and truncation in the process, so that no handle
// serves bytes another handle has since overwritten.
std::atomic<u32> writeGeneration{0};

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

// One handle. The table lock guards `claimed`, which reserves the slot from
// the start of an open to the end of its close; opens and closes are rare.
// The record's lock serialises reads, writes, opens and closes on the handle
// and guards the OS file and the read-ahead. A seek from the start or from
// the current position touches only `open` and `position`, so the position
// queries and seeks that surround every read take no lock at all.
struct FileRecord {
    bool claimed = false;
    SpinLock lock;
    std::atomic<bool> open{false};
    OsFile os{};
    std::atomic<i32> position{0};  // 0 .. POSITION_LIMIT
    uint8_t *cache = nullptr;  // READ_AHEAD bytes once the handle first reads
    int64_t cacheStart = 0;
    u32 cacheLength = 0;       // bytes of the file from cacheStart held in cache
    u32 cacheGeneration = 0;
};

std::mutex tableLock;
FileRecord files[HANDLE_CAPACITY];

// The lock words and the write generation are raced on by design.
struct RacyByDesign {
    RacyByDesign() {
        KERNEL_RACY_BY_DESIGN(&writeGeneration);
        for (FileRecord &r : files) {
            KERNEL_RACY_BY_DESIGN(&r.lock.held);
            KERNEL_RACY_BY_DESIGN(&r.open);
            KERNEL_RACY_BY_DESIGN(&r.position);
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
    std::lock_guard<std::mutex> guard(tableLock);
    for (i32 h = 0; h < HANDLE_CAPACITY; ++h) {
        if (!files[h].claimed) {
            files[h].claimed = true;
            return h;
        }
    }
    return -1;
}

void releaseHandle(i32 h) {
    std::lock_guard<std::mutex> guard(tableLock);
    files[h].claimed = false;
}

// The record of a handle in range; the caller checks that it is open.
FileRecord *recordOf(i32 file) {
    if (file < 0 || file >= HANDLE_CAPACITY) return nullptr;
    return &files[file];
}

// Reads count bytes at position start, from the read-ahead where it
// holds them. Delivers everything up to the end of the file, so a short
// count means the end, as it does for a plain read; -1 on an error before
// any byte was delivered.
i32 cachedRead(FileRecord &r, uint8_t *dest, u32 count, int64_t start) {
    if (r.cacheGeneration != writeGeneration.load(std::memory_order_acquire)) r.cacheLength = 0;
    u32 done = 0;
    while (done < count) {
        int64_t at = start + done;
        if (at >= r.cacheStart && at < r.cacheStart + r.cacheLength) {
            u32 offset = static_cast<u32>(at - r.cacheStart);
            u32 n = r.cacheLength - offset;
            if (n > count - done) n = count - done;
            memcpy(dest + done, r.cache + offset, n);
            done += n;
            continue;
        }
        // Large reads, and any read when no read-ahead block can be had, go
        // straight to the caller's buffer.
        if (count - done >= READ_AHEAD ||
            (!r.cache && !(r.cache = static_cast<uint8_t *>(malloc(READ_AHEAD))))) {
            i32 got = osRead(r.os, dest + done, count - done, at);
            if (got < 0) return done ? static_cast<i32>(done) : -1;
            done += static_cast<u32>(got);
            if (got == 0) break;
            continue;
        }
        r.cacheGeneration = writeGeneration.load(std::memory_order_acquire);
        i32 got = osRead(r.os, r.cache, READ_AHEAD, at);
        if (got < 0) {
            r.cacheLength = 0;
            return done ? static_cast<i32>(done) : -1;
        }
        r.cacheStart = at;
        r.cacheLength = static_cast<u32>(got);
        if (got == 0) break;
    }
    return static_cast<i32>(done);
}

}  // namespace

// ---- Palettes ----

namespace {

// One palette: the header, then count 4-byte entries in the same block.
struct Palette {
    Palette *next;
    u32 id;
    i32 count;
};

std::mutex paletteLock;
Palette *palettes = nullptr;  // guarded by paletteLock
u32 nextPaletteId = 1;        // guarded by paletteLock

uint8_t *entriesOf(Palette *p) { return reinterpret_cast<uint8_t *>(p + 1); }

// The palette with this id, or null; paletteLock is held.
Palette *findPalette(u32 id) {
    for (Palette *p = palettes; p; p = p->next)
        if (p->id == id) return p;
    return nullptr;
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
    if (!fileName || (flags & ~knownFlags) || (truncate && !readWrite)) return -1;
    if (create && (mode & ~knownModes)) return -1;

    // The slot first: a full table must not leave a new file behind.
    i32 h = claimHandle();
    if (h < 0) return -1;
    OsFile os;
    if (!osOpen(fileName, readWrite, create, truncate, (mode & HOST_MODE_WRITE) != 0, &os)) {
        releaseHandle(h);
        return -1;
    }
    if (truncate || create) writeGeneration.fetch_add(1, std::memory_order_release);
    FileRecord &r = files[h];
    Guard guard(r.lock);
    r.os = os;
    r.position.store(0, std::memory_order_relaxed);
    r.cacheLength = 0;
    r.open.store(true, std::memory_order_release);
    return h;
}

KERNEL_API i32 FLT_CALL hostClose(i32 file) {
    FileRecord *r = recordOf(file);
    if (!r) return -1;
    OsFile os;
    uint8_t *cache;
    {
        Guard guard(r->lock);
        if (!r->open.load(std::memory_order_relaxed)) return -1;
        r->open.store(false, std::memory_order_release);
        os = r->os;
        cache = r->cache;
        r->cache = nullptr;
        r->cacheLength = 0;
    }
    free(cache);
    bool closed = osClose(os);
    releaseHandle(file);
    return closed ? 0 : -1;
}

KERNEL_API i32 FLT_CALL hostRead(i32 file, void *dest, u32 count) {
    FileRecord *r = recordOf(file);
    if (!r) return -1;
    Guard guard(r->lock);
    if (!r->open.load(std::memory_order_relaxed)) return -1;
    i32 position = r->position.load(std::memory_order_relaxed);
    int64_t room = POSITION_LIMIT - position;
    if (count > room) count = static_cast<u32>(room);
    if (count == 0) return 0;
    i32 got = cachedRead(*r, static_cast<uint8_t *>(dest), count, position);
    if (got > 0) r->position.store(position + got, std::memory_order_relaxed);
    return got;
}

KERNEL_API i32 FLT_CALL hostSeek(i32 file, i32 offset, i32 origin) {
    FileRecord *r = recordOf(file);
    if (!r) return -1;
    int64_t base;
    if (origin == 0 || origin == 1) {
        if (!r->open.load(std::memory_order_acquire)) return -1;
        base = origin == 0 ? 0 : r->position.load(std::memory_order_relaxed);
    } else if (origin == 2) {
        Guard guard(r->lock);
        if (!r->open.load(std::memory_order_relaxed)) return -1;
        base = osSize(r->os);
        if (base < 0) return -1;
    } else {
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > POSITION_LIMIT) return -1;
    r->position.store(static_cast<i32>(target), std::memory_order_relaxed);
    return static_cast<i32>(target);
}

KERNEL_API i32 FLT_CALL hostWrite(i32 file, const void *src, u32 count) {
    FileRecord *r = recordOf(file);
    if (!r) return -1;
    Guard guard(r->lock);
    if (!r->open.load(std::memory_order_relaxed)) return -1;
    i32 position = r->position.load(std::memory_order_relaxed);
    // Past the position limit nothing is written: the caller sees a short count.
    int64_t room = POSITION_LIMIT - position;
    if (count > room) count = static_cast<u32>(room);
    if (count == 0) return 0;
    // Before the write: a reader that filled its read-ahead in between
    // refills once more, never serves the old bytes.
    writeGeneration.fetch_add(1, std::memory_order_release);
    u32 put = osWrite(r->os, src, count, position);
    r->position.store(static_cast<i32>(position + put), std::memory_order_relaxed);
    r->cacheLength = 0;
    return static_cast<i32>(put);
}

// ---- Memory ----

KERNEL_API void *FLT_CALL hostAlloc(u32 size) {
    // A block of size 0 is still a block of its own.
    return malloc(size ? size : 1);
}

KERNEL_API void FLT_CALL hostFree(void *block) { free(block); }

// ---- Palettes ----

KERNEL_API u32 FLT_CALL hostCreatePalette(const void *colours, i32 count) {
    if (count < 0 || (count > 0 && !colours)) return 0;
    if (static_cast<size_t>(count) > (SIZE_MAX - sizeof(Palette)) / 4) return 0;
    size_t bytes = static_cast<size_t>(count) * 4;
    Palette *p = static_cast<Palette *>(malloc(sizeof(Palette) + bytes));
    if (!p) return 0;
    if (bytes) memcpy(entriesOf(p), colours, bytes);
    p->count = count;

    std::lock_guard<std::mutex> guard(paletteLock);
    // 0 means failure; after a wrap, ids still in use are passed over.
    do {
        p->id = nextPaletteId++;
    } while (p->id == 0 || findPalette(p->id));
    p->next = palettes;
    palettes = p;
    return p->id;
}

KERNEL_API i32 FLT_CALL hostPaletteCount(u32 palette) {
    std::lock_guard<std::mutex> guard(paletteLock);
    Palette *p = findPalette(palette);
    return p ? p->count : -1;
}

KERNEL_API i32 FLT_CALL hostPaletteEntries(u32 palette, void *dest, i32 count) {
    if (count < 0) return -1;
    std::lock_guard<std::mutex> guard(paletteLock);
    Palette *p = findPalette(palette);
    if (!p) return -1;
    i32 n = count < p->count ? count : p->count;
    if (n > 0 && !dest) return -1;
    if (n > 0) memcpy(dest, entriesOf(p), static_cast<size_t>(n) * 4);
    return n;
}

KERNEL_API void FLT_CALL hostFreePalette(u32 palette) {
    Palette *found = nullptr;
    {
        std::lock_guard<std::mutex> guard(paletteLock);
        for (Palette **link = &palettes; *link; link = &(*link)->next) {
            if ((*link)->id == palette) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    free(found);
}

}  // extern "C"

/*
 * Plays the kernel's services in memory for tests. Files, handles, blocks and palettes live in one
 * shared state, which the fk functions prepare and inspect and the host services work on. Each
 * service counts its call, fails if a failure was armed for that call, and then adds an entry to
 * the trace. State carries over from test to test until fkReset clears it, so a test arms failures
 * and makes its files after the reset.
 */
#include "tests/fake_kernel.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <map>
#include <set>
#include <mutex>
#include <sstream>

namespace {

// The zeros in front are kept as a number only, so a file can reach to the position limit at
// little cost. A hole of 100 and 5 bytes of content make a size of 105.
struct FkFile {
    int64_t hole = 0;     // zero bytes in front of content
    std::string content;  // the bytes from offset hole on
    int64_t size() const { return hole + static_cast<int64_t>(content.size()); }
};

// Reads and writes stop at the last position a handle reaches, as the
// kernel's do.
const int64_t FK_POSITION_LIMIT = INT32_MAX;

// A handle knows its file by name, not by pointer. When fkSetFile replaces the file, an open
// handle goes on at its old position in the new content.
struct FkHandle {
    std::string name;
    int64_t position;
    bool writable;
    // Set for handles the test opened as the host. They don't count as left open by the module.
    bool hostOwned;
};

struct FkState {
    std::recursive_mutex lock;
    std::map<std::string, FkFile> files;
    std::map<i32, FkHandle> handles;
    // Numbers are not used again before a reset, so a closed handle stays unknown and can't be
    // mistaken for a newer one.
    i32 nextHandle = 3;
    // The address of each live block and the size that was asked for, which may be 0.
    std::map<uintptr_t, u32> blocks;
    std::set<uintptr_t> readOnly;  // blocks of blocks that live in read-only pages
    int readOnlyAt = 0;            // allocation number that gets one, 0 for none
    int readOnlyBase = 0;          // allocations made when it was armed
    // A palette's handle is its index plus one, which leaves 0 to mean failure.
    std::vector<std::vector<uint8_t>> palettes;
    // Which call is to fail, counted from the moment of arming; 0 for none.
    int failAt[FK_SERVICE_COUNT] = {};
    bool failOnward[FK_SERVICE_COUNT] = {};
    int calls[FK_SERVICE_COUNT] = {};
    // How many calls had been made when the failure was armed, so calls made during a test's
    // preparation don't use up its count.
    int armedAt[FK_SERVICE_COUNT] = {};
    int fired = 0;
    int badFrees = 0;
    // The bytes a failing write still takes.
    u32 shortWrite = 0;
    bool traceOn = true;
    std::vector<FkCall> trace;
};

FkState &st() {
    static FkState s;
    return s;
}

// Pages of their own holding size bytes of FK_FILL, then made read only; null on failure.
void *readOnlyPages(u32 size) {
#if defined(_WIN32)
    void *p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!p) return nullptr;
    // The filler has to go in before the protection changes, as a store afterwards would fault.
    memset(p, FK_FILL, size);
    DWORD old;
    VirtualProtect(p, size, PAGE_READONLY, &old);
#else
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    memset(p, FK_FILL, size);
    mprotect(p, size, PROT_READ);
#endif
    return p;
}

void unmapPages(void *p, u32 size) {
#if defined(_WIN32)
    (void)size;
    // With MEM_RELEASE the size must be 0, and the whole reservation goes at once.
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, size);
#endif
}

// Frees a block, read only or not.
void releaseBlock(uintptr_t p, u32 size) {
    FkState &k = st();
    // The erase both looks the block up and forgets it, so its result decides how the memory goes
    // back. Pages for an empty block were mapped as 1 byte and are unmapped with the same size.
    if (k.readOnly.erase(p))
        unmapPages(reinterpret_cast<void *>(p), size ? size : 1);
    else
        free(reinterpret_cast<void *>(p));
}

// Counts the call and tells whether it is to fail.
bool shouldFail(FkService s) {
    FkState &k = st();
    // The number of this call since arming, starting at 1. Armed for the 2nd call after 5 calls,
    // the 7th gives 7 - 5 = 2 and fails; with failOnward the 8th and later ones fail too.
    int n = ++k.calls[s] - k.armedAt[s];
    bool fail = k.failAt[s] > 0 && (k.failOnward[s] ? n >= k.failAt[s] : n == k.failAt[s]);
    if (fail) k.fired++;
    return fail;
}

void record(FkService s, i32 a0, i32 a1, i32 a2, i32 result, const char *name = nullptr) {
    FkState &k = st();
    // Switching the trace off silences only seeks and reads. The other services are still
    // recorded.
    if (!k.traceOn && (s == FK_SEEK || s == FK_READ)) return;
    k.trace.push_back(FkCall{s, a0, a1, a2, result, name ? name : ""});
}

i32 addr(const void *p) { return static_cast<i32>(reinterpret_cast<uintptr_t>(p)); }

// Indexed by the service's value, so the names must stay in the order of the enumeration.
const char *serviceName(FkService s) {
    static const char *names[] = {"open", "close", "read", "seek", "write", "alloc", "free", "palette"};
    return names[s];
}

}  // namespace

void fkReset() {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    // Must run before the set of read-only blocks is cleared, or mapped pages would be handed to
    // free. releaseBlock leaves the map of blocks alone, so the loop over it stays valid.
    for (auto &b : k.blocks) releaseBlock(b.first, b.second);
    k.readOnly.clear();
    k.readOnlyAt = 0;
    k.files.clear();
    k.handles.clear();
    k.nextHandle = 3;
    k.blocks.clear();
    k.palettes.clear();
    for (int i = 0; i < FK_SERVICE_COUNT; i++) {
        k.failAt[i] = 0;
        k.failOnward[i] = false;
        k.calls[i] = 0;
        k.armedAt[i] = 0;
    }
    k.fired = 0;
    k.badFrees = 0;
    k.shortWrite = 0;
    k.traceOn = true;
    k.trace.clear();
}

void fkSetFile(const std::string &name, const std::string &content) {
    fkSetSparseFile(name, 0, content);
}

void fkSetSparseFile(const std::string &name, int64_t offset, const std::string &content) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    st().files[name] = FkFile{offset, content};
}

bool fkFileExists(const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    return st().files.count(name) != 0;
}

std::string fkFileContent(const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    auto it = st().files.find(name);
    if (it == st().files.end()) return std::string();
    // Here the hole is written out as real zeros, so asking for a file that lies near the position
    // limit takes about 2 GiB.
    return std::string(static_cast<size_t>(it->second.hole), '\0') + it->second.content;
}

// Opens for the test, not for the module: the call is neither counted nor traced and can't be made
// to fail. A missing file gives -1 and is not created.
i32 fkHostOpen(const std::string &name) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    if (!k.files.count(name)) return -1;
    i32 h = k.nextHandle++;
    k.handles[h] = FkHandle{name, 0, false, true};
    return h;
}

// Reads the position without a seek, so looking at it changes neither the trace nor the count
// towards an armed failure. An unknown handle gives -1.
i32 fkPosition(i32 file) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    auto it = st().handles.find(file);
    return it == st().handles.end() ? -1 : static_cast<i32>(it->second.position);
}

void fkSetPosition(i32 file, i32 position) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    auto it = st().handles.find(file);
    if (it != st().handles.end()) it->second.position = position;
}

void fkHostClose(i32 file) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    st().handles.erase(file);
}

// Counts from now, so 1 means the next call. Arming again replaces the earlier failure of the same
// service, and 0 disarms it.
void fkFailNth(FkService service, int n) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    k.failAt[service] = n;
    k.failOnward[service] = false;
    k.armedAt[service] = k.calls[service];
}

void fkFailFrom(FkService service, int n) {
    fkFailNth(service, n);
    // Has to follow fkFailNth, which sets the flag to false.
    st().failOnward[service] = n > 0;
}

// Counts every later allocation, including one that is made to fail, so a failing call uses up a
// number too.
void fkReadOnlyAllocNth(int n) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    k.readOnlyAt = n;
    k.readOnlyBase = k.calls[FK_ALLOC];
}

// Has an effect only on a write that an armed failure hits.
void fkSetShortWriteCount(u32 count) { st().shortWrite = count; }
int fkFailuresFired() { return st().fired; }
int fkCallCount(FkService service) { return st().calls[service]; }

int fkLiveBlocks() {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    return static_cast<int>(st().blocks.size());
}

u32 fkLiveBytes() {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    u32 n = 0;
    // Adds up the sizes asked for, so a block of size 0 is live and yet adds nothing.
    for (auto &b : st().blocks) n += b.second;
    return n;
}

int fkOpenHandles() {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    int n = 0;
    for (auto &h : st().handles) n += h.second.hostOwned ? 0 : 1;
    return n;
}

int fkBadFrees() { return st().badFrees; }

// Empty when nothing was left behind, so a test can compare it with an empty string and see the
// reasons on failure, such as "2 blocks left behind, 1 handles left open".
std::string fkLeftBehind() {
    std::string out;
    auto add = [&out](int n, const char *what) {
        if (n != 0) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(fkLiveBlocks(), "blocks left behind");
    add(fkOpenHandles(), "handles left open");
    add(fkBadFrees(), "frees of unknown blocks");
    return out;
}

int fkPaletteCount() { return static_cast<int>(st().palettes.size()); }

std::vector<uint8_t> fkPaletteEntries(u32 palette) {
    std::lock_guard<std::recursive_mutex> g(st().lock);
    // Handles run from 1 to the number of palettes; 0 or a handle that was not given out yields no
    // entries.
    if (palette == 0 || palette > st().palettes.size()) return {};
    return st().palettes[palette - 1];
}

// Refers to the live trace, not a copy, so later service calls and fkClearTrace change what the
// caller sees.
const std::vector<FkCall> &fkTrace() { return st().trace; }
void fkClearTrace() { st().trace.clear(); }
void fkTraceEnable(bool on) { st().traceOn = on; }

std::string fkTraceText() {
    std::ostringstream o;
    for (const FkCall &c : st().trace) {
        o << serviceName(c.service) << "(";
        if (c.service == FK_OPEN) o << '"' << c.name << "\", ";
        o << c.a0 << ", " << c.a1 << ", " << c.a2 << ") = " << c.result << "\n";
    }
    return o.str();
}

// ---- The services ----

extern "C" {

i32 FLT_CALL hostOpen(const char *fileName, i32 flags, i32 mode) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    i32 result = -1;
    // shouldFail comes first so that an open with a null name is counted as well.
    if (!shouldFail(FK_OPEN) && fileName) {
        std::string name(fileName);
        bool create = (flags & HOST_OPEN_CREATE) != 0;
        if (k.files.count(name) || create) {
            // Adds an empty file when the name is new, which the test above lets through only with
            // the create flag.
            FkFile &f = k.files[name];
            // Truncating drops the hole along with the content.
            if (flags & HOST_OPEN_TRUNCATE) f = FkFile{};
            result = k.nextHandle++;
            k.handles[result] = FkHandle{name, 0, (flags & HOST_OPEN_READ_WRITE) != 0, false};
        }
    }
    record(FK_OPEN, flags, mode, 0, result, fileName ? fileName : "(null)");
    return result;
}

i32 FLT_CALL hostClose(i32 file) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    i32 result = -1;
    // A failing close still releases the handle, as an OS close does: what
    // counts for leaks is that the module asked.
    bool fail = shouldFail(FK_CLOSE);
    // The erase stands first in the condition, so it also happens when the close is to fail.
    // Closing an unknown handle gives -1.
    if (k.handles.erase(file) && !fail) result = 0;
    record(FK_CLOSE, file, 0, 0, result);
    return result;
}

i32 FLT_CALL hostRead(i32 file, void *dest, u32 count) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    i32 result = -1;
    auto it = k.handles.find(file);
    if (!shouldFail(FK_READ) && it != k.handles.end()) {
        const FkFile &f = k.files[it->second.name];
        int64_t pos = it->second.position;
        int64_t end = f.size() < FK_POSITION_LIMIT ? f.size() : FK_POSITION_LIMIT;
        // At or behind the end nothing is left, and the read succeeds with 0 bytes rather than
        // failing.
        int64_t n = pos < end ? end - pos : 0;
        if (n > count) n = count;
        uint8_t *to = static_cast<uint8_t *>(dest);
        // The part of the read that lies in the hole. With a hole of 10, 5 bytes of content,
        // position 8 and count 4, two zeros come first and then two bytes from the start of the
        // content.
        int64_t zeros = pos < f.hole ? f.hole - pos : 0;
        if (zeros > n) zeros = n;
        if (zeros > 0) memset(to, 0, static_cast<size_t>(zeros));
        if (n > zeros)
            memcpy(to + zeros, f.content.data() + (pos + zeros - f.hole), static_cast<size_t>(n - zeros));
        it->second.position = pos + n;
        result = static_cast<i32>(n);
    }
    record(FK_READ, file, addr(dest), static_cast<i32>(count), result);
    return result;
}

i32 FLT_CALL hostSeek(i32 file, i32 offset, i32 origin) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    i32 result = -1;
    auto it = k.handles.find(file);
    if (!shouldFail(FK_SEEK) && it != k.handles.end()) {
        // A base of -1 marks an origin that is not known and is refused below; origin 2 replaces
        // it with the file's size.
        int64_t base = origin == 0 ? 0 : origin == 1 ? it->second.position : -1;
        if (origin == 2) base = k.files[it->second.name].size();
        // Added in 64 bits, so one step past 2147483647 gives 2147483648 and is refused instead of
        // wrapping to a negative position. A refused seek leaves the position as it was, while one
        // past the file's end is allowed up to the limit.
        int64_t pos = base + offset;
        if (base >= 0 && pos >= 0 && pos <= FK_POSITION_LIMIT) {
            it->second.position = pos;
            result = static_cast<i32>(pos);
        }
    }
    record(FK_SEEK, file, offset, origin, result);
    return result;
}

i32 FLT_CALL hostWrite(i32 file, const void *src, u32 count) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    i32 result = -1;
    auto it = k.handles.find(file);
    FkFile *f = it != k.handles.end() ? &k.files[it->second.name] : nullptr;
    // Needs a handle opened for reading and writing and a position behind the hole, since the hole
    // has no stored bytes to change.
    if (f && it->second.writable && it->second.position >= f->hole) {
        u32 n = count;
        // A failing write is a short one, not an error code. For a count of 10 it takes shortWrite
        // bytes if that is below 10, and otherwise 9; by default it takes none and returns 0.
        if (shouldFail(FK_WRITE)) n = k.shortWrite < count ? k.shortWrite : (count ? count - 1 : 0);
        if (n > FK_POSITION_LIMIT - it->second.position)
            n = static_cast<u32>(FK_POSITION_LIMIT - it->second.position);
        std::string &c = f->content;
        size_t pos = static_cast<size_t>(it->second.position - f->hole);
        // If the position was moved past the end before, the gap is filled with zeros.
        if (c.size() < pos + n) c.resize(pos + n, '\0');
        if (n) memcpy(&c[pos], src, n);
        it->second.position += n;
        result = static_cast<i32>(n);
    } else {
        // Called only to count, so a refused write uses up an armed call just as an accepted one
        // does.
        shouldFail(FK_WRITE);
    }
    record(FK_WRITE, file, addr(src), static_cast<i32>(count), result);
    return result;
}

void *FLT_CALL hostAlloc(u32 size) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    void *p = nullptr;
    if (!shouldFail(FK_ALLOC)) {
        // shouldFail has already counted this allocation, so arming with 1 picks the very next
        // one.
        if (k.readOnlyAt > 0 && k.calls[FK_ALLOC] - k.readOnlyBase == k.readOnlyAt) {
            p = readOnlyPages(size ? size : 1);
            if (p) {
                k.readOnly.insert(reinterpret_cast<uintptr_t>(p));
                k.blocks[reinterpret_cast<uintptr_t>(p)] = size;
            }
        } else {
            // An empty block still gets 1 byte, which gives it an address of its own to track and
            // free.
            p = malloc(size ? size : 1);
        }
        // Read-only blocks were filled and entered above, and the filler can't be written to them
        // any more.
        if (p && !k.readOnly.count(reinterpret_cast<uintptr_t>(p))) {
            memset(p, FK_FILL, size);
            k.blocks[reinterpret_cast<uintptr_t>(p)] = size;
        }
    }
    record(FK_ALLOC, static_cast<i32>(size), 0, 0, addr(p));
    return p;
}

void FLT_CALL hostFree(void *block) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    // Counted directly and not through shouldFail, so a failure armed for frees never takes
    // effect.
    k.calls[FK_FREE]++;
    auto it = k.blocks.find(reinterpret_cast<uintptr_t>(block));
    i32 result = 0;
    if (it != k.blocks.end()) {
        // Taken out before the erase, which ends the life of the iterator.
        u32 size = it->second;
        k.blocks.erase(it);
        releaseBlock(reinterpret_cast<uintptr_t>(block), size);
    } else {
        result = -1;  // null, foreign or freed twice
        k.badFrees++;
    }
    record(FK_FREE, addr(block), 0, 0, result);
}

u32 FLT_CALL hostCreatePalette(const void *colours, i32 count) {
    FkState &k = st();
    std::lock_guard<std::recursive_mutex> g(k.lock);
    u32 result = 0;
    if (!shouldFail(FK_PALETTE) && colours && count >= 0) {
        const uint8_t *c = static_cast<const uint8_t *>(colours);
        // Copies 4 bytes for each colour, so the caller's array may go or change after the call.
        k.palettes.emplace_back(c, c + 4 * count);
        // The number of palettes after adding is the new handle, so the first is 1. A count of 0
        // makes an empty palette with a valid handle.
        result = static_cast<u32>(k.palettes.size());
    }
    record(FK_PALETTE, addr(colours), count, 0, static_cast<i32>(result));
    return result;
}

}  // extern "C"

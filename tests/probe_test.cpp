// The writable-range probe over real memory of every kind: stack, heap,
// read-only, guarded and unmapped pages, and ranges that straddle them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <thread>

#include "host/host.h"
#include "hostlib/sandbox.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Asks two probes, hostRangeWritable and its slow variant, about ranges whose true answer is known
// because the test has set up the memory itself. Tests that loop over kProbes hold both variants
// to the same answers, while the thread test asks the fast one alone. Page layouts come from
// mapPages, are changed by protectPage and end with unmapPages, in that order. Where contents
// matter, a known pattern or fresh zero bytes are compared after probing, since a probe has to
// leave the memory as it found it.
const u32 PAGE = 4096;

// Pages of fresh memory, each page with its own protection set afterwards.
struct Pages {
    // Start of the mapping, null if it failed; page i begins at base + i * PAGE.
    uint8_t *base;
    u32 count;
};

// Both systems hand out zero-filled pages that can be read and written, so a test can rely on
// untouched bytes being 0.
Pages mapPages(u32 count) {
#if defined(_WIN32)
    void *p = VirtualAlloc(nullptr, count * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void *p = mmap(nullptr, count * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    // mmap reports failure as MAP_FAILED, not as null, so it is converted here and one check
    // serves both systems.
    if (p == MAP_FAILED) p = nullptr;
#endif
    EXPECT_NE(p, nullptr);
    return {static_cast<uint8_t *>(p), count};
}

void unmapPages(const Pages &pages) {
#if defined(_WIN32)
    // MEM_RELEASE frees the whole reservation and demands a size of 0 together with the address
    // VirtualAlloc returned; munmap needs the full length instead.
    VirtualFree(pages.base, 0, MEM_RELEASE);
#else
    munmap(pages.base, pages.count * PAGE);
#endif
}

// GUARDED is a real state only on Windows. Elsewhere protectPage gives it the same protection as
// NO_ACCESS.
enum Access { READ_WRITE, READ_ONLY, NO_ACCESS, GUARDED };

// Changes exactly one page. mprotect requires an address on a page boundary, so PAGE has to fit
// the system's page size. A failed ASSERT leaves only this helper, not the test that called it.
void protectPage(const Pages &pages, u32 index, Access access) {
    uint8_t *page = pages.base + index * PAGE;
#if defined(_WIN32)
    DWORD prot = access == READ_WRITE ? PAGE_READWRITE
                 : access == READ_ONLY ? PAGE_READONLY
                 : access == NO_ACCESS ? PAGE_NOACCESS
                                       : PAGE_READWRITE | PAGE_GUARD;
    // VirtualProtect fails without a place to store the old protection, even though the value is
    // not used.
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page, PAGE, prot, &old));
#else
    int prot = access == READ_WRITE ? PROT_READ | PROT_WRITE
               : access == READ_ONLY ? PROT_READ
                                     : PROT_NONE;
    ASSERT_EQ(mprotect(page, PAGE, prot), 0);
#endif
}

// Tells whether the guard survived a probe. On Windows the first access to a guard page raises an
// exception and removes the guard, so the page is queried and never read. Other systems have no
// such state, and the answer is simply true.
bool stillGuarded(const uint8_t *page) {
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(page, &info, sizeof info) && (info.Protect & PAGE_GUARD);
#else
    (void)page;
    return true;
#endif
}

typedef int (*Probe)(const void *, u32);

struct ProbeKind {
    const char *name;
    Probe probe;
};

// The name goes into SCOPED_TRACE, so a failure inside a loop says which probe gave the wrong
// answer.
const ProbeKind kProbes[] = {{"fast", hostRangeWritable}, {"slow", hostRangeWritableSlow}};

}  // namespace

TEST(Probe, NullWrappingAndEmptyRanges) {
    for (const ProbeKind &k : kProbes) {
        SCOPED_TRACE(k.name);
        char local[16];
        // Null is refused even for an empty range, while an empty range at a real address is
        // accepted two lines below. The size alone therefore does not settle the answer.
        EXPECT_EQ(k.probe(nullptr, 0), 0);
        EXPECT_EQ(k.probe(nullptr, 16), 0);
        EXPECT_EQ(k.probe(local, 0), 1);
        // A range that would run past the top of the address space.
        EXPECT_EQ(k.probe(reinterpret_cast<void *>(uintptr_t(0xFFFFF000u)), 0x2000), 0);
        // With 32-bit addresses this end wraps round to one byte below the start, so comparing
        // only the two ends would mislead.
        EXPECT_EQ(k.probe(local, 0xFFFFFFFFu), 0);
    }
}

TEST(Probe, StackAndHeapBuffersAreWritableAndUnchanged) {
    char line[256];
    // A pattern of varying bytes, so that a probe which writes and fails to restore shows up in
    // the comparison at the end.
    for (int i = 0; i < 256; ++i) line[i] = static_cast<char>(i * 7);
    char copy[256];
    memcpy(copy, line, sizeof line);
    uint8_t *heap = static_cast<uint8_t *>(malloc(100000));
    ASSERT_NE(heap, nullptr);
    for (int i = 0; i < 100000; ++i) heap[i] = static_cast<uint8_t>(i);
    for (const ProbeKind &k : kProbes) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.probe(line, sizeof line), 1);
        EXPECT_EQ(k.probe(line + 255, 1), 1);
        // 100000 bytes touch at least 25 pages of 4096, so this is more than a test of the first
        // and last page.
        EXPECT_EQ(k.probe(heap, 100000), 1);
    }
    EXPECT_EQ(memcmp(line, copy, sizeof line), 0);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(heap[i], static_cast<uint8_t>(i));
    free(heap);
}

TEST(Probe, ReadOnlyInaccessibleAndUnmappedPagesAreRefused) {
    static const char text[] = "constant text lives in read-only memory";
    for (const ProbeKind &k : kProbes) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.probe(text, sizeof text), 0);

        // Pages: 0 writable, 1 read-only, 2 writable, 3 no access, 4 writable.
        Pages pages = mapPages(5);
        protectPage(pages, 1, READ_ONLY);
        protectPage(pages, 3, NO_ACCESS);
        uint8_t *b = pages.base;
        EXPECT_EQ(k.probe(b, PAGE), 1);
        EXPECT_EQ(k.probe(b + PAGE, 1), 0);
        EXPECT_EQ(k.probe(b + PAGE - 1, 2), 0) << "straddles into the read-only page";
        EXPECT_EQ(k.probe(b + 2 * PAGE, PAGE), 1);
        EXPECT_EQ(k.probe(b + 2 * PAGE, PAGE + 1), 0) << "runs into the page without access";
        // The first 10 bytes lie in page 3 without access and the last 10 in writable page 4: a
        // good end does not make up for a bad start.
        EXPECT_EQ(k.probe(b + 4 * PAGE - 10, 20), 0);
        // Both end pages are writable here, so only a walk over the pages between them finds the
        // refusal.
        EXPECT_EQ(k.probe(b, 5 * PAGE), 0);
        EXPECT_EQ(b[PAGE], 0) << "a read-only page must stay as it was";
        unmapPages(pages);
        // Gone altogether: the probe reports it, it does not fault.
        EXPECT_EQ(k.probe(b, 16), 0);
    }
}

TEST(Probe, LongRangesAreWalkedToTheirLastPage) {
    // More pages than one batch of the operating system's probe.
    const u32 count = 300;
    for (const ProbeKind &k : kProbes) {
        SCOPED_TRACE(k.name);
        Pages pages = mapPages(count);
        EXPECT_EQ(k.probe(pages.base, count * PAGE), 1);
        protectPage(pages, count - 1, READ_ONLY);
        EXPECT_EQ(k.probe(pages.base, count * PAGE), 0);
        // The start is unaligned and the range ends exactly where the read-only page 299 begins.
        // The next check is one byte longer and touches that page, so an error of one in the page
        // count would fail one of the two.
        EXPECT_EQ(k.probe(pages.base + 3, (count - 1) * PAGE - 3), 1);
        EXPECT_EQ(k.probe(pages.base + 3, (count - 1) * PAGE - 2), 0);
        unmapPages(pages);
    }
}

TEST(Probe, GuardPagesAreRefusedAndKeepTheirGuard) {
    for (const ProbeKind &k : kProbes) {
        SCOPED_TRACE(k.name);
        Pages pages = mapPages(2);
        protectPage(pages, 1, GUARDED);
        EXPECT_EQ(k.probe(pages.base, 2 * PAGE), 0);
        // Asked a second time because a probe that had used up the guard would now find an
        // ordinary writable page.
        EXPECT_EQ(k.probe(pages.base + PAGE, 8), 0);
        EXPECT_TRUE(stillGuarded(pages.base + PAGE));
        unmapPages(pages);
    }
}

TEST(Probe, StackRangesOfOtherThreadsAndBeyondTheFrameStillAnswerTruly) {
    // A buffer on another thread's stack is not on ours: the operating
    // system is asked, and it is writable.
    char *otherLine = nullptr;
    int seen = -1;
    std::thread([&] {
        char line[256];
        otherLine = line;
        // The outer thread waits in join while the inner one probes, which keeps line alive on a
        // stack that is not the prober's.
        std::thread([&] { seen = hostRangeWritable(otherLine, sizeof line); }).join();
    }).join();
    EXPECT_EQ(seen, 1);

    // Buffers of callers deep in the stack, and far down in a new thread.
    std::thread([] {
        char big[64 * 1024];
        // Writing the whole buffer touches each of its pages before the probe is asked about them.
        memset(big, 1, sizeof big);
        EXPECT_EQ(hostRangeWritable(big, sizeof big), 1);
        EXPECT_EQ(hostRangeWritable(big + 1000, 256), 1);
    }).join();
}

#if defined(__linux__)
// Where a sandbox refuses the cross-memory call itself, the probe must not
// call every buffer unwritable: it answers through a pipe, as truly.
TEST(Probe, AnswersTrulyWhereTheSystemRefusesTheCrossMemoryCall) {
    static const char text[] = "constant text lives in read-only memory";
    const struct {
        const char *what;
        int error;
    } refusals[] = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}};
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        bool sandboxed = false;
        // A seccomp filter cannot be taken off again, so each refusal is installed in a thread of
        // its own that ends with the case.
        std::thread([&] {
            if (!(sandboxed = refuseCrossMemoryCalls(refusal.error))) return;
            const u32 count = 300;  // more pages than one batch
            Pages pages = mapPages(count);
            // Filled before any page is protected, as writing to page 1 afterwards would fault.
            // 4096 is no multiple of 251, so the pattern shifts from page to page: byte PAGE holds
            // 80 and byte 2 * PAGE + 5 holds 165.
            for (u32 i = 0; i < count * PAGE; ++i) pages.base[i] = static_cast<uint8_t>(i % 251);
            uint8_t *heap = static_cast<uint8_t *>(malloc(100000));
            ASSERT_NE(heap, nullptr);
            for (int i = 0; i < 100000; ++i) heap[i] = static_cast<uint8_t>(i);
            uint8_t *b = pages.base;
            struct Range {
                const char *what;
                const void *p;
                u32 size;
                int want;
            } const ranges[] = {
                {"heap buffer", heap, 100000, 1},
                {"one byte", heap + 99999, 1, 1},
                {"long range", b + 4 * PAGE, (count - 5) * PAGE, 1},
                {"read-only page", b + PAGE, 1, 0},
                {"into the read-only page", b + PAGE - 1, 2, 0},
                {"into the page without access", b + 2 * PAGE, PAGE + 1, 0},
                {"ending on the read-only last page", b + 4 * PAGE + 3, (count - 5) * PAGE - 2, 0},
                {"constant text", text, sizeof text, 0},
            };
            protectPage(pages, 1, READ_ONLY);
            protectPage(pages, 3, NO_ACCESS);
            protectPage(pages, count - 1, READ_ONLY);
            // The long range covers pages 4 to 298 and stops where page 299 starts. The one that
            // begins 3 bytes later is only 2 bytes shorter, so it reaches one byte into that
            // read-only page.
            for (const Range &r : ranges) {
                SCOPED_TRACE(r.what);
                EXPECT_EQ(hostRangeWritableSlow(r.p, r.size), r.want);
                EXPECT_EQ(hostRangeWritable(r.p, r.size), r.want);
            }
            for (int i = 0; i < 100000; ++i) ASSERT_EQ(heap[i], static_cast<uint8_t>(i));
            EXPECT_EQ(b[PAGE], static_cast<uint8_t>(PAGE % 251)) << "a read-only page stays";
            EXPECT_EQ(b[2 * PAGE + 5], static_cast<uint8_t>((2 * PAGE + 5) % 251));
            free(heap);
            unmapPages(pages);
            EXPECT_EQ(hostRangeWritableSlow(b, 16), 0) << "unmapped";
        }).join();
        // Tested after join, when the thread's write to sandboxed is complete. A skip here means
        // that the remaining refusals are not tried either.
        if (!sandboxed) GTEST_SKIP() << "the system allows no seccomp filter here";
    }
}
#endif

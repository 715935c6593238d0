// The kernel stand-in over real files in a fresh folder: open flags and
// modes, positions, short counts, the handle table (also under threads) and
// the palette services hosts use.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kernel/pxcore32.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string TEN = "0123456789";

unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Whole content of a file, read behind the kernel's back.
std::string fileText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putFile(const fs::path &p, const std::string &content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Everything from the handle's position to the end, through the kernel;
// the test files are small, so a read that never ends is a fault too.
std::string readRest(i32 h) {
    std::string all;
    char buf[7];  // odd size: the rest comes in several reads
    while (all.size() < 4096) {
        i32 got = hostRead(h, buf, sizeof buf);
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "a read failed before the end";
            return all;
        }
        all.append(buf, static_cast<size_t>(got));
    }
    ADD_FAILURE() << "reads go on past the end of a small file";
    return all;
}

i32 writeText(i32 h, const std::string &s) {
    return hostWrite(h, s.data(), static_cast<u32>(s.size()));
}

class KernelFiles : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string stem = std::string("pxcore32-") + std::to_string(processId()) + "-" +
                           t->test_suite_name() + "-" + t->name();
        for (char &c : stem)
            if (c == '/') c = '_';
        // create_directory is false when the name is taken: then another name.
        for (int n = 0;; ++n) {
            dir = fs::temp_directory_path() / (stem + "-" + std::to_string(n));
            if (fs::create_directory(dir)) break;
            ASSERT_LT(n, 100) << "no fresh folder under " << fs::temp_directory_path();
        }
    }

    void TearDown() override {
        // Read-only files would stop the removal on Win32.
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(dir, ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    std::string at(const std::string &name) const { return (dir / name).string(); }
};

// ---- Flags: access, create and truncate ----

struct OpenCase {
    const char *what;
    bool exists;  // holds TEN before the open
    i32 flags;
    bool opens;
    bool writes;     // a write through the handle reaches the file
    bool truncated;  // empty right after the open
};

const OpenCase OPEN_CASES[] = {
    {"no access bit: read only", true, 0x0, true, false, false},
    {"binary alone: read only", true, 0x8000, true, false, false},
    {"read-write", true, 0x2, true, true, false},
    {"binary read-write", true, 0x8002, true, true, false},
    {"create keeps an existing file", true, 0x102, true, true, false},
    {"create without access bit keeps it", true, 0x100, true, false, false},
    {"truncate empties", true, 0x202, true, true, true},
    {"create and truncate empty", true, 0x8302, true, true, true},
    {"truncate without write access is refused", true, 0x200, false, false, false},
    {"missing, read only", false, 0x0, false, false, false},
    {"missing, read-write", false, 0x2, false, false, false},
    {"missing, truncate without create", false, 0x202, false, false, false},
    {"missing, create read-write", false, 0x102, true, true, true},
    {"missing, create read only", false, 0x100, true, false, true},
    {"missing, binary create truncate", false, 0x8302, true, true, true},
};

TEST_F(KernelFiles, FlagsGiveTheAccessCreationAndTruncationAsked) {
    int n = 0;
    for (const OpenCase &c : OPEN_CASES) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir / ("open" + std::to_string(n++));
        if (c.exists) putFile(p, TEN);

        i32 h = hostOpen(p.string().c_str(), c.flags, 0x80);
        if (!c.opens) {
            EXPECT_LT(h, 0);
            if (h >= 0) hostClose(h);
            EXPECT_EQ(fs::exists(p), c.exists);
            if (c.exists) { EXPECT_EQ(fileText(p), TEN); }
            continue;
        }
        ASSERT_GE(h, 0);
        ASSERT_TRUE(fs::exists(p));
        const std::string before = c.truncated ? "" : TEN;
        EXPECT_EQ(readRest(h), before);

        ASSERT_EQ(hostSeek(h, 0, 0), 0);
        i32 put = writeText(h, "AB");
        if (c.writes) EXPECT_EQ(put, 2);
        else EXPECT_LT(put, 2) << "a write through a read-only handle is a short count";
        EXPECT_EQ(hostClose(h), 0);

        std::string want = before;
        if (c.writes) want.replace(0, 2, "AB");
        EXPECT_EQ(fileText(p), want);
    }
}

// ---- Modes: what a new file allows afterwards ----

bool reopensForWriting(const std::string &name) {
    i32 h = hostOpen(name.c_str(), 0x2, 0);
    if (h < 0) return false;
    hostClose(h);
    return true;
}

// Whether the system itself refuses to open a read-only file for writing:
// root on Linux, and wine run as root, open it all the same, and then only
// the permission bits or the attribute show the mode.
bool systemGuardsReadOnly(const fs::path &dir) {
    const std::string name = (dir / "guard").string();
    putFile(name, "x");
#if defined(_WIN32)
    SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
#else
    chmod(name.c_str(), 0444);
    int fd = open(name.c_str(), O_RDWR);
    if (fd < 0) return true;
    close(fd);
#endif
    return false;
}

struct ModeCase {
    const char *what;
    i32 mode;
    bool writable;
};

const ModeCase MODE_CASES[] = {
    {"write permission", 0x80, true},
    {"read and write permission", 0x180, true},
    {"read permission alone", 0x100, false},
};

TEST_F(KernelFiles, ModeDecidesWhetherANewFileCanBeWrittenAgain) {
#if !defined(_WIN32)
    const mode_t mask = umask(0);
    umask(mask);
#endif
    const bool guarded = systemGuardsReadOnly(dir);
    for (const ModeCase &c : MODE_CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = at(std::string("mode") + std::to_string(c.mode));
        i32 h = hostOpen(name.c_str(), 0x8302, c.mode);
        ASSERT_GE(h, 0);
        // The creating handle writes whatever the mode: a host saves through it.
        EXPECT_EQ(writeText(h, "data"), 4);
        EXPECT_EQ(hostClose(h), 0);

        h = hostOpen(name.c_str(), 0x8000, 0);
        ASSERT_GE(h, 0) << "a new file can be read again";
        EXPECT_EQ(readRest(h), "data");
        EXPECT_EQ(hostClose(h), 0);

#if defined(_WIN32)
        DWORD attributes = GetFileAttributesA(name.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, !c.writable);
        if (c.writable || guarded) {
            EXPECT_EQ(reopensForWriting(name), c.writable);
        }
#else
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        const mode_t want = (c.writable ? 0666 : 0444) & ~mask;
        EXPECT_EQ(st.st_mode & 0777, want) << std::oct << "have 0" << (st.st_mode & 0777)
                                            << ", want 0" << want;
        if (c.writable || guarded) {
            EXPECT_EQ(reopensForWriting(name), c.writable);
        }
#endif
    }
}

TEST_F(KernelFiles, ModeLeavesAnExistingFileAsItWas) {
    const std::string name = at("kept");
    putFile(name, TEN);
    i32 h = hostOpen(name.c_str(), 0x102, 0x100);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostClose(h), 0);
    EXPECT_TRUE(reopensForWriting(name));
#if defined(_WIN32)
    EXPECT_EQ(GetFileAttributesA(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
#else
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
#endif
    EXPECT_EQ(fileText(name), TEN);
}

// ---- Positions ----

const i32 FAILS = -1;    // want: any negative result
const int NO_READ = -1;  // next: no read after the step
const int AT_END = -2;   // next: a read returns 0

struct SeekStep {
    i32 offset;
    i32 origin;
    i32 want;
    int next;  // the byte a one-byte read then gives, or NO_READ / AT_END
};

// Over a file whose byte i is i, steps taken in order on one handle.
const SeekStep SEEK_STEPS[] = {
    {0, 1, 0, NO_READ},        // a fresh handle stands at the start
    {10, 0, 10, 10},           // now at 11
    {0, 1, 11, NO_READ},       // tells without moving...
    {0, 1, 11, 11},            // ...so the read still gets byte 11; now at 12
    {5, 1, 17, 17},            // now at 18
    {-8, 1, 10, 10},           // backwards from here; now at 11
    {-1, 0, FAILS, NO_READ},   // before the start, from the start
    {0, 1, 11, NO_READ},       // a refused seek leaves the position
    {-12, 1, FAILS, NO_READ},  // before the start, from here
    {0, 1, 11, 11},
    {99, 0, 99, 99},           // the last byte; now at the end
    {0, 1, 100, AT_END},
    {0, 1, 100, AT_END},       // reads at the end stay at the end
    {-100, 1, 0, 0},
};

TEST_F(KernelFiles, SeekCountsFromTheStartOrFromHere) {
    const std::string name = at("hundred");
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
    putFile(name, bytes);

    i32 h = hostOpen(name.c_str(), 0x8000, 0);
    ASSERT_GE(h, 0);
    int n = 0;
    for (const SeekStep &s : SEEK_STEPS) {
        SCOPED_TRACE("step " + std::to_string(n++) + ": offset " + std::to_string(s.offset) +
                     " origin " + std::to_string(s.origin));
        i32 at = hostSeek(h, s.offset, s.origin);
        if (s.want == FAILS) EXPECT_LT(at, 0);
        else EXPECT_EQ(at, s.want);
        if (s.next == NO_READ) continue;
        unsigned char b = 0xEE;
        i32 got = hostRead(h, &b, 1);
        if (s.next == AT_END) {
            EXPECT_EQ(got, 0);
        } else {
            EXPECT_EQ(got, 1);
            EXPECT_EQ(b, s.next);
        }
    }
    EXPECT_EQ(hostClose(h), 0);
}

TEST_F(KernelFiles, ReadGivesWhatIsLeftThenZero) {
    const std::string name = at("ten");
    putFile(name, TEN);
    i32 h = hostOpen(name.c_str(), 0x8000, 0);
    ASSERT_GE(h, 0);
    char buf[64];
    EXPECT_EQ(hostRead(h, buf, 0), 0);
    ASSERT_EQ(hostRead(h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(hostRead(h, buf, sizeof buf), 6) << "a read past the end gives what is left";
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(hostRead(h, buf, sizeof buf), 0);
    EXPECT_EQ(hostRead(h, buf, sizeof buf), 0);
    EXPECT_EQ(hostSeek(h, 0, 1), 10);
    EXPECT_EQ(hostClose(h), 0);
}

TEST_F(KernelFiles, WritesFollowOneAnotherAndOverwriteInPlace) {
    const std::string name = at("written");
    i32 h = hostOpen(name.c_str(), 0x8302, 0x80);
    ASSERT_GE(h, 0);
    EXPECT_EQ(writeText(h, "abc"), 3);
    EXPECT_EQ(writeText(h, "defg"), 4);
    EXPECT_EQ(hostWrite(h, "", 0), 0);
    EXPECT_EQ(writeText(h, "hij"), 3);
    EXPECT_EQ(hostSeek(h, 0, 1), 10);

    // Reads and writes share the one position.
    ASSERT_EQ(hostSeek(h, 2, 0), 2);
    char two[2];
    ASSERT_EQ(hostRead(h, two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "cd");
    EXPECT_EQ(writeText(h, "XY"), 2);
    EXPECT_EQ(hostSeek(h, 0, 1), 6);
    EXPECT_EQ(readRest(h), "ghij");
    EXPECT_EQ(hostClose(h), 0);

    EXPECT_EQ(fileText(name), "abcdXYghij") << "an overwrite keeps the rest of the file";
}

// One step on one of two handles of a file: a write of text, a read of
// count bytes, or a seek (offset, origin).
struct Step {
    int handle;
    char kind;  // 'w', 'r' or 's'
    std::string text;
    i32 offset, origin;
};

struct StepsCase {
    const char *what;
    std::vector<Step> steps;
};

Step w(int h, const std::string &text) { return {h, 'w', text, 0, 0}; }
Step r(int h, i32 count) { return {h, 'r', "", count, 0}; }
Step s(int h, i32 offset, i32 origin) { return {h, 's', "", offset, origin}; }

// Two handles of one file, each standing where its own steps put it, as two
// OS handles do: every read gives what a plain file holds there, and the
// file ends as a plain file would, wherever the kernel's reads and writes
// left the OS's own file pointers.
TEST_F(KernelFiles, ReadsAndWritesLandWhereTheHandleStands) {
    const std::string block(1500, '.');
    const std::vector<StepsCase> cases = {
        {"writes after a read that went to the end",
         {w(0, block), s(0, 10, 0), r(0, 5), w(0, "ab"), w(0, "cd"), r(0, 3), w(0, "ef")}},
        {"two handles writing in turn",
         {w(0, "0123456789"), w(1, "abc"), w(0, "XY"), w(1, "de"), s(1, 0, 0), r(1, 12)}},
        {"a seek from the end between writes",
         {w(0, block), s(0, -3, 2), w(0, "end"), s(0, 5, 0), w(0, "five"), s(0, 0, 2), w(0, "+")}},
        {"a handle reading what the other writes as it goes",
         {w(0, "aaaa"), r(1, 2), w(0, "bbbb"), r(1, 8), s(1, -2, 1), w(1, "CC"), w(0, "dd")}},
        {"seeks back and forth from here",
         {w(0, block), s(0, -1000, 1), w(0, "x"), s(0, 998, 1), w(0, "y"), s(0, -2, 1), r(0, 2)}},
    };
    for (const StepsCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = at("steps");
        putFile(name, "");
        i32 handles[2] = {hostOpen(name.c_str(), 0x8002, 0), hostOpen(name.c_str(), 0x8002, 0)};
        ASSERT_GE(handles[0], 0);
        ASSERT_GE(handles[1], 0);
        std::string file;
        size_t position[2] = {0, 0};
        for (size_t n = 0; n < c.steps.size(); ++n) {
            const Step &step = c.steps[n];
            SCOPED_TRACE("step " + std::to_string(n));
            i32 h = handles[step.handle];
            size_t &at = position[step.handle];
            if (step.kind == 'w') {
                ASSERT_EQ(writeText(h, step.text), static_cast<i32>(step.text.size()));
                if (file.size() < at + step.text.size()) file.resize(at + step.text.size(), '\0');
                file.replace(at, step.text.size(), step.text);
                at += step.text.size();
            } else if (step.kind == 'r') {
                std::string got(static_cast<size_t>(step.offset), '?');
                i32 n = hostRead(h, &got[0], static_cast<u32>(step.offset));
                ASSERT_GE(n, 0);
                got.resize(static_cast<size_t>(n));
                EXPECT_EQ(got, at < file.size() ? file.substr(at, static_cast<size_t>(step.offset)) : "");
                at += static_cast<size_t>(n);
            } else {
                size_t base = step.origin == 0 ? 0 : step.origin == 1 ? at : file.size();
                at = base + static_cast<size_t>(static_cast<ptrdiff_t>(step.offset));
                ASSERT_EQ(hostSeek(h, step.offset, step.origin), static_cast<i32>(at));
            }
        }
        EXPECT_EQ(hostClose(handles[0]), 0);
        EXPECT_EQ(hostClose(handles[1]), 0);
        EXPECT_EQ(fileText(name), file);
    }
}

// ---- Failures ----

TEST_F(KernelFiles, HandlesNotOpenFailEveryService) {
    i32 closed = hostOpen(at("closed").c_str(), 0x8302, 0x80);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(hostClose(closed), 0);

    struct BadHandle {
        const char *what;
        i32 handle;
    } const BAD[] = {
        {"closed", closed},
        {"minus one", -1},
        {"negative", -77},
        {"most negative", INT32_MIN},
        {"never opened", 1000},
        {"past any table", 1 << 20},
        {"largest", INT32_MAX},
    };
    char buf[8] = "1234567";
    for (const BadHandle &b : BAD) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(hostRead(b.handle, buf, sizeof buf), -1);
        EXPECT_LT(hostWrite(b.handle, buf, sizeof buf), 1);
        EXPECT_LT(hostSeek(b.handle, 0, 0), 0);
        EXPECT_LT(hostSeek(b.handle, 0, 1), 0);
        EXPECT_EQ(hostClose(b.handle), -1);
        EXPECT_EQ(hostClose(b.handle), -1);
    }
    EXPECT_EQ(fileText(at("closed")), "") << "nothing reached the closed file";
}

TEST_F(KernelFiles, ReadOfAFolderFails) {
    i32 h = hostOpen(dir.string().c_str(), 0x8000, 0);
#if defined(_WIN32)
    // Win32 does not open a folder as a file at all.
    if (h < 0) return;
#else
    ASSERT_GE(h, 0) << "POSIX opens a folder for reading";
#endif
    char buf[16];
    EXPECT_EQ(hostRead(h, buf, sizeof buf), -1);
    EXPECT_EQ(hostClose(h), 0);
}

TEST_F(KernelFiles, WriteToAFullDeviceIsAShortCount) {
#if defined(_WIN32)
    GTEST_SKIP() << "no full device on Win32";
#else
    i32 h = hostOpen("/dev/full", 0x2, 0);
    ASSERT_GE(h, 0);
    char buf[512] = {};
    EXPECT_EQ(hostWrite(h, buf, sizeof buf), 0);
    EXPECT_EQ(hostWrite(h, buf, 1), 0);
    EXPECT_EQ(hostClose(h), 0);
#endif
}

// ---- The handle table ----

TEST_F(KernelFiles, HandlesAreSmallDistinctAndReused) {
    const int COUNT = 16;
    std::vector<i32> handles;
    for (int i = 0; i < COUNT; ++i) {
        i32 h = hostOpen(at("h" + std::to_string(i)).c_str(), 0x8302, 0x80);
        ASSERT_GE(h, 0);
        EXPECT_LT(h, 64) << "handles are small integers";
        for (i32 other : handles) EXPECT_NE(h, other);
        handles.push_back(h);
        EXPECT_EQ(writeText(h, "file " + std::to_string(i)), i < 10 ? 6 : 7);
    }

    // A freed handle goes to the next open, and never to one still open.
    const i32 freed = handles[5];
    ASSERT_EQ(hostClose(freed), 0);
    i32 again = hostOpen(at("again").c_str(), 0x8302, 0x80);
    ASSERT_GE(again, 0);
    for (int i = 0; i < COUNT; ++i)
        if (i != 5) { EXPECT_NE(again, handles[i]); }
    EXPECT_EQ(again, freed) << "the lowest free handle is handed out";
    handles[5] = again;
    EXPECT_EQ(writeText(again, "again"), 5);

    // Each handle still reaches its own file.
    for (int i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(hostSeek(handles[i], 0, 0), 0);
        EXPECT_EQ(readRest(handles[i]), i == 5 ? "again" : "file " + std::to_string(i));
        EXPECT_EQ(hostClose(handles[i]), 0);
    }
    EXPECT_EQ(fileText(at("h5")), "file 5") << "the closed file was left alone";
}

// What thread t writes in round r; lengths differ from round to round.
std::string roundText(int t, int r) {
    return "thread " + std::to_string(t) + " round " + std::to_string(r) +
           std::string(static_cast<size_t>(r % 37), '*');
}

TEST_F(KernelFiles, ThreadsOpenWriteReadAndCloseTheirOwnFiles) {
    const int THREADS = 8;
    const int ROUNDS = 200;
    const i32 TABLE = 1024;

    // The lowest free handle before the run; the same one after it says
    // that every handle came back to the table.
    const i32 lowest = hostOpen(at("probe").c_str(), 0x8302, 0x80);
    ASSERT_GE(lowest, 0);
    ASSERT_EQ(hostClose(lowest), 0);

    // owner[h] is the thread that holds handle h: a handle given to two
    // threads at once shows as a failed claim.
    std::vector<std::atomic<int>> owner(TABLE);
    for (auto &o : owner) o.store(-1);
    std::vector<std::string> faults(THREADS);

    auto work = [&](int t) {
        const std::string name = at("thread" + std::to_string(t));
        std::string &fault = faults[t];
        for (int r = 0; r < ROUNDS && fault.empty(); ++r) {
            const std::string text = roundText(t, r);
            i32 h = hostOpen(name.c_str(), 0x8302, 0x80);
            if (h < 0 || h >= TABLE) {
                fault = "open gave " + std::to_string(h);
                break;
            }
            int nobody = -1;
            if (!owner[h].compare_exchange_strong(nobody, t)) {
                fault = "handle " + std::to_string(h) + " also held by thread " +
                        std::to_string(nobody);
                break;
            }
            std::string back(text.size(), '\0');
            if (writeText(h, text) != static_cast<i32>(text.size())) fault = "short write";
            else if (hostSeek(h, 0, 0) != 0) fault = "seek failed";
            else if (hostRead(h, &back[0], static_cast<u32>(back.size() + 8)) !=
                     static_cast<i32>(text.size()))
                fault = "read gave the wrong count";
            else if (back != text) fault = "read back '" + back + "' for '" + text + "'";
            owner[h].store(-1);
            if (hostClose(h) != 0 && fault.empty()) fault = "close failed";
            if (!fault.empty()) fault += " (round " + std::to_string(r) + ")";
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(work, t);
    for (auto &th : threads) th.join();

    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(faults[t], "") << "thread " << t;
        EXPECT_EQ(fileText(at("thread" + std::to_string(t))), roundText(t, ROUNDS - 1))
            << "the last round truncated the file";
    }
    const i32 after = hostOpen(at("probe").c_str(), 0x8000, 0);
    EXPECT_EQ(after, lowest);
    if (after >= 0) { EXPECT_EQ(hostClose(after), 0); }
}

// ---- One file through several handles, and outside changes ----

// The 4-byte value at offset `at`, through the kernel; 0xFFFFFFFF when the
// read does not deliver it.
u32 valueAt(i32 h, i32 at) {
    u32 v = 0xFFFFFFFFu;
    if (hostSeek(h, at, 0) != at || hostRead(h, &v, 4) != 4) return 0xFFFFFFFFu;
    return v;
}

struct FreshnessCase {
    const char *what;
    i32 readerFlags;  // how the readers' handles are opened
    bool seekBack;    // readers come back with a seek from here, else from the start
};

const FreshnessCase FRESHNESS_CASES[] = {
    {"read-only readers seeking from the start", 0x8000, false},
    {"read-write readers seeking back from here", 0x8002, true},
};

// A writer stores 1, 2, 3... at one offset through its handle; readers on
// handles of their own read it in a loop, racing every write. A read that
// began after write n returned and ended before write n + 1 began must give n.
TEST_F(KernelFiles, AWriteThatReturnedIsReadThroughEveryOtherHandle) {
    const u32 WRITES = 1000;
    const int READERS = 2;
    const i32 AT = 8;  // not the start: a seek to offset 0 reads afresh anyway
    for (const FreshnessCase &c : FRESHNESS_CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = at("shared");
        putFile(name, std::string(64, '.'));
        i32 w = hostOpen(name.c_str(), 0x8002, 0);
        ASSERT_GE(w, 0);
        u32 zero = 0;
        ASSERT_EQ(hostSeek(w, AT, 0), AT);
        ASSERT_EQ(hostWrite(w, &zero, 4), 4);

        // 2n once write n has returned; odd while write n + 1 is under way.
        std::atomic<u32> phase{0};
        std::atomic<bool> stop{false};
        std::vector<std::atomic<u32>> checkedUpTo(READERS);
        std::vector<u32> stale(READERS, 0), checked(READERS, 0);
        std::vector<i32> handles;
        for (int k = 0; k < READERS; ++k) {
            checkedUpTo[k].store(0);
            handles.push_back(hostOpen(name.c_str(), c.readerFlags, 0));
            ASSERT_GE(handles.back(), 0);
        }
        auto reader = [&](int k) {
            i32 h = handles[k];
            hostSeek(h, AT, 0);
            while (!stop.load(std::memory_order_acquire)) {
                u32 before = phase.load(std::memory_order_acquire);
                if (!c.seekBack) hostSeek(h, AT, 0);
                u32 v = 0xFFFFFFFFu;
                i32 got = hostRead(h, &v, 4);
                if (c.seekBack && got > 0) hostSeek(h, -got, 1);
                u32 after = phase.load(std::memory_order_acquire);
                if (before != after || (before & 1)) continue;  // overlapped a write
                ++checked[k];
                if (got != 4 || v != before / 2) ++stale[k];
                checkedUpTo[k].store(before / 2, std::memory_order_release);
            }
        };
        std::vector<std::thread> threads;
        for (int k = 0; k < READERS; ++k) threads.emplace_back(reader, k);
        for (u32 n = 1; n <= WRITES; ++n) {
            phase.store(2 * n - 1, std::memory_order_release);
            if (hostSeek(w, AT, 0) != AT || hostWrite(w, &n, 4) != 4) {
                ADD_FAILURE() << "write " << n << " failed";
                break;
            }
            phase.store(2 * n, std::memory_order_release);
            // Each reader checks write n before write n + 1 begins.
            for (int k = 0; k < READERS; ++k)
                while (checkedUpTo[k].load(std::memory_order_acquire) < n) std::this_thread::yield();
        }
        stop.store(true, std::memory_order_release);
        for (auto &th : threads) th.join();

        for (int k = 0; k < READERS; ++k) {
            EXPECT_EQ(stale[k], 0u) << "reader " << k << ": stale in " << checked[k] << " reads";
            EXPECT_EQ(valueAt(handles[k], AT), WRITES) << "reader " << k << " afterwards";
            EXPECT_EQ(hostClose(handles[k]), 0);
        }
        i32 fresh = hostOpen(name.c_str(), 0x8000, 0);
        EXPECT_EQ(valueAt(fresh, AT), WRITES);
        EXPECT_EQ(hostClose(fresh), 0);
        EXPECT_EQ(hostClose(w), 0);
    }
}

struct OutsideCase {
    const char *what;
    std::string after;  // the file's content once changed behind the kernel's back
    bool readToEnd;     // the handles met the end of the file before the change
};

const OutsideCase OUTSIDE_CASES[] = {
    {"truncated to nothing", "", false},
    {"cut short", "01", false},
    {"rewritten in place", "abcdefghij", false},
    {"rewritten longer", "abcdefghijklmnop", false},
    {"grown after the end was read", TEN + "abcdef", true},
    {"cut short after the end was read", "01", true},
};

// A file changed by another program while handles of it are open and have
// read from it: a seek to the start, or any seek from the end, sees the
// file as it is now.
TEST_F(KernelFiles, AChangeMadeOutsideIsSeenAtTheNextSeekToTheStartOrFromTheEnd) {
    for (const OutsideCase &c : OUTSIDE_CASES) {
        SCOPED_TRACE(c.what);
        const std::string name = at("outside");
        putFile(name, TEN);
        i32 fromStart = hostOpen(name.c_str(), 0x8000, 0);
        i32 fromEnd = hostOpen(name.c_str(), 0x8002, 0);
        ASSERT_GE(fromStart, 0);
        ASSERT_GE(fromEnd, 0);
        char eight[8];
        ASSERT_EQ(hostRead(fromStart, eight, 8), 8);
        ASSERT_EQ(hostRead(fromEnd, eight, 8), 8);
        if (c.readToEnd) {
            ASSERT_EQ(readRest(fromStart), TEN.substr(8));
            ASSERT_EQ(readRest(fromEnd), TEN.substr(8));
        }

        putFile(name, c.after);

        EXPECT_EQ(hostSeek(fromStart, 0, 0), 0);
        EXPECT_EQ(readRest(fromStart), c.after);
        const i32 size = static_cast<i32>(c.after.size());
        EXPECT_EQ(hostSeek(fromEnd, 0, 2), size);
        if (size > 0) {
            EXPECT_EQ(hostSeek(fromEnd, -1, 2), size - 1);
            EXPECT_EQ(readRest(fromEnd), c.after.substr(c.after.size() - 1));
        }
        EXPECT_EQ(hostClose(fromStart), 0);
        EXPECT_EQ(hostClose(fromEnd), 0);
    }
}

// Read system calls the process has made so far, or -1 where the OS does
// not count them. The count's own read is counted at the next call.
long long osReadsSoFar() {
#if defined(_WIN32)
    return -1;
#else
    int fd = open("/proc/self/io", O_RDONLY);
    if (fd < 0) return -1;
    char text[512];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    const char *field = strstr(text, "syscr: ");
    return field ? atoll(field + 7) : -1;
#endif
}

struct ReadCountCase {
    const char *what;
    int lines;       // of 39 bytes each
    bool lineSteps;  // each read of 255 is followed by a seek back to a line's end, as the line reader does
    int seeksToStart;  // times the whole file is read again after a seek to offset 0
    long long reads;   // OS reads expected
};

const ReadCountCase READ_COUNT_CASES[] = {
    {"read straight through and past the end", 40, false, 0, 1},
    {"line by line to the end and past it", 40, true, 0, 1},
    {"each seek to the start asks the OS again", 40, true, 2, 3},
    // 195,000 bytes: a read that runs past a block's end starts the next.
    {"line by line through three 64 KiB blocks", 5000, true, 0, 3},
    {"read straight through three 64 KiB blocks", 5000, false, 0, 3},
};

// A file costs one OS read for each 64 KiB of it while nothing asks for the
// file as it is now: the reads that reach its end, and those past it, come
// from the block, and so do a line reader's seeks back within the block.
TEST_F(KernelFiles, AFileCostsOneOsReadABlockUntilASeekToTheStart) {
    if (osReadsSoFar() < 0) GTEST_SKIP() << "the OS does not count this process's reads";
    for (const ReadCountCase &c : READ_COUNT_CASES) {
        SCOPED_TRACE(c.what);
        std::string text;
        for (int line = 0; line < c.lines; ++line) text += "   0x00, 0x01, 0x02, 0x03, 0x04, 0x05,\n";
        const std::string name = at("lines");
        putFile(name, text);
        i32 h = hostOpen(name.c_str(), 0x8000, 0);
        ASSERT_GE(h, 0);
        long long idle = osReadsSoFar();
        idle = osReadsSoFar() - idle;  // what the count costs itself
        long long before = osReadsSoFar();
        for (int pass = 0; pass <= c.seeksToStart; ++pass) {
            ASSERT_EQ(hostSeek(h, 0, 0), 0);
            std::string got;
            char buf[255];
            for (int step = 0; step < 2 * c.lines; ++step) {
                i32 start = hostSeek(h, 0, 1);
                i32 n = hostRead(h, buf, sizeof buf);
                ASSERT_GE(n, 0);
                if (n == 0) break;
                i32 keep = n;
                if (c.lineSteps) {
                    const char *end = static_cast<const char *>(memchr(buf, '\n', n));
                    if (end) keep = static_cast<i32>(end - buf) + 1;
                    ASSERT_EQ(hostSeek(h, start + keep, 0), start + keep);
                }
                got.append(buf, static_cast<size_t>(keep));
            }
            EXPECT_EQ(got, text);
            EXPECT_EQ(hostRead(h, buf, sizeof buf), 0) << "past the end";
        }
        long long reads = osReadsSoFar() - before - idle;
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(hostClose(h), 0);
    }
}

// ---- One handle shared by threads ----

enum MoveKind { READ, SEEK, WRITE };

struct Move {
    MoveKind kind;
    i32 amount;  // bytes read or written, or the offset of a seek from here
};

enum SharedFile {
    ANY_BYTES,  // reads check nothing but their count
    RECORDS,    // 16-byte numbered records: each read of 16 gives one whole
    EMPTY,      // written by the threads: one-byte marks or 8-byte records
};

struct SharedCase {
    const char *what;
    std::vector<std::vector<Move>> threads;  // each thread repeats its moves
    int rounds;
    SharedFile file;
};

std::string recordText(u32 n) {
    char text[17];
    snprintf(text, sizeof text, "%015u\n", n);
    return text;
}

// Threads on one handle, as on one OS descriptor: every read, write and
// seek moves the one position by exactly its amount, whatever the others do
// meanwhile, and no two reads or writes take the same bytes.
TEST_F(KernelFiles, ThreadsSharingAHandleLoseNoPositionUpdate) {
    const std::vector<SharedCase> cases = {
        {"two threads seeking ahead by one", {{{SEEK, 1}}, {{SEEK, 1}}}, 1000000, ANY_BYTES},
        {"a one-byte reader against a seeker", {{{READ, 1}}, {{SEEK, 1}}}, 200000, ANY_BYTES},
        {"readers and seekers stepping back",
         {{{READ, 3}, {SEEK, -2}}, {{SEEK, 2}, {SEEK, -1}}, {{READ, 2}, {SEEK, -1}}},
         100000,
         ANY_BYTES},
        {"four readers of whole records", {{{READ, 16}}, {{READ, 16}}, {{READ, 16}}, {{READ, 16}}},
         20000, RECORDS},
        {"a one-byte writer against a seeker", {{{WRITE, 1}}, {{SEEK, 1}}}, 5000, EMPTY},
        {"two writers of whole records", {{{WRITE, 8}}, {{WRITE, 8}}}, 3000, EMPTY},
    };
    for (const SharedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const int threadCount = static_cast<int>(c.threads.size());
        int64_t want = 0, written = 0;
        for (const auto &moves : c.threads)
            for (const Move &m : moves) {
                want += static_cast<int64_t>(m.amount) * c.rounds;
                if (m.kind == WRITE) written += static_cast<int64_t>(m.amount) * c.rounds;
            }
        std::string content;
        if (c.file == RECORDS) {
            for (u32 n = 0; n < static_cast<u32>(want / 16); ++n) content += recordText(n);
        } else if (c.file == ANY_BYTES) {
            content.assign(static_cast<size_t>(want + 64), 'r');
        }
        const std::string name = at("one");
        putFile(name, content);
        i32 h = hostOpen(name.c_str(), 0x8002, 0);
        ASSERT_GE(h, 0);

        std::vector<std::string> faults(threadCount);
        std::vector<std::vector<u32>> records(threadCount);
        auto work = [&](int t) {
            char buf[16];
            for (int r = 0; r < c.rounds && faults[t].empty(); ++r) {
                for (const Move &m : c.threads[t]) {
                    if (m.kind == SEEK) {
                        if (hostSeek(h, m.amount, 1) < 0) faults[t] = "a seek failed";
                    } else if (m.kind == READ) {
                        if (hostRead(h, buf, static_cast<u32>(m.amount)) != m.amount)
                            faults[t] = "a read came short";
                        else if (c.file == RECORDS)
                            records[t].push_back(static_cast<u32>(strtoul(buf, nullptr, 10)));
                    } else {
                        if (m.amount == 8) snprintf(buf, sizeof buf, "%c%07d", 'A' + t, r);
                        else buf[0] = 'w';
                        if (hostWrite(h, buf, static_cast<u32>(m.amount)) != m.amount)
                            faults[t] = "a write came short";
                    }
                }
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) threads.emplace_back(work, t);
        for (auto &th : threads) th.join();
        for (int t = 0; t < threadCount; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;

        EXPECT_EQ(hostSeek(h, 0, 1), want);
        EXPECT_EQ(hostClose(h), 0);
        if (c.file == RECORDS) {
            std::vector<u32> all;
            for (const auto &v : records) all.insert(all.end(), v.begin(), v.end());
            std::sort(all.begin(), all.end());
            std::vector<u32> each(static_cast<size_t>(want / 16));
            for (size_t n = 0; n < each.size(); ++n) each[n] = static_cast<u32>(n);
            EXPECT_TRUE(all == each) << "records read more than once or not at all";
        }
        if (c.file == EMPTY) {
            const std::string text = fileText(name);
            size_t marks = 0;
            for (char ch : text) marks += ch != '\0';
            EXPECT_EQ(marks, static_cast<size_t>(written)) << "writes overlapped";
            if (c.threads[0][0].amount == 8) {
                std::vector<std::string> got, wanted;
                for (size_t i = 0; i + 8 <= text.size(); i += 8) got.push_back(text.substr(i, 8));
                char rec[9];
                for (int t = 0; t < threadCount; ++t)
                    for (int r = 0; r < c.rounds; ++r) {
                        snprintf(rec, sizeof rec, "%c%07d", 'A' + t, r);
                        wanted.push_back(rec);
                    }
                std::sort(got.begin(), got.end());
                EXPECT_TRUE(got == wanted) << "records torn or lost";
            }
        }
    }
}

// ---- The reason for a failure ----

#if defined(_WIN32)
const i32 NOT_FOUND = ERROR_FILE_NOT_FOUND, BAD_HANDLE = ERROR_INVALID_HANDLE,
          BEFORE_START = ERROR_NEGATIVE_SEEK, PAST_LIMIT = ERROR_FILE_TOO_LARGE,
          INVALID = ERROR_INVALID_PARAMETER, DISK_FULL = ERROR_DISK_FULL;
#else
const i32 NOT_FOUND = ENOENT, BAD_HANDLE = EBADF, BEFORE_START = EINVAL, PAST_LIMIT = EFBIG,
          INVALID = EINVAL, DISK_FULL = ENOSPC;
#endif

// A failure of the kernel's own, to put a known code in place first.
void failWith(i32 code) {
    if (code == BAD_HANDLE)
        ASSERT_EQ(hostRead(-1, nullptr, 1), -1);
    else
        ASSERT_EQ(hostSeek(0, 0, 7), -1);  // an unknown origin
    ASSERT_EQ(hostLastError(), code);
}

struct ReasonCase {
    const char *what;
    const char *name;  // the file the case opens, or null
    i32 flags;
    i32 seekTo;        // where the handle goes before the call
    bool write;        // the call: a write of 16 bytes, else a read of 16
    i32 result;        // what the failing call returns
    i32 reason;
};

// The kernel's own reasons, on every platform, and the OS's reasons where
// this machine can provoke them: a full device, reads and writes that the
// memory device refuses with an I/O error (nothing is mapped at address 0).
std::vector<ReasonCase> reasonCases() {
    std::vector<ReasonCase> cases = {
        {"a handle not open", nullptr, 0, 0, false, -1, BAD_HANDLE},
        {"a write beyond the position limit", "file", 0x2, 0x7FFFFFFF, true, 0, PAST_LIMIT},
    };
#if defined(_WIN32)
    // Under wine the Linux device shows through drive Z:, which Windows lacks.
    const char *full = "Z:\\dev\\full";
    i32 h = hostOpen(full, 0x2, 0);
    if (h >= 0) {
        hostClose(h);
        cases.push_back({"a write to a full device", full, 0x2, 0, true, 0, DISK_FULL});
    }
#else
    cases.push_back({"a write to a full device", "/dev/full", 0x2, 0, true, 0, ENOSPC});
    cases.push_back({"a read the device fails", "/proc/self/mem", 0x0, 0, false, -1, EIO});
    cases.push_back({"a write the device fails", "/proc/self/mem", 0x2, 0, true, 0, EIO});
    cases.push_back({"a read of a folder", ".", 0x0, 0, false, -1, EISDIR});
#endif
    return cases;
}

// Each failing service leaves its reason for the calling thread, in the
// OS's terms; services that succeed leave it as it was.
TEST_F(KernelFiles, AFailureLeavesItsReasonForTheCallingThread) {
    putFile(at("file"), TEN);
    for (const ReasonCase &c : reasonCases()) {
        SCOPED_TRACE(c.what);
        i32 h = 999;
        if (c.name) {
            std::string name = c.name[0] == '.' ? dir.string() : strchr(c.name, '/') || strchr(c.name, ':') ? c.name : at(c.name);
            h = hostOpen(name.c_str(), c.flags, 0);
            ASSERT_GE(h, 0);
            ASSERT_EQ(hostSeek(h, c.seekTo, 0), c.seekTo);
        }
        failWith(c.reason == BAD_HANDLE ? INVALID : BAD_HANDLE);
        char bytes[16] = {};
        i32 got = c.write ? hostWrite(h, bytes, sizeof bytes) : hostRead(h, bytes, sizeof bytes);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(hostLastError(), c.reason);
        if (c.name) {
            EXPECT_EQ(hostClose(h), 0);
            EXPECT_EQ(hostLastError(), c.reason) << "a close that succeeds keeps the reason";
        }
    }

    failWith(BAD_HANDLE);
    EXPECT_EQ(hostOpen(at("missing").c_str(), 0x0, 0), -1);
    EXPECT_EQ(hostLastError(), NOT_FOUND) << "an open the OS refuses";
    i32 h = hostOpen(at("file").c_str(), 0x0, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hostSeek(h, -1, 0), -1);
    EXPECT_EQ(hostLastError(), BEFORE_START);
    EXPECT_EQ(hostSeek(h, -11, 2), -1);
    EXPECT_EQ(hostLastError(), BEFORE_START) << "from the end";
    EXPECT_EQ(hostSeek(h, 0x7FFFFFFF, 0), 0x7FFFFFFF);
    EXPECT_EQ(hostSeek(h, 1, 1), -1);
    EXPECT_EQ(hostLastError(), PAST_LIMIT);
    EXPECT_EQ(hostClose(h), 0);

    // Another thread's failure is its own.
    i32 other = 0;
    std::thread([&] {
        EXPECT_EQ(hostLastError(), 0) << "a new thread has no failure yet";
        hostSeek(0, 0, 7);
        other = hostLastError();
    }).join();
    EXPECT_EQ(other, INVALID);
    EXPECT_EQ(hostLastError(), PAST_LIMIT);
}

// The text of a code, cut to the caller's buffer and always ended.
TEST(KernelErrors, TheTextOfAReasonFitsTheBufferGiven) {
    char full[256];
    i32 length = hostErrorText(DISK_FULL, full, sizeof full);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), strlen(full));
#if !defined(_WIN32)
    EXPECT_STREQ(full, strerror(ENOSPC));
#endif
    EXPECT_NE(full[length - 1], '.');
    EXPECT_EQ(strcspn(full, "\r\n"), strlen(full)) << "one line";

    for (u32 size : {1u, 2u, 6u}) {
        SCOPED_TRACE(size);
        char cut[8];
        memset(cut, 'x', sizeof cut);
        EXPECT_EQ(hostErrorText(DISK_FULL, cut, size), static_cast<i32>(size - 1));
        EXPECT_EQ(std::string(cut), std::string(full, size - 1));
        EXPECT_EQ(cut[size], 'x') << "written past the buffer";
    }
    char none[4];
    EXPECT_EQ(hostErrorText(DISK_FULL, nullptr, 4), -1);
    EXPECT_EQ(hostErrorText(DISK_FULL, none, 0), -1);
    EXPECT_GT(hostErrorText(0x7654321, full, sizeof full), 0) << "a code the OS does not know";
}

// ---- Palettes ----

TEST(KernelPalettes, EntriesComeBackAsGivenUntilFreed) {
    const uint8_t two[] = {0, 0, 0, 0, 0xFF, 0xFE, 0xFD, 0};
    const uint8_t three[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    u32 a = hostCreatePalette(two, 2);
    u32 b = hostCreatePalette(three, 3);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(hostPaletteCount(a), 2);
    EXPECT_EQ(hostPaletteCount(b), 3);

    struct Ask {
        u32 palette;
        const uint8_t *want;
        i32 ask;
        i32 gives;
    } const ASKS[] = {
        {a, two, 2, 2},   {a, two, 10, 2},     // never more than the palette holds
        {b, three, 3, 3}, {b, three, 1, 1},    // nor more than asked
        {b, three, 0, 0},
    };
    for (const Ask &q : ASKS) {
        SCOPED_TRACE("palette " + std::to_string(q.palette) + " ask " + std::to_string(q.ask));
        uint8_t dest[48];
        memset(dest, 0xAA, sizeof dest);
        ASSERT_EQ(hostPaletteEntries(q.palette, dest, q.ask), q.gives);
        EXPECT_EQ(memcmp(dest, q.want, static_cast<size_t>(q.gives) * 4), 0);
        for (size_t i = static_cast<size_t>(q.gives) * 4; i < sizeof dest; ++i)
            ASSERT_EQ(dest[i], 0xAA) << "written past the entries at byte " << i;
    }
    EXPECT_EQ(hostPaletteEntries(a, nullptr, 0), 0);

    hostFreePalette(a);
    EXPECT_EQ(hostPaletteCount(a), -1);
    uint8_t dest[12];
    EXPECT_EQ(hostPaletteEntries(a, dest, 3), -1);
    EXPECT_EQ(hostPaletteCount(b), 3) << "freeing one palette leaves the others";
    ASSERT_EQ(hostPaletteEntries(b, dest, 3), 3);
    EXPECT_EQ(memcmp(dest, three, sizeof three), 0);
    hostFreePalette(b);
    EXPECT_EQ(hostPaletteCount(b), -1);
}

TEST(KernelPalettes, UnknownHandlesGiveMinusOne) {
    u32 live = hostCreatePalette("\1\2\3", 1);
    ASSERT_NE(live, 0u);
    hostFreePalette(live);
    uint8_t dest[4];
    for (u32 unknown : {0u, live, live + 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(hostPaletteCount(unknown), -1);
        EXPECT_EQ(hostPaletteEntries(unknown, dest, 1), -1);
        hostFreePalette(unknown);  // ignored
    }
}

}  // namespace

// Many threads at once through one loaded module and one kernel: info, load
// and save on different files give exactly what a single thread gets; many
// threads on one shared handle lose no position update; readers on handles
// of their own see every write that returned.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/host_support.h"

namespace fs = std::filesystem;
using namespace hostside;

namespace {

const int THREADS = 16;

int iterations() {
    const char *n = getenv("XBM_STRESS_ITERATIONS");
    return n ? atoi(n) : 25;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What one round of work on one file gives: info's report, the rows loaded,
// the bytes a save of the picture writes.
struct Outcome {
    i32 infoRc = 0, loadRc = 0, saveRc = 0;
    int32_t width = 0, height = 0;
    std::vector<Bytes> rows;
    std::string saved;
};

Outcome work(const FilterModule &m, const std::string &in, const std::string &out,
             const Picture &p) {
    Outcome o;
    FileInfo fi;
    o.infoRc = info(m, in, &fi);
    if (o.infoRc == RC_SUCCESS) {
        o.width = fi.width;
        o.height = fi.height;
    }
    Loaded got;
    o.loadRc = infoAndLoad(m, in, &got);
    if (got.bitmap.palette) hostFreePalette(got.bitmap.palette);
    o.rows = got.rows;
    SaveHost host;
    o.saveRc = save(m, out, p, &host);
    o.saved = readAll(out);
    return o;
}

bool same(const Outcome &a, const Outcome &b) {
    return a.infoRc == b.infoRc && a.loadRc == b.loadRc && a.saveRc == b.saveRc &&
           a.width == b.width && a.height == b.height && a.rows == b.rows && a.saved == b.saved;
}

TEST(Stress, ThreadsOnDifferentFilesGetWhatOneThreadGets) {
    FilterModule module;
    std::string error;
    ASSERT_TRUE(loadModule(defaultModulePath(), &module, &error)) << error;
    // A folder of its own: the same test may run beside itself under valgrind.
    fs::path dir = fs::temp_directory_path() /
                   ("xbm_stress_" + std::to_string(std::random_device()()));
    fs::remove_all(dir);
    // Saves go to folders of their own under the same base name, since the
    // identifier in the text comes from it.
    fs::create_directories(dir / "ref");
    fs::create_directories(dir / "out");

    const XbmLayout layouts[] = {LAYOUT_ROW_PER_LINE, LAYOUT_TWELVE, LAYOUT_NO_BLANKS,
                                 LAYOUT_CRLF, LAYOUT_X10};
    std::vector<Picture> pictures;
    std::vector<Outcome> expected;
    for (int t = 0; t < THREADS; t++) {
        pictures.push_back(randomPicture(17 + 37 * t, 3 + 5 * t, static_cast<uint32_t>(t)));
        std::string in = (dir / ("in" + std::to_string(t) + ".xbm")).string();
        std::ofstream(in, std::ios::binary) << xbmText(pictures[t], layouts[t % 5]);
        expected.push_back(work(module, in, (dir / "ref" / ("pic" + std::to_string(t) + ".xbm")).string(),
                                pictures[t]));
        ASSERT_EQ(expected[t].loadRc, RC_SUCCESS);
        ASSERT_EQ(expected[t].rows, pictures[t].rows);
    }

    const int rounds = iterations();
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            std::string in = (dir / ("in" + std::to_string(t) + ".xbm")).string();
            std::string out = (dir / "out" / ("pic" + std::to_string(t) + ".xbm")).string();
            for (int i = 0; i < rounds; i++)
                if (!same(work(module, in, out, pictures[t]), expected[t])) mismatches[t]++;
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;

    unloadModule(&module);
    fs::remove_all(dir);
}

// A folder of its own: the same test may run beside itself under valgrind.
fs::path freshFolder(const char *stem) {
    fs::path dir = fs::temp_directory_path() / (stem + std::to_string(std::random_device()()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file of 16-byte numbered records, "%015d\n" each.
void writeRecords(const std::string &name, int records) {
    std::ofstream out(name, std::ios::binary);
    char text[17];
    for (int n = 0; n < records; n++) {
        snprintf(text, sizeof text, "%015d\n", n);
        out << text;
    }
}

// Threads, each running moves(seen, faults) on one shared handle: the
// records each read, which together must be count records, none twice, and
// no thread may have a fault.
template <typename Moves>
void expectEachRecordOnce(Moves moves, int count) {
    std::vector<std::vector<int>> seen(THREADS);
    std::vector<int> faults(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) threads.emplace_back([&, t] { moves(seen[t], faults[t]); });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(faults[t], 0) << "thread " << t;
    std::vector<int> all;
    for (const auto &v : seen) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "a record read twice";
    EXPECT_EQ(all.size(), static_cast<size_t>(count));
}

TEST(Stress, ThreadsSharingOneHandleLoseNoPosition) {
    // 16-byte numbered records; every move goes ahead by a multiple of 16,
    // so every read takes one whole record, and none may be read twice.
    const int rounds = iterations() * 40;
    const i32 net = 32;  // per round: a record read, one skipped
    const int records = THREADS * rounds * net / 16 + 16;
    fs::path dir = freshFolder("xbm_stress_shared_");
    const std::string name = (dir / "records").string();
    writeRecords(name, records);
    i32 h = hostOpen(name.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
    ASSERT_GE(h, 0);
    expectEachRecordOnce(
        [&](std::vector<int> &seen, int &faults) {
            char record[16];
            for (int i = 0; i < rounds; i++) {
                if (hostRead(h, record, 16) != 16 || record[15] != '\n') faults++;
                else seen.push_back(atoi(record));
                if (hostSeek(h, 0, HOST_SEEK_CURRENT) % 16 != 0) faults++;
                if (hostSeek(h, 16, HOST_SEEK_CURRENT) < 0) faults++;
            }
        },
        THREADS * rounds);
    EXPECT_EQ(hostSeek(h, 0, HOST_SEEK_CURRENT), THREADS * rounds * net);
    hostClose(h);
    fs::remove_all(dir);
}

TEST(Stress, ThreadsReadingOneHandleToItsEndTakeEveryRecordOnce) {
    // 16-byte numbered records over several read-ahead blocks, the last one
    // short: threads on one handle read a record at a time until the end,
    // racing each other's refills and the end. Every record is taken once,
    // a read gives a whole record or nothing, and the end stays the end.
    const int records = 2 * 64 * 1024 / 16 + 100;
    fs::path dir = freshFolder("xbm_stress_end_");
    const std::string name = (dir / "records").string();
    writeRecords(name, records);
    for (int round = 0; round < iterations(); round++) {
        i32 h = hostOpen(name.c_str(), HOST_OPEN_BINARY, HOST_MODE_READ);
        ASSERT_GE(h, 0);
        expectEachRecordOnce(
            [&](std::vector<int> &seen, int &faults) {
                char record[16];
                for (;;) {
                    i32 got = hostRead(h, record, 16);
                    if (got == 0) break;
                    if (got != 16 || record[15] != '\n') faults++;
                    else seen.push_back(atoi(record));
                    if (got < 0) break;
                }
                for (int i = 0; i < 3; i++)
                    if (hostRead(h, record, 16) != 0) faults++;
            },
            records);
        EXPECT_EQ(hostSeek(h, 0, HOST_SEEK_CURRENT), records * 16);
        hostClose(h);
    }
    fs::remove_all(dir);
}

TEST(Stress, ReadersOnTheirOwnHandlesSeeEveryWriteThatReturned) {
    // Two writers, each with a counter of its own in one file; the other
    // threads read both counters through handles of their own. A read that
    // began after write n of a counter returned, and ended before write
    // n + 1 began, must give n.
    const int WRITERS = 2, READERS = THREADS - WRITERS;
    const u32 writes = static_cast<u32>(iterations()) * 8;
    fs::path dir = freshFolder("xbm_stress_fresh_");
    const std::string name = (dir / "counters").string();
    std::ofstream(name, std::ios::binary) << std::string(64, '\0');

    std::mutex lock;  // the thread library's own, so race checkers follow it
    std::condition_variable news, checked;
    u32 phase[WRITERS] = {};  // 2n once write n returned, odd while one is under way
    std::vector<std::vector<u32>> checkedUpTo(READERS, std::vector<u32>(WRITERS, 0));
    std::vector<int> stale(READERS, 0);
    bool done = false;

    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; w++) {
        threads.emplace_back([&, w] {
            i32 h = hostOpen(name.c_str(), 0x8002, 0);
            const i32 at = 8 + 16 * w;
            for (u32 n = 1; n <= writes && h >= 0; n++) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    phase[w] = 2 * n - 1;
                    news.notify_all();
                }
                bool wrote = hostSeek(h, at, HOST_SEEK_START) == at && hostWrite(h, &n, 4) == 4;
                std::unique_lock<std::mutex> g(lock);
                phase[w] = 2 * n;
                news.notify_all();
                if (!wrote) {
                    ADD_FAILURE() << "writer " << w << " failed at write " << n;
                    break;
                }
                checked.wait(g, [&] {
                    for (const auto &c : checkedUpTo)
                        if (c[w] < n) return false;
                    return true;
                });
            }
            if (h >= 0) hostClose(h);
        });
    }
    for (int k = 0; k < READERS; k++) {
        threads.emplace_back([&, k] {
            i32 h = hostOpen(name.c_str(), k % 2 ? 0x8002 : HOST_OPEN_BINARY, 0);
            auto readAt = [h](i32 at, u32 *v) {
                return hostSeek(h, at, HOST_SEEK_START) == at && hostRead(h, v, 4) == 4;
            };
            int next = 0;
            while (h >= 0) {
                // A writer with something new: a write under way, or one that
                // returned and is not yet checked.
                int w = -1;
                u32 before;
                {
                    std::unique_lock<std::mutex> g(lock);
                    news.wait(g, [&] {
                        for (int j = 0; j < WRITERS && !done; j++) {
                            int c = (next + j) % WRITERS;
                            if (phase[c] != 2 * checkedUpTo[k][c]) {
                                w = c;
                                return true;
                            }
                        }
                        return done;
                    });
                    if (w < 0) break;
                    before = phase[w];
                }
                next = w + 1;
                const i32 at = 8 + 16 * w;
                u32 v = 0xFFFFFFFFu;
                if (before & 1) {
                    // Race the write under way: read until its value shows (a
                    // stale block never shows it), then wait for it to return.
                    // The lock stays free meanwhile, so the writer is never
                    // held up where threads take turns (under valgrind).
                    for (int i = 0; i < 10000 && !(readAt(at, &v) && v == (before + 1) / 2); i++) {
                    }
                    std::unique_lock<std::mutex> g(lock);
                    news.wait(g, [&] { return phase[w] != before; });
                    before = phase[w];
                }
                bool read = readAt(at, &v);
                std::lock_guard<std::mutex> g(lock);
                if (phase[w] != before) continue;  // overlapped the next write
                if (!read || v != before / 2) stale[k]++;
                checkedUpTo[k][w] = before / 2;
                checked.notify_all();
            }
            if (h >= 0) hostClose(h);
        });
    }
    for (int w = 0; w < WRITERS; w++) threads[w].join();
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
        news.notify_all();
    }
    for (size_t t = WRITERS; t < threads.size(); t++) threads[t].join();
    for (int k = 0; k < READERS; k++) EXPECT_EQ(stale[k], 0) << "reader " << k;
    fs::remove_all(dir);
}

}  // namespace

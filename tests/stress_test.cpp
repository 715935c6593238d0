// Many threads at once through one loaded module and one kernel: info, load
// and save on different files give exactly what a single thread gets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace

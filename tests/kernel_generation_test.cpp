// The write generation over its whole range: the kernel stand-in built into
// the test with a hook that stands for any number of writes elsewhere.
#include <gtest/gtest.h>

#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kernel/pxcore32.h"

extern "C" void kernelSkipWriteGenerations(uint64_t n);

namespace fs = std::filesystem;

namespace {

std::string fourAt(i32 h, i32 at) {
    char four[4];
    if (hostSeek(h, at, 0) != at || hostRead(h, four, 4) != 4) return "(no read)";
    return std::string(four, 4);
}

// A block read before a write must stay stale however many writes follow
// elsewhere: a counter that came round would take it for current again.
TEST(KernelGeneration, AStaleBlockNeverMatchesAgainHoweverManyWritesFollow) {
    const fs::path dir =
        fs::temp_directory_path() / ("pxcore32-generation-" + std::to_string(std::random_device()()));
    ASSERT_TRUE(fs::create_directory(dir));
    const std::string name = (dir / "counted").string();
    const uint64_t SKIPPED[] = {0xFFFFFFFFull, 0x1FFFFFFFFull, (1ull << 40) - 1};
    for (uint64_t skipped : SKIPPED) {
        SCOPED_TRACE("writes skipped: " + std::to_string(skipped));
        std::ofstream(name, std::ios::binary | std::ios::trunc) << "........old!....";
        i32 w = hostOpen(name.c_str(), 0x8002, 0);
        i32 r = hostOpen(name.c_str(), 0x8000, 0);
        ASSERT_GE(w, 0);
        ASSERT_GE(r, 0);
        // Offset 8, not 0: a seek to the start reads afresh anyway.
        ASSERT_EQ(fourAt(r, 8), "old!");
        ASSERT_EQ(hostSeek(w, 8, 0), 8);
        ASSERT_EQ(hostWrite(w, "NEW!", 4), 4);
        kernelSkipWriteGenerations(skipped);
        EXPECT_EQ(fourAt(r, 8), "NEW!");
        EXPECT_EQ(hostClose(r), 0);
        EXPECT_EQ(hostClose(w), 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

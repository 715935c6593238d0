// The DXF screen and the info query; kernel faults are swept in sweep_test.cpp.
#include <vector>

#include "filter/filter.h"
#include "tests/test_hosts.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using InfoQuery = KernelTest;

using testhost::InfoHost;

// The body holds a single 0x00 whatever the size given, so a query that succeeds on this text for
// a huge image has worked from the header alone.
std::string xbmText(i32 width, i32 height) {
    return "#define p_width " + std::to_string(width) + "\n#define p_height " + std::to_string(height) +
           "\nstatic char p_bits[] = {\n0x00 };\n";
}

struct ScreenCase {
    const char *label;
    std::string text;
    // Decides the expected position as well as the result: a foreign file is left at 0, other text
    // where the screen's read ended.
    bool foreign;
};

TEST_F(InfoQuery, ScreensOutDxfOpenings) {
    const std::string xbm = xbmText(8, 8);
    // The edge cases count bytes: "0", 1016 blanks and "SECTION" make 1 + 1016 + 7 = 1024 and
    // still match. One more blank pushes the N out, and the token cut to SECTIO no longer does.
    const std::vector<ScreenCase> cases = {
        {"0 and SECTION on two lines", "0\nSECTION\n  2\nHEADER\n" + xbm, true},
        {"999", "999\ncomment\n" + xbm, true},
        {"lower case, blanks in front", " \t\r\n  0 section\n" + xbm, true},
        {"mixed case", "0\r\nSeCtIoN\r\n" + xbm, true},
        {"0 then another token", "0\nSECTIONS\n" + xbm, false},
        {"00", "00\nSECTION\n" + xbm, false},
        {"999x", "999x\n" + xbm, false},
        {"0.0", "0.0\nSECTION\n" + xbm, false},
        {"0 alone", "0", false},
        {"second token past the first 1024 bytes", "0" + std::string(1100, ' ') + "SECTION\n" + xbm, false},
        {"second token just inside", "0" + std::string(1016, ' ') + "SECTION", true},
        {"second token cut by the edge", "0" + std::string(1017, ' ') + "SECTION", false},
        {"a zero byte ends the screened text", std::string("0\0SECTION\n", 10), false},
        {"empty", "", false},
        {"XBM", xbm, false},
    };
    for (const ScreenCase &c : cases) {
        fkReset();
        i32 file = openText(c.text);
        // Starting past the opening shows that the screen goes to offset 0 itself; reading from 5
        // would miss the leading 0 or 999.
        fkSetPosition(file, 5);
        InfoHost r(file);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(xbmIsForeign(r.request), c.foreign ? 1 : RC_NOT_XBM);
        // The count is of bytes read, not of text screened: the 10-byte case with a zero byte at
        // index 1 still ends at 10.
        i32 after = c.foreign ? 0 : static_cast<i32>(std::min<size_t>(c.text.size(), XBM_SCREEN_SIZE));
        EXPECT_EQ(fkPosition(file), after);
        EXPECT_EQ(fkLiveBlocks(), 0);
        if (c.foreign) {
            // Moved off the start again, so that the 0 expected below comes from the query and not
            // from the direct call above.
            fkSetPosition(file, 5);
            EXPECT_EQ(r.query(), RC_NOT_XBM);
            EXPECT_TRUE(r.untouched());
            EXPECT_EQ(fkPosition(file), 0);
        }
    }
}

TEST_F(InfoQuery, ScreenWithoutItsBufferLeavesTheFileAlone) {
    i32 file = openText(xbmText(16, 16));
    fkSetPosition(file, 9);
    InfoHost r(file);
    fkFailNth(FK_ALLOC, 1);
    // Drops the calls made during setup, so the single entry expected below is the failed
    // allocation and no seek or read went before or after it.
    fkClearTrace();
    EXPECT_EQ(xbmIsForeign(r.request), RC_ALLOC_FAILED);
    ASSERT_EQ(fkTrace().size(), 1u) << fkTraceText();
    EXPECT_EQ(fkPosition(file), 9);

    // The query goes on as for text that is not foreign.
    fkFailNth(FK_ALLOC, 1);
    EXPECT_EQ(r.query(), RC_SUCCESS);
    EXPECT_EQ(r.field(FILEINFO_WIDTH), 16);
    // With no screen to move the file, the query's own header reading has to put the position back
    // where it found it.
    EXPECT_EQ(fkPosition(file), 9);
}

struct SizeCase {
    i32 width, height;
    // Each row is padded to 4 bytes: 33 pixels need 8 bytes, so 33 x 2 gives 16. The last case, 4
    // * 536870911 = 2147483644, is the largest such size an i32 can hold.
    i32 memorySize;
};

TEST_F(InfoQuery, ReportsSizeAndMemory) {
    const SizeCase cases[] = {
        {16, 16, 64}, {33, 2, 16}, {1, 5, 20}, {32, 1, 4}, {31, 3, 12}, {64, 2, 16},
        {2147483647, 1, 268435456}, {32, 536870911, 2147483644},
    };
    for (const SizeCase &c : cases) {
        fkReset();
        i32 file = openText(xbmText(c.width, c.height));
        InfoHost r(file);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_EQ(r.query(), RC_SUCCESS);
        EXPECT_EQ(r.field(FILEINFO_FORMAT_ID), XBM_FORMAT_ID);
        EXPECT_EQ(r.field(FILEINFO_WIDTH), c.width);
        EXPECT_EQ(r.field(FILEINFO_HEIGHT), c.height);
        EXPECT_EQ(r.field(FILEINFO_BITS_PER_PIXEL), 1);
        EXPECT_EQ(r.field(FILEINFO_MEMORY_SIZE), c.memorySize);
        EXPECT_EQ(r.field(FILEINFO_FIELD_60), 0);
        EXPECT_EQ(r.field(FILEINFO_FIELD_64), 0);
        // Every other byte is the host's.
        for (u32 off = 0; off < sizeof r.fileInfo; off += 4) {
            // These offsets are the seven 4-byte fields checked above; a field newly written by
            // the query must be added here too.
            bool written = off == 0 || off == 20 || off == 24 || off == 28 || off == 36 || off == 60 || off == 64;
            if (!written) EXPECT_TRUE(r.untouched(off, 4)) << "offset " << off;
        }
        // These texts are shorter than the screen's buffer, so its read ends at the end of the
        // file.
        EXPECT_EQ(fkPosition(file), static_cast<i32>(xbmText(c.width, c.height).size()));
    }
}

TEST_F(InfoQuery, LeavesALongFileWhereTheScreenLeftIt) {
    std::string text = xbmText(8, 300);
    // Adds 300 lines of 8 bytes, 2400 in all, which takes the file well past the screened part.
    for (int i = 0; i < 300; i++) text += " 0x00 ,\n";
    i32 file = openText(text);
    InfoHost r(file);
    ASSERT_EQ(r.query(), RC_SUCCESS);
    EXPECT_EQ(fkPosition(file), XBM_SCREEN_SIZE);
}

struct RefusalCase {
    const char *label;
    std::string text;
    i32 rc;
};

TEST_F(InfoQuery, RefusesUnusableHeadersAndWritesNothing) {
    // A height of 536870912 at 4 bytes a row gives 2^31, one past the i32 range, and 1073741824
    // gives 2^32, which is 0 in 32 bits. Headers that are found but unusable give RC_NOT_XBM,
    // while content with no header at all gives RC_BAD_DATA.
    const std::vector<RefusalCase> cases = {
        {"negative width", xbmText(-8, 4), RC_NOT_XBM},
        {"negative height", xbmText(8, -1), RC_NOT_XBM},
        {"memory size past 31 bits", xbmText(32, 536870912), RC_NOT_XBM},
        {"memory size that would wrap to 0", xbmText(32, 1073741824), RC_NOT_XBM},
        {"wide and tall", xbmText(2147483647, 2147483647), RC_NOT_XBM},
        {"zero width", xbmText(0, 4), RC_NOT_XBM},
        {"empty file", "", RC_BAD_DATA},
        {"bytes that are not text", std::string("\x89PNG\r\n\x1a\n\0\0", 10), RC_BAD_DATA},
        {"text without a header", "hello\n", RC_BAD_DATA},
        {"no item type", "#define a_width 8\n#define a_height 8\nint a_bits[] = {", RC_NOT_XBM},
    };
    for (const RefusalCase &c : cases) {
        fkReset();
        i32 file = openText(c.text);
        InfoHost r(file);
        SCOPED_TRACE(c.label);
        EXPECT_EQ(r.query(), c.rc);
        EXPECT_TRUE(r.untouched());
    }
}

TEST_F(InfoQuery, RefusesMissingRecordsBeforeTouchingTheFile) {
    i32 file = openText(xbmText(8, 8));
    fkClearTrace();
    EXPECT_EQ(fltInfo(nullptr), RC_BAD_BUFFER);
    InfoHost r(file);
    // Clears the request's 4-byte reference to the file info record, leaving the rest of the
    // request valid.
    memset(r.request + INFO_REQ_FILE_INFO, 0, 4);
    EXPECT_EQ(r.query(), RC_BAD_BUFFER);
    // Covers both refusals: neither the null request nor the null record led to a kernel call.
    EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
}

}  // namespace

// The image load over the test kernel: the callback's arguments and flags,
// what the descriptor holds and every failure; kernel faults are swept in
// sweep_test.cpp.
#include <string.h>

#include <thread>
#include <vector>

#include "filter/filter.h"
#include "hostlib/sandbox.h"
#include "hostlib/xbm_text.h"
#include "tests/test_hosts.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testhost::LoadHost;
using testhost::RowSeen;

class Load : public KernelTest {
protected:
    LoadHost host;

    i32 load(const char *name, i32 width, i32 height) { return host.load(name, width, height); }
    i32 field(u32 offset) const { return host.field(offset); }
    bool prepared() const { return host.prepared(); }
    bool untouched() const { return host.untouched(); }
    std::vector<u32> flagsSeen() const { return host.flags(); }
};

const char PIC_16x3[] =
    "#define pic_width 16\n#define pic_height 3\nstatic char pic_bits[] = {\n"
    " 0x01, 0x80, 0x02, 0x40, 0x0f, 0xf0 };\n";

TEST_F(Load, StreamsEveryRowWithItsArgumentsAndFlags) {
    fkSetFile("pic.xbm", PIC_16x3);
    ASSERT_EQ(load("pic.xbm", 16, 3), RC_SUCCESS);
    ASSERT_EQ(host.seen.size(), 3u);
    const Bytes want[3] = {{0x80, 0x01}, {0x40, 0x02}, {0xF0, 0x0F}};
    for (i32 i = 0; i < 3; i++) {
        const RowSeen &r = host.seen[i];
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.row, want[i]);
        EXPECT_EQ(r.userData, testhost::addr(&host));
        EXPECT_EQ(r.passThrough, testhost::LOAD_PASS_THROUGH);
        EXPECT_EQ(r.one, 1);
        EXPECT_EQ(r.bitmap, host.descriptor);
    }
    EXPECT_EQ(flagsSeen(), (std::vector<u32>{7, 3, 11}));
    EXPECT_TRUE(prepared());
    EXPECT_EQ(fkPaletteEntries(1), (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));

    // The file was opened binary and read only, and one row buffer taken.
    ASSERT_FALSE(fkTrace().empty());
    EXPECT_EQ(fkTrace()[0].service, FK_OPEN);
    EXPECT_EQ(fkTrace()[0].a0, HOST_OPEN_BINARY);
    EXPECT_EQ(fkTrace()[0].a1, HOST_MODE_READ);
    EXPECT_EQ(fkCallCount(FK_ALLOC), 2) << "the header's prefix and one row buffer";
}

// The load's own row buffer is tested once, where the first row would test
// it: a block the host hands out unwritable is refused before any row is
// read, and later rows make no test of their own (so the trace of every row
// is the decoder's kernel calls alone).
TEST_F(Load, TestsItsOwnRowBufferOnceBeforeTheFirstRow) {
    fkSetFile("pic.xbm", PIC_16x3);
    fkReadOnlyAllocNth(2);  // the header's prefix, then the row buffer
    fkClearTrace();
    EXPECT_EQ(load("pic.xbm", 16, 3), RC_BAD_BUFFER) << fkTraceText();
    EXPECT_TRUE(host.seen.empty());
    EXPECT_TRUE(prepared());
    expectNothingLeft();
    // After the seek to the array nothing is read: the row buffer goes back
    // and the file is closed.
    const std::vector<FkCall> &t = fkTrace();
    ASSERT_GE(t.size(), 4u) << fkTraceText();
    const FkCall &alloc = t[t.size() - 4];
    EXPECT_EQ(alloc.service, FK_ALLOC);
    EXPECT_EQ(alloc.a0, 2);
    EXPECT_EQ(t[t.size() - 3].service, FK_SEEK);
    EXPECT_EQ(t[t.size() - 3].a2, HOST_SEEK_START);
    EXPECT_EQ(t[t.size() - 2].service, FK_FREE);
    EXPECT_EQ(t[t.size() - 2].a0, alloc.result);
    EXPECT_EQ(t[t.size() - 1].service, FK_CLOSE);

    // A writable block: every row's calls are the decoder's own, per line a
    // position query, a read of 255 and a seek, per row a step back after
    // a comma; three rows from one line.
    fkReset();
    fkSetFile("pic.xbm", PIC_16x3);
    fkClearTrace();
    ASSERT_EQ(load("pic.xbm", 16, 3), RC_SUCCESS);
    std::vector<FkCall> rows;
    bool inRows = false;
    for (const FkCall &c : fkTrace()) {
        if (c.service == FK_ALLOC && c.a0 == 2) inRows = true;
        else if (inRows && c.service != FK_FREE && c.service != FK_CLOSE) rows.push_back(c);
    }
    std::string seen;
    for (const FkCall &c : rows)
        seen += (c.service == FK_SEEK ? "seek " + std::to_string(c.a1) + "," + std::to_string(c.a2)
                                      : c.service == FK_READ ? "read " + std::to_string(c.a2)
                                                             : "other") +
                "; ";
    EXPECT_EQ(seen,
              "seek 68,0; "                                             // to the array
              "seek 0,1; read 255; seek 108,0; seek -27,1; "            // row 0, back
              "seek 0,1; read 255; seek 108,0; seek -15,1; "            // row 1, back
              "seek 0,1; read 255; seek 108,0; ");                      // row 2
}

#if defined(__linux__)
// A sandbox that refuses the cross-memory call must not turn the row
// buffer, which comes from the heap, into RC_BAD_BUFFER.
TEST_F(Load, SucceedsWhereTheSystemRefusesTheCrossMemoryCall) {
    fkSetFile("pic.xbm", PIC_16x3);
    bool sandboxed = false;
    i32 rc = 0;
    std::thread([&] {
        if ((sandboxed = refuseCrossMemoryCalls(EPERM))) rc = load("pic.xbm", 16, 3);
    }).join();
    if (!sandboxed) GTEST_SKIP() << "the system allows no seccomp filter here";
    ASSERT_EQ(rc, RC_SUCCESS);
    ASSERT_EQ(host.seen.size(), 3u);
    EXPECT_EQ(host.seen[2].row, (Bytes{0xF0, 0x0F}));
}
#endif

TEST_F(Load, DescriptorSizesDecideRowsAndFlags) {
    fkSetFile("pic.xbm", PIC_16x3);
    fkSetFile("one.xbm", "#define one_width 8\n#define one_height 1\nstatic char one_bits[] = {0x01};");
    struct SizeCase {
        const char *label;
        const char *file;
        i32 width, height;
        i32 rc;
        std::vector<u32> flags;
    };
    const SizeCase cases[] = {
        {"one row gets every flag", "one.xbm", 8, 1, RC_SUCCESS, {15}},
        {"height 0", "pic.xbm", 16, 0, RC_SUCCESS, {}},
        {"negative height", "pic.xbm", 16, -5, RC_SUCCESS, {}},
        {"fewer rows than the file", "pic.xbm", 16, 2, RC_SUCCESS, {7, 11}},
        {"more rows than the file", "pic.xbm", 16, 4, RC_BAD_DATA, {7, 3, 3}},
        {"same bytes per row", "pic.xbm", 9, 3, RC_SUCCESS, {7, 3, 11}},
        {"more bytes per row", "pic.xbm", 17, 3, RC_BAD_BUFFER, {}},
        {"fewer bytes per row", "pic.xbm", 8, 3, RC_BAD_BUFFER, {}},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.label);
        fkReset();
        fkSetFile("pic.xbm", PIC_16x3);
        fkSetFile("one.xbm", "#define one_width 8\n#define one_height 1\nstatic char one_bits[] = {0x01};");
        EXPECT_EQ(load(c.file, c.width, c.height), c.rc);
        EXPECT_EQ(flagsSeen(), c.flags);
        EXPECT_TRUE(prepared());
        expectNothingLeft();
    }
}

TEST_F(Load, TheCallbackEndsTheLoadAndMayReorientTheBitmap) {
    Picture p = randomPicture(8, 6, 1);
    fkSetFile("six.xbm", xbmText(p, LAYOUT_TWELVE, "six"));
    host.row.failAt = 3;
    host.row.result = 0;
    EXPECT_EQ(load("six.xbm", 8, 6), 0);
    EXPECT_EQ(host.seen.size(), 3u) << "rows after the refusal are not decoded";
    host.row = {};
    host.row.failAt = 3;
    host.row.result = -77;
    EXPECT_EQ(load("six.xbm", 8, 6), -77);

    // Rows and columns exchanged from within the callback: the width is the row count.
    host.row = {};
    host.setOrientation = 8;
    recSetI32(host.descriptor, BMP_ORIENTATION, 0);
    fkSetFile("narrow.xbm", xbmText(randomPicture(2, 3, 2), LAYOUT_TWELVE, "narrow"));
    EXPECT_EQ(load("narrow.xbm", 2, 3), RC_SUCCESS);
    EXPECT_EQ(flagsSeen(), (std::vector<u32>{7, 11, 3}));
}

TEST_F(Load, FailuresReleaseEverythingAndLeaveTheDescriptorAsTheContractSays) {
    fkSetFile("pic.xbm", PIC_16x3);
    fkSetFile("text.txt", "hello\nworld\n");
    fkSetFile("wide.xbm", "#define w_width -16\n#define w_height 3\nstatic char w_bits[] = {\n0x01,");
    fkSetFile("tall.xbm", "#define t_width 16\n#define t_height -3\nstatic char t_bits[] = {\n0x01,");
    fkSetFile("zero.xbm", "#define z_width 0\n#define z_height 3\nstatic char z_bits[] = {\n0x01,");

    // Before any kernel call.
    fkClearTrace();
    memset(host.request, 0, 4);
    EXPECT_EQ(fltLoad(host.request), RC_NO_FILE_NAME);
    EXPECT_TRUE(fkTrace().empty());

    struct FailCase {
        const char *label;
        const char *file;
        i32 width;
        i32 rc;
        bool prepared;
    };
    const FailCase cases[] = {
        {"missing file", "none.xbm", 16, RC_OPEN_FAILED, false},
        {"no header", "text.txt", 16, RC_BAD_DATA, false},
        {"zero width", "zero.xbm", 16, RC_NOT_XBM, false},
        {"negative header width", "wide.xbm", 16, RC_NOT_XBM, false},
        {"negative header height", "tall.xbm", 16, RC_NOT_XBM, false},
        {"negative descriptor width", "pic.xbm", -16, RC_BAD_BUFFER, true},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.label);
        fkReset();
        fkSetFile("pic.xbm", PIC_16x3);
        fkSetFile("text.txt", "hello\nworld\n");
        fkSetFile("wide.xbm", "#define w_width -16\n#define w_height 3\nstatic char w_bits[] = {\n0x01,");
        fkSetFile("tall.xbm", "#define t_width 16\n#define t_height -3\nstatic char t_bits[] = {\n0x01,");
        fkSetFile("zero.xbm", "#define z_width 0\n#define z_height 3\nstatic char z_bits[] = {\n0x01,");
        memset(host.descriptor, 0xEE, sizeof host.descriptor);
        EXPECT_EQ(load(c.file, c.width, 3), c.rc);
        EXPECT_TRUE(host.seen.empty());
        EXPECT_EQ(prepared(), c.prepared);
        if (!c.prepared) EXPECT_TRUE(untouched());
        expectNothingLeft();
    }
    // A negative width is refused before a row buffer is asked for.
    EXPECT_EQ(fkCallCount(FK_ALLOC), 1) << "only the header's prefix";
}

TEST_F(Load, LayoutsOfOtherWritersArriveBitForBit) {
    const XbmLayout layouts[] = {LAYOUT_ROW_PER_LINE, LAYOUT_TWELVE, LAYOUT_NO_BLANKS, LAYOUT_CRLF,
                                 LAYOUT_X10};
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 8}, {9, 2}, {16, 16}, {17, 5}, {100, 9}, {1200, 3}};
    for (XbmLayout layout : layouts) {
        for (const auto &size : sizes) {
            SCOPED_TRACE(std::string(layoutName(layout)) + " " + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]));
            fkReset();
            Picture p = randomPicture(size[0], size[1], static_cast<uint32_t>(size[0] * 31 + size[1]));
            fkSetFile("pic.xbm", xbmText(p, layout));
            ASSERT_EQ(load("pic.xbm", p.width, p.height), RC_SUCCESS);
            EXPECT_EQ(host.rows(), p.rows);
        }
    }
}

}  // namespace

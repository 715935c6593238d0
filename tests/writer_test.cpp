// The header writer and the row writer.
#include <stdio.h>

#include <vector>

#include "hostlib/xbm_text.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

// Each test writes into one file the module could have created.
class Writer : public KernelTest {
protected:
    i32 file = -1;
    void SetUp() override {
        KernelTest::SetUp();
        file = openForWriting("out.xbm");
    }
    void TearDown() override {
        // Closes whichever handle was opened last: the tests that loop over cases store each new
        // one in file.
        hostClose(file);
        KernelTest::TearDown();
    }
    static i32 openForWriting(const std::string &name) {
        i32 f = hostOpen(name.c_str(), 0x8302, HOST_MODE_WRITE);
        // Takes the open out of the trace, so that the call lists the tests compare start with the
        // writer's own first call, such as "alloc".
        fkClearTrace();
        return f;
    }
    static std::string content() { return fkFileContent("out.xbm"); }
};

// The header only borrows name, so the string must outlive it. Fields without a parameter, such as
// isChar and dataOffset, start as zero.
XbmHeader makeHeader(const char *name, i32 width, i32 height, u32 invert = 0) {
    XbmHeader h;
    memset(&h, 0, sizeof h);
    h.name = const_cast<char *>(name);
    h.width = width;
    h.height = height;
    h.invert = invert;
    return h;
}

// Byte counts of the writes in the trace.
std::vector<i32> writeSizes() {
    std::vector<i32> sizes;
    for (const FkCall &c : fkTrace())
        if (c.service == FK_WRITE) sizes.push_back(c.a2);
    return sizes;
}

// The service number indexes names, so their order must match the values of FkService. An empty
// trace gives an empty string.
std::string services() {
    static const char *names[] = {"open", "close", "read", "seek", "write", "alloc", "free", "palette"};
    std::string out;
    for (const FkCall &c : fkTrace()) out += std::string(out.empty() ? "" : " ") + names[c.service];
    return out;
}

// Every call obtained exactly one output block and gave it back.
void expectOneBlockPerCall(int calls) {
    int allocs = 0, frees = 0;
    for (const FkCall &c : fkTrace()) {
        if (c.service == FK_ALLOC) {
            allocs++;
            EXPECT_EQ(c.a0, XBM_OUT_BLOCK_SIZE);
        }
        if (c.service == FK_FREE) frees++;
    }
    EXPECT_EQ(allocs, calls);
    EXPECT_EQ(frees, calls);
}

// A row's text as one unlimited block would hold it.
std::string rowText(const std::vector<uint8_t> &bytes, size_t items, bool invert, bool last) {
    // Built without regard to blocks: a line feed, then 7 characters an item. The closing replaces
    // the last character, so 2 items take 1 + 14 = 15 bytes, or 15 - 1 + 4 = 18 as the last row.
    // With no items it is the line feed that goes.
    std::string s = "\n";
    char item[16];
    for (size_t j = 0; j < items; j++) {
        snprintf(item, sizeof item, " 0x%02x ,", static_cast<unsigned>(reverseBits(bytes[j]) ^ (invert ? 0xFF : 0x00)));
        s += item;
    }
    if (last) {
        s.pop_back();
        s += "}; \n";
    }
    return s;
}

// Follows one 10 by 2 picture through header and rows. Bit 7 is the leftmost pixel in the row but
// bit 0 in the text, so 0x80 becomes 0x01 and 0xC0 becomes 0x03; inverted, 0xC0 gives 0xfc, with
// the six bits beyond the width set as well.
TEST_F(Writer, WritesTheWorkedExample) {
    struct Case {
        u32 invert;
        const char *line4, *line5;
    };
    const Case cases[] = {
        {0, " 0x01 , 0x02 ,", " 0xff , 0x03 }; "},
        {1, " 0xfe , 0xfd ,", " 0x00 , 0xfc }; "},
    };
    for (const Case &c : cases) {
        fkReset();
        file = openForWriting("out.xbm");
        SCOPED_TRACE("invert " + std::to_string(c.invert));
        XbmHeader h = makeHeader("pic_xbm", 10, 2, c.invert);
        const uint8_t row0[] = {0x80, 0x40}, row1[] = {0xFF, 0xC0};
        ASSERT_EQ(xbmWriteHeader(file, &h), RC_SUCCESS);
        ASSERT_EQ(xbmWriteRow(file, &h, row0, 2, 0), RC_SUCCESS);
        ASSERT_EQ(xbmWriteRow(file, &h, row1, 2, 1), RC_SUCCESS);
        // The line feed after the opening brace belongs to the first row's write, not to the
        // header's: the header is 92 bytes and the rows 15 and 18, 125 in all.
        const std::string want = std::string("#define pic_xbm_width 10 \n") + "#define pic_xbm_height 2 \n" +
                                 "static unsigned char pic_xbm_bits[] = { \n" + c.line4 + "\n" + c.line5 + "\n";
        EXPECT_EQ(want.size(), 125u);
        EXPECT_EQ(shown(content()), shown(want));
        EXPECT_EQ(writeSizes(), (std::vector<i32>{92, 15, 18})) << fkTraceText();
        // Only the header seeks. The rows go to wherever the file stands, so they have to follow
        // the header in order.
        EXPECT_EQ(services(), "alloc seek write free alloc write free alloc write free");
        EXPECT_EQ(fkPosition(file), 125);
    }
}

struct HeaderCase {
    const char *label;
    std::string name;
    i32 width, height;
    std::string want;
};

TEST_F(Writer, HeaderLines) {
    const std::string n221(221, 'n');
    const std::vector<HeaderCase> cases = {
        {"empty identifier", "", 10, 2, "#define _width 10 \n#define _height 2 \nstatic unsigned char _bits[] = { "},
        {"negative and zero sizes", "a", -1, 0, "#define a_width -1 \n#define a_height 0 \nstatic unsigned char a_bits[] = { "},
        {"the longest identifier and numbers",
         n221,
         INT32_MIN,
         INT32_MAX,
         "#define " + n221 + "_width -2147483648 \n#define " + n221 + "_height 2147483647 \nstatic unsigned char " + n221 +
             "_bits[] = { "},
    };
    for (const HeaderCase &c : cases) {
        fkReset();
        file = openForWriting("out.xbm");
        SCOPED_TRACE(c.label);
        XbmHeader h = makeHeader(c.name.c_str(), c.width, c.height);
        ASSERT_EQ(xbmWriteHeader(file, &h), RC_SUCCESS);
        EXPECT_EQ(content(), c.want);
        EXPECT_EQ(writeSizes(), std::vector<i32>{static_cast<i32>(c.want.size())});
        expectOneBlockPerCall(1);
    }
    // The longest header: 68 fixed characters, the name three times, 11 characters for INT32_MIN
    // and 10 for INT32_MAX, 752 bytes in all and still one write.
    EXPECT_EQ(cases[2].want.size(), 68u + 3 * 221 + 11 + 10);
}

TEST_F(Writer, HeaderReadsOnlyNameWidthAndHeight) {
    XbmHeader h = makeHeader("pic_xbm", 10, 2, 1);
    // None of these, nor invert, may change the text: the declaration stays unsigned char.
    h.isChar = 0;
    h.dataOffset = 77;
    ASSERT_EQ(xbmWriteHeader(file, &h), RC_SUCCESS);
    EXPECT_EQ(content().substr(52), "static unsigned char pic_xbm_bits[] = { ");
}

TEST_F(Writer, HeaderOverwritesFromTheStart) {
    fkSetFile("old.xbm", std::string(200, 'Z'));
    i32 old = hostOpen("old.xbm", HOST_OPEN_READ_WRITE, HOST_MODE_WRITE);
    // Starting at 150 proves the seek: without it the header would land in the middle of the old
    // text. Nothing is truncated, so 200 - 92 = 108 old bytes stay behind the header.
    fkSetPosition(old, 150);
    XbmHeader h = makeHeader("pic_xbm", 10, 2);
    ASSERT_EQ(xbmWriteHeader(old, &h), RC_SUCCESS);
    EXPECT_EQ(fkFileContent("old.xbm"), "#define pic_xbm_width 10 \n#define pic_xbm_height 2 \n"
                                        "static unsigned char pic_xbm_bits[] = { " + std::string(108, 'Z'));
    EXPECT_EQ(fkPosition(old), 92);
    hostClose(old);
}

TEST_F(Writer, HeaderRefusesAnOverlongIdentifierBeforeAnyCall) {
    const std::string n222(222, 'n');
    XbmHeader h = makeHeader(n222.c_str(), 8, 8);
    EXPECT_EQ(xbmWriteHeader(file, &h), RC_BAD_BUFFER);
    h.name = nullptr;
    EXPECT_EQ(xbmWriteHeader(file, &h), RC_BAD_BUFFER);
    // The name is checked before the block is asked for, unlike in xbmWriteRow, which allocates
    // first and then refuses.
    EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
    EXPECT_EQ(content(), "");
}

TEST_F(Writer, HeaderFailures) {
    struct Case {
        const char *label;
        FkService service;
        i32 rc;
        const char *calls;
        const char *content;
    };
    const Case cases[] = {
        {"no block", FK_ALLOC, RC_TEXT_ALLOC_FAILED, "alloc", ""},
        {"the seek fails", FK_SEEK, RC_SEEK_FAILED, "alloc seek free", ""},
        {"a short write", FK_WRITE, RC_WRITE_FAILED, "alloc seek write free", "#define pic"},
    };
    for (const Case &c : cases) {
        fkReset();
        file = openForWriting("out.xbm");
        SCOPED_TRACE(c.label);
        // Only the write case uses this count: the failing write stores 11 bytes, "#define pic",
        // and they stay in the file after the error.
        fkSetShortWriteCount(11);
        fkFailNth(c.service, 1);
        XbmHeader h = makeHeader("pic_xbm", 10, 2);
        EXPECT_EQ(xbmWriteHeader(file, &h), c.rc);
        // Once the block is obtained, each failure path must give it back; a refused allocation
        // leaves nothing to free.
        EXPECT_EQ(services(), c.calls);
        EXPECT_EQ(content(), c.content);
        EXPECT_EQ(fkLiveBlocks(), 0);
    }
}

struct RowCase {
    const char *label;
    i32 width;
    std::vector<uint8_t> bytes;
    u32 invert, isLast;
    std::string want;
};

// Items are whole bytes: width 1 still writes all 8 bits, so 0x01 reverses to 0x80 and inverts to
// 0x7f.
TEST_F(Writer, RowItems) {
    const std::vector<RowCase> cases = {
        {"bits beyond the width are written", 10, {0x80, 0x7F}, 0, 0, "\n 0x01 , 0xfe ,"},
        {"bytes beyond the items are not read", 10, {0x80, 0x40, 0xAA}, 0, 0, "\n 0x01 , 0x02 ,"},
        {"width 1", 1, {0x80}, 0, 0, "\n 0x01 ,"},
        {"width 1, last", 1, {0x80}, 0, 1, "\n 0x01 }; \n"},
        {"width 1, inverted", 1, {0x01}, 1, 0, "\n 0x7f ,"},
        {"width 0", 0, {}, 0, 0, "\n"},
        {"width 0, last: the closing replaces the line feed", 0, {}, 1, 1, "}; \n"},
        {"width 16, last, inverted", 16, {0x0F, 0xF0}, 1, 1, "\n 0x0f , 0xf0 }; \n"},
    };
    for (const RowCase &c : cases) {
        fkReset();
        file = openForWriting("out.xbm");
        SCOPED_TRACE(c.label);
        XbmHeader h = makeHeader("p", c.width, 1, c.invert);
        // With no items a null row is accepted; RowRefusesWhatDoesNotMatchTheWidth has the null
        // row that is refused, at width 8.
        const uint8_t *data = c.bytes.empty() ? nullptr : c.bytes.data();
        ASSERT_EQ(xbmWriteRow(file, &h, data, static_cast<u32>(c.bytes.size()), c.isLast), RC_SUCCESS);
        EXPECT_EQ(shown(content()), shown(c.want));
        EXPECT_EQ(writeSizes(), std::vector<i32>{static_cast<i32>(c.want.size())});
        expectOneBlockPerCall(1);
    }
}

TEST_F(Writer, EveryByteValue) {
    std::vector<uint8_t> bytes(256);
    for (int v = 0; v < 256; v++) bytes[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    // The 7 shows that a nonzero invert flips all eight bits, instead of being used as a mask
    // itself.
    for (u32 invert : {0u, 7u}) {
        fkReset();
        file = openForWriting("out.xbm");
        XbmHeader h = makeHeader("p", 2048, 1, invert);
        ASSERT_EQ(xbmWriteRow(file, &h, bytes.data(), 256, 1), RC_SUCCESS);
        EXPECT_EQ(content(), rowText(bytes, 256, invert != 0, true)) << "invert " << invert;
    }
}

// Items are not split between writes. The first write holds at most 1 + 146 * 7 = 1023 bytes and a
// later one 146 * 7 = 1022. When the closing no longer fits, the comma is still dropped and the
// closing goes out alone: 146 bytes as the last row give 1022 and 4, while 147 give 1023 and 7 - 1
// + 4 = 10.
TEST_F(Writer, CutsLongRowsIntoBlocks) {
    struct Case {
        i32 widthFrom, widthTo;
        u32 isLast;
        std::vector<i32> writes;
    };
    const Case cases[] = {
        {1153, 1160, 1, {1019}},  // 145 bytes: the closing still fits
        {1161, 1168, 0, {1023}},
        {1161, 1168, 1, {1022, 4}},
        {1169, 1176, 0, {1023, 7}},
        {1169, 1176, 1, {1023, 10}},
        {2329, 2336, 0, {1023, 1022}},  // 292 bytes
        {2329, 2336, 1, {1023, 1021, 4}},
        {2400, 2400, 1, {1023, 1022, 59}},  // 300 bytes
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        // Except for the single 2400, a range covers the eight widths that round up to one byte
        // count, such as 1153 to 1160 for 145.
        for (i32 width = c.widthFrom; width <= c.widthTo; width++) {
            fkReset();
            file = openForWriting("out.xbm");
            SCOPED_TRACE("width " + std::to_string(width) + (c.isLast ? ", last" : ""));
            size_t n = static_cast<size_t>((width + 7) / 8);
            std::vector<uint8_t> bytes(n);
            for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
            XbmHeader h = makeHeader("p", width, 1);
            ASSERT_EQ(xbmWriteRow(file, &h, bytes.data(), static_cast<u32>(n), c.isLast), RC_SUCCESS);
            EXPECT_EQ(writeSizes(), c.writes);
            EXPECT_EQ(content(), rowText(bytes, n, false, c.isLast != 0));
            expectOneBlockPerCall(1);
        }
    }
}

TEST_F(Writer, RowRefusesWhatDoesNotMatchTheWidth) {
    struct Case {
        const char *label;
        i32 width;
        u32 rowLength;
        bool nullRow;
    };
    // With signed division (width + 7) / 8 gives 0 for -1 and for -8, so a check of the length
    // alone would pass them as empty rows; the 4 bytes offered make the width the only thing
    // wrong.
    const Case cases[] = {
        {"rowLength 1 for width 10", 10, 1, false},
        {"rowLength 0 for width 1", 1, 0, false},
        {"width -1", -1, 4, false},
        {"width -8", -8, 4, false},
        {"width INT32_MIN", INT32_MIN, 4, false},
        {"no row", 8, 1, true},
    };
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (const Case &c : cases) {
        fkReset();
        file = openForWriting("out.xbm");
        SCOPED_TRACE(c.label);
        XbmHeader h = makeHeader("p", c.width, 1);
        for (u32 last : {0u, 1u}) EXPECT_EQ(xbmWriteRow(file, &h, c.nullRow ? nullptr : bytes, c.rowLength, last), RC_BAD_BUFFER);
        EXPECT_EQ(services(), "alloc free alloc free");
        EXPECT_EQ(content(), "");
    }
}

TEST_F(Writer, RowWithoutABlockWritesNothing) {
    const uint8_t bytes[2] = {0x80, 0x40};
    XbmHeader h = makeHeader("p", 10, 1);
    fkFailNth(FK_ALLOC, 1);
    EXPECT_EQ(xbmWriteRow(file, &h, bytes, 2, 1), RC_TEXT_ALLOC_FAILED);
    EXPECT_EQ(services(), "alloc");
    EXPECT_EQ(content(), "");
}

TEST_F(Writer, ShortWriteStopsTheRowAtOnce) {
    // 300 bytes as the last row go out in writes of 1023, 1022 and 59 bytes.
    std::vector<uint8_t> bytes(300);
    // 37 is odd, so the first 256 bytes all differ and a block written twice or out of place would
    // show.
    for (size_t j = 0; j < bytes.size(); j++) bytes[j] = static_cast<uint8_t>(j * 37);
    const std::string full = rowText(bytes, 300, false, true);
    // Bytes already in the file when write n starts: nothing, 1023, then 1023 + 1022 = 2045.
    const size_t before[] = {0, 1023, 2045};
    for (int n = 1; n <= 3; n++) {
        for (u32 reported : {0u, 10u}) {
            fkReset();
            file = openForWriting("out.xbm");
            SCOPED_TRACE("write " + std::to_string(n) + " reports " + std::to_string(reported));
            fkSetShortWriteCount(reported);
            fkFailNth(FK_WRITE, n);
            XbmHeader h = makeHeader("p", 2400, 1);
            EXPECT_EQ(xbmWriteRow(file, &h, bytes.data(), 300, 1), RC_WRITE_FAILED);
            EXPECT_EQ(writeSizes().size(), static_cast<size_t>(n));
            EXPECT_EQ(fkTrace().back().service, FK_FREE);
            // What the failing write took stays: write 2 reporting 10 leaves 1023 + 10 = 1033
            // bytes.
            EXPECT_EQ(content(), full.substr(0, before[n - 1] + reported));
            EXPECT_EQ(fkLiveBlocks(), 0);
        }
    }
}

}  // namespace

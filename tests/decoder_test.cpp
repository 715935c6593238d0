// The row decoder: items of both widths in every notation, rows across and
// within lines, the exact position after every row, and its refusals.
#include <vector>

#include "hostlib/xbm_text.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one decode call must give. The size of row is also the size of the buffer handed to the
// decoder, so it has to be exactly the bytes the case's width needs, or the call is refused
// instead of decoded: 24 pixels take 3 bytes.
struct RowStep {
    i32 rc;
    Bytes row;      // the whole row buffer afterwards
    i32 position;   // file position afterwards
};

// The steps run one after another on the same open file, so each starts at the position the step
// before it left.
struct DecodeCase {
    const char *label;
    std::string text;  // the text from the first item on
    i32 width;
    bool isChar;
    std::vector<RowStep> steps;
};

using RowDecoder = KernelTest;

// Sets only the width in the header and passes the item kind separately, so the rows here depend
// on nothing else the header holds.
i32 decode(i32 file, i32 width, bool isChar, Bytes *row) {
    XbmHeader header = {};
    header.width = width;
    uint8_t none;  // an empty row still needs a buffer that can be written
    uint8_t *data = row->empty() ? &none : row->data();
    return xbmDecodeRow(file, &header, data, static_cast<u32>(row->size()), isChar);
}

// XBM keeps the leftmost pixel in the lowest bit, so the bits of each byte come out reversed: 0x0f
// becomes 0xF0. A 16-bit item gives its low byte first: 0x1234 splits into 0x34 and 0x12, which
// reverse to 0x2C and 0x48. In the first case the position 17 lies just behind the third comma,
// before the line end.
TEST_F(RowDecoder, DecodesItemsAndStopsWhereTheRowEnds) {
    const std::vector<DecodeCase> cases = {
        {"8-bit items", "0x01, 0x80, 0x0f,\n", 24, true, {{RC_SUCCESS, {0x80, 0x01, 0xF0}, 17}}},
        {"low 8 bits of decimal, octal, overlong and negative items",
         "0x12, 0x1ff, 0x100, -1, 255, 0377, 10, 010 };", 64, true,
         {{RC_SUCCESS, {0x48, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x50, 0x10}, 46}}},
        {"saturated literals keep their low bits", "99999999999, -2147483649,", 16, true,
         {{RC_SUCCESS, {0xFF, 0x00}, 25}}},
        {"16-bit item", "0x1234,", 16, false, {{RC_SUCCESS, {0x2C, 0x48}, 7}}},
        {"capitals; four digits in a char array keep their low byte, five go the long way",
         "0X1234, 0XaB, 0x12345,\n", 24, true, {{RC_SUCCESS, {0x2C, 0xD5, 0xA2}, 22}}},
        {"16-bit items of two and four digits", "0x12, 0xABCD,", 32, false,
         {{RC_SUCCESS, {0x48, 0x00, 0xB3, 0xD5}, 13}}},
        {"16-bit item, low byte first", "0x0102,", 16, false, {{RC_SUCCESS, {0x40, 0x80}, 7}}},
        {"odd row drops the last item's high byte", "0x0001, 0x00ff, 0x1111,", 24, false,
         {{RC_SUCCESS, {0x80, 0x00, 0xFF}, 15}, {RC_BAD_DATA, {0x88, 0x88, 0x00}, 24}}},
        {"an empty field takes no byte", "0x01, , 0x02,\n", 16, true, {{RC_SUCCESS, {0x80, 0x40}, 13}}},
        {"text between an item and its comma is ignored", "0x01 0x02, 0x03\n", 16, true,
         {{RC_SUCCESS, {0x80, 0xC0}, 16}}},
        {"words take no byte", "abc, 0x01,", 8, true, {{RC_SUCCESS, {0x80}, 10}}},
        {"rows begin in the middle of a line", "0x01, 0x02, 0x03,\n", 8, true,
         {{RC_SUCCESS, {0x80}, 5}, {RC_SUCCESS, {0x40}, 11}, {RC_SUCCESS, {0xC0}, 17}}},
        {"a row ending without a comma skips the rest of its line", "0x01 0x02\n0x03,\n", 8, true,
         {{RC_SUCCESS, {0x80}, 10}, {RC_SUCCESS, {0xC0}, 15}}},
        {"items separated by line ends only", "0x01\n0x02\n", 16, true, {{RC_SUCCESS, {0x80, 0x40}, 10}}},
        {"CR LF line ends", "0x01,\r\n0x02,\r\n", 8, true,
         {{RC_SUCCESS, {0x80}, 5}, {RC_SUCCESS, {0x40}, 12}}},
        {"the last row before the closing brace, then nothing", "0x01,0xff};", 8, true,
         {{RC_SUCCESS, {0x80}, 5}, {RC_SUCCESS, {0xFF}, 12}, {RC_BAD_DATA, {0x00}, 12}}},
        {"the text runs out in the middle of a row", "0x01, 0x02", 24, true,
         {{RC_BAD_DATA, {0x80, 0x40, 0x00}, 11}}},
        {"a forbidden byte", "0x01,\n\x7f", 16, true, {{RC_BAD_DATA, {0x80, 0x00}, 7}}},
        {"width 0 reads nothing", "0x01,", 0, true, {{RC_SUCCESS, {}, 0}}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.label);
        fkReset();
        i32 file = openText(c.text);
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE("row " + std::to_string(i));
            // The filler shows which bytes the decoder wrote. A row that fails halfway must still
            // come back with zeros in its unread bytes, not with 0xEE.
            Bytes row(c.steps[i].row.size(), 0xEE);
            EXPECT_EQ(decode(file, c.width, c.isChar, &row), c.steps[i].rc);
            EXPECT_EQ(row, c.steps[i].row);
            // Checked after failed rows as well, and a wrong position would also spoil the steps
            // that follow.
            EXPECT_EQ(fkPosition(file), c.steps[i].position);
        }
        fkHostClose(file);
    }
}

TEST_F(RowDecoder, RowsAcrossCutLinesLoseNoItem) {
    // Items without blanks in lines far longer than a line buffer: the reader
    // cuts them at commas, and every item must still arrive whole.
    {
        // Rows of 1, 3, 5, 9 and 125 bytes, so the row ends fall at different places in the cut
        // lines. The width also seeds the picture.
        for (int width : {8, 24, 40, 72, 1000}) {
            SCOPED_TRACE(width);
            fkReset();
            Picture p = randomPicture(width, 37, static_cast<uint32_t>(width));
            std::string text = xbmText(p, LAYOUT_NO_BLANKS);
            i32 file = openText(text);
            XbmHeader header;
            ASSERT_EQ(xbmParseHeader(file, &header), RC_SUCCESS);
            // Only the first row is positioned by hand. Each later row has to begin where the one
            // before it stopped, so one lost or repeated item shows up in every row after it.
            fkSetPosition(file, header.dataOffset);
            for (int y = 0; y < p.height; y++) {
                Bytes row(p.rows[y].size());
                ASSERT_EQ(xbmDecodeRow(file, &header, row.data(), static_cast<u32>(row.size()),
                                       header.isChar),
                          RC_SUCCESS);
                EXPECT_EQ(row, p.rows[y]) << "row " << y;
            }
            fkHostClose(file);
        }
    }
}

TEST_F(RowDecoder, RowsAtThePositionLimit) {
    // A sparse file whose last line before the limit holds two rows; the
    // line after them is cut by the limit and has no position behind it.
    const i32 LIMIT = XBM_POSITION_LIMIT;
    // The first line is 12 bytes long with its line end, so it ends exactly at the limit. Its two
    // rows stop behind their commas, 5 and 11 bytes in.
    const i32 start = LIMIT - 12;
    // Only the offset and the text are stored. The zeros in front of them cost no memory.
    fkSetSparseFile("big.xbm", start, "0x01, 0x02,\n\n0x03,\n");
    i32 file = fkHostOpen("big.xbm");
    fkSetPosition(file, start);
    const RowStep steps[] = {
        {RC_SUCCESS, {0x80}, start + 5},
        {RC_SUCCESS, {0x40}, start + 11},
        {RC_SEEK_FAILED, {0x00}, LIMIT},
    };
    for (const RowStep &want : steps) {
        SCOPED_TRACE("row ending at " + std::to_string(want.position));
        Bytes row(1, 0xEE);
        EXPECT_EQ(decode(file, 8, true, &row), want.rc);
        EXPECT_EQ(row, want.row);
        EXPECT_EQ(fkPosition(file), want.position);
    }
    fkHostClose(file);
}

TEST_F(RowDecoder, RefusesUnusableBuffersWithoutReading) {
    // Opening the file is done before the trace is cleared, so whatever the trace holds below was
    // caused by the decoder.
    i32 file = openText("0x01, 0x02, 0x03,");
    fkClearTrace();
    Bytes row(2, 0xEE);
    EXPECT_EQ(decode(file, 17, true, &row), RC_BAD_BUFFER) << "17 pixels need 3 bytes";
    // A buffer that is too large is refused like one that is too small: 8 pixels need 1 byte, and
    // 2 are offered.
    EXPECT_EQ(decode(file, 8, true, &row), RC_BAD_BUFFER);
    EXPECT_EQ(decode(file, -9, true, &row), RC_BAD_BUFFER);
    XbmHeader header = {};
    header.width = 16;
    EXPECT_EQ(xbmDecodeRow(file, &header, nullptr, 2, 1), RC_BAD_BUFFER);
    // A constant array normally lies in read-only memory, so the decoder has to find out that it
    // can't be written before it stores anything. A plain store would end the test program.
    static const uint8_t readOnly[2] = {0, 0};
    EXPECT_EQ(xbmDecodeRow(file, &header, const_cast<uint8_t *>(readOnly), 2, 1), RC_BAD_BUFFER);
    // The filler is still there, so the refusals come before the row is cleared, and the empty
    // trace shows that no service was called either.
    EXPECT_EQ(row, Bytes(2, 0xEE));
    EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
    EXPECT_EQ(fkPosition(file), 0);

    // The widest widths: no overflow on the way to the byte count.
    header.width = 2147483647;
    // Rounding up adds 7 before the division by 8, which leaves the signed 32-bit range at this
    // width. The true need is 268435456 bytes, far from the 2 offered.
    EXPECT_EQ(xbmDecodeRow(file, &header, row.data(), 2, 1), RC_BAD_BUFFER);
    fkHostClose(file);
}

TEST_F(RowDecoder, KernelFailuresEndTheRow) {
    // One line, "0x01, 0x02,": position query, read, final seek, then the
    // repositioning seek behind the row's last comma.
    struct Fault {
        // The number n counts calls of that service from the moment the failure is armed, so the
        // three seeks of one row are told apart by 1, 2 and 3.
        const char *label;
        FkService service;
        int n;
        i32 rc;
    };
    const Fault faults[] = {
        {"position query", FK_SEEK, 1, RC_SEEK_FAILED},
        {"read", FK_READ, 1, RC_READ_FAILED},
        {"line reader's seek", FK_SEEK, 2, RC_SEEK_FAILED},
        {"repositioning seek", FK_SEEK, 3, RC_SEEK_FAILED},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.label);
        fkReset();
        // The third item stays behind on the line after a 16-pixel row. That is why the decoder
        // has to seek back behind the second comma, and why there is a third seek to fail.
        i32 file = openText("0x01, 0x02, 0x03,\n");
        fkFailNth(f.service, f.n);
        Bytes row(2);
        EXPECT_EQ(decode(file, 16, true, &row), f.rc);
        // Proves that the armed call was reached. If the decoder came to make fewer calls, the
        // fault would no longer test anything.
        EXPECT_EQ(fkFailuresFired(), 1);
        fkHostClose(file);
    }
}

}  // namespace

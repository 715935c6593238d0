// Hostile and damaged input through the info query and the load, as tables:
// every row states the code. Whatever the input, nothing may be left
// behind, FileInfo stays untouched on failure, the descriptor is untouched
// unless prepared, and a success delivers every row.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "hostlib/xbm_text.h"
#include "tests/test_hosts.h"
#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

const i32 OK = RC_SUCCESS;
const i32 BAD = RC_BAD_DATA;
const i32 NOT = RC_NOT_XBM;

bool isWrittenInfoField(u32 offset) {
    const u32 written[] = {FILEINFO_FORMAT_ID, FILEINFO_WIDTH,       FILEINFO_HEIGHT,  FILEINFO_BITS_PER_PIXEL,
                           FILEINFO_MEMORY_SIZE, FILEINFO_FIELD_60, FILEINFO_FIELD_64};
    for (u32 w : written)
        if (offset >= w && offset < w + 4) return true;
    return false;
}

// One row of a table: a text and the codes of both entry points.
struct TextCase {
    const char *label;
    std::string text;
    i32 info;
    i32 load;  // into the reported size, or the picture's when the query refused
};

class Hostile : public KernelTest {
protected:
    Rows rows;         // what the last load delivered
    i32 reportedW = 0;  // what the last successful info query reported
    i32 reportedH = 0;
    int inputs = 0;     // texts given to the info query, for the test report

    void TearDown() override {
        RecordProperty("inputs", inputs);
        KernelTest::TearDown();
    }

    // fltInfo over text on a handle of the host's.
    i32 info(const std::string &text) {
        inputs++;
        fkReset();
        fkTraceEnable(false);
        i32 file = openText(text);
        testhost::InfoHost host(file);
        i32 rc = host.query();
        EXPECT_TRUE(rc == OK || rc == NOT || rc == BAD) << rc;
        if (rc == OK) {
            reportedW = host.field(FILEINFO_WIDTH);
            reportedH = host.field(FILEINFO_HEIGHT);
            EXPECT_GT(reportedW, 0);
            EXPECT_GT(reportedH, 0);
            EXPECT_EQ(host.field(FILEINFO_FORMAT_ID), XBM_FORMAT_ID);
            EXPECT_EQ(host.field(FILEINFO_BITS_PER_PIXEL), 1);
            EXPECT_EQ(host.field(FILEINFO_FIELD_60), 0);
            EXPECT_EQ(host.field(FILEINFO_FIELD_64), 0);
            // The size a host allocates from: never wrapped, never past 31 bits.
            int64_t memory = 4 * ((static_cast<int64_t>(reportedW) + 31) / 32) * reportedH;
            EXPECT_LE(memory, 0x7FFFFFFF);
            EXPECT_EQ(host.field(FILEINFO_MEMORY_SIZE), memory);
        }
        for (u32 i = 0; i < sizeof host.fileInfo; i++)
            if (rc != OK || !isWrittenInfoField(i))
                EXPECT_TRUE(host.untouched(i, 1)) << "FileInfo byte " << i << " written, result " << rc;
        EXPECT_GE(fkPosition(file), 0) << "the host's handle stays open";
        fkHostClose(file);
        expectNothingLeft();
        return rc;
    }

    // fltLoad of text into a descriptor of width x height.
    i32 load(const std::string &text, i32 width, i32 height) {
        fkReset();
        fkTraceEnable(false);
        fkSetFile("pic.xbm", text);
        testhost::LoadHost host;
        i32 rc = host.load("pic.xbm", width, height);
        EXPECT_TRUE(rc == OK || rc == NOT || rc == BAD || rc == RC_BAD_BUFFER) << rc;
        const bool prepared = host.field(BMP_FIELD_36) == 2;
        EXPECT_EQ(fkPaletteCount(), prepared ? 1 : 0);
        if (!prepared) {
            EXPECT_TRUE(host.seen.empty());
            EXPECT_TRUE(host.untouched()) << "descriptor written, result " << rc;
        }
        const Rows seen = host.rows();
        const size_t wanted = static_cast<size_t>(std::max(height, 0));
        EXPECT_LE(seen.size(), wanted);
        if (rc == OK) EXPECT_EQ(seen.size(), wanted) << "a success that left rows out";
        expectNothingLeft();
        rows = seen;
        return rc;
    }

    // Both entry points: the info query, then a load into the size the
    // query reported, or into fallback when it refused.
    void both(const std::string &text, i32 wantInfo, i32 wantLoad, const Picture &fallback) {
        const i32 rcInfo = info(text);
        EXPECT_EQ(rcInfo, wantInfo);
        const i32 w = rcInfo == OK ? reportedW : fallback.width;
        const i32 h = rcInfo == OK ? reportedH : fallback.height;
        EXPECT_EQ(load(text, w, h), wantLoad);
    }

    // Every row through both entry points; a successful load gives p's rows.
    void table(const std::vector<TextCase> &cases, const Picture &p) {
        for (const TextCase &c : cases) {
            SCOPED_TRACE(c.label);
            both(c.text, c.info, c.load, p);
            if (c.load == OK) EXPECT_EQ(rows, p.rows);
        }
    }
};

std::string header(const std::string &width, const std::string &height, const std::string &name = "pic") {
    return "#define " + name + "_width " + width + "\n#define " + name + "_height " + height + "\n";
}

// A file of one 8 x 1 row holding the item 0x01 (row byte 0x80).
std::string oneRowFile() { return header("8", "1") + "static char pic_bits[] = {\n0x01 };\n"; }
const Rows ONE_ROW = {{0x80}};
// The 16 x 1 picture of the items 0x01, 0x02.
const Picture TWO_ITEMS = {16, 1, {{0x80, 0x40}}};

// Where the last item's literal starts, and the offset just past it.
size_t lastItemStart(const std::string &text) { return text.rfind("0x"); }
size_t lastItemEnd(const std::string &text) {
    return text.find_first_not_of("0123456789abcdefABCDEFx", lastItemStart(text) + 1);
}

TEST_F(Hostile, TruncatedAtEveryLength) {
    // The info query succeeds exactly when the cut lies after the brace.
    // The load then needs every item: a cut before the last item's first
    // character ends the text early, "0" alone reads as octal 0, "0x" alone
    // is no number, and a cut among its digits reads a shorter literal. Rows
    // before the last are the picture's whenever the load succeeds; all rows
    // are once the last item is whole.
    const Picture p = randomPicture(72, 6, 11);
    for (XbmLayout layout : {LAYOUT_ROW_PER_LINE, LAYOUT_TWELVE, LAYOUT_NO_BLANKS, LAYOUT_CRLF, LAYOUT_X10}) {
        const std::string text = xbmText(p, layout);
        const size_t brace = text.find('{');
        const size_t s = lastItemStart(text), e = lastItemEnd(text);
        for (size_t cut = 0; cut <= text.size(); cut++) {
            SCOPED_TRACE(std::string(layoutName(layout)) + ", cut at " + std::to_string(cut));
            const std::string truncated = text.substr(0, cut);
            const i32 wantInfo = cut > brace ? OK : BAD;
            const bool itemRead = cut == s + 1 || cut >= s + 3;
            both(truncated, wantInfo, itemRead ? OK : BAD, p);
            if (wantInfo == OK) EXPECT_EQ(reportedW, p.width);
            if (!itemRead) continue;
            ASSERT_EQ(rows.size(), p.rows.size());
            for (size_t y = 0; y + 1 < rows.size(); y++) EXPECT_EQ(rows[y], p.rows[y]) << "row " << y;
            if (cut >= e) EXPECT_EQ(rows.back(), p.rows.back());
        }
    }
}

TEST_F(Hostile, EveryByteReplacedByAForbiddenByte) {
    // 0x00, 0x7F and 0xFF are no text: one of them gives RC_BAD_DATA when it
    // stands in a line the call reads, and goes unseen elsewhere. The info
    // query reads through the line end behind the brace, the load on through
    // the line end behind the last item; a CR LF's LF after that is not read.
    const Picture p = randomPicture(20, 5, 12);
    for (XbmLayout layout : {LAYOUT_TWELVE, LAYOUT_CRLF, LAYOUT_X10}) {
        const std::string text = xbmText(p, layout);
        const size_t infoReads = text.find_first_of("\r\n", text.find('{'));
        const size_t loadReads = text.find_first_of("\r\n", lastItemEnd(text));
        for (size_t i = 0; i < text.size(); i++) {
            for (uint8_t b : {0x00, 0x7F, 0xFF}) {
                SCOPED_TRACE(std::string(layoutName(layout)) + ", byte " + std::to_string(i) + " = " +
                             std::to_string(b));
                std::string damaged = text;
                damaged[i] = static_cast<char>(b);
                both(damaged, i <= infoReads ? BAD : OK, i <= loadReads ? BAD : OK, p);
                if (i > loadReads) EXPECT_EQ(rows, p.rows);
            }
        }
    }
}

TEST_F(Hostile, EverySingleBitFlip) {
    // No code a clean kernel cannot give, nothing written on failure, nothing
    // left behind (the helpers check it all); a load into the reported size
    // delivers every row or fails.
    const XbmLayout layouts[] = {LAYOUT_TWELVE, LAYOUT_X10, LAYOUT_NO_BLANKS};
    const Picture small = randomPicture(20, 5, 13);
    const Picture wide = randomPicture(72, 6, 14);  // its line without blanks is cut by the reader
    for (XbmLayout layout : layouts) {
        const Picture &p = layout == LAYOUT_NO_BLANKS ? wide : small;
        const std::string text = xbmText(p, layout);
        for (size_t i = 0; i < text.size(); i++) {
            for (int bit = 0; bit < 8; bit++) {
                SCOPED_TRACE(std::string(layoutName(layout)) + ", byte " + std::to_string(i) + " bit " +
                             std::to_string(bit));
                std::string damaged = text;
                damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
                const i32 rcInfo = info(damaged);
                load(damaged, rcInfo == OK ? reportedW : p.width, rcInfo == OK ? reportedH : p.height);
            }
        }
    }
}

struct ValueCase {
    std::string width, height;
    i32 info;
    i32 reportedW, reportedH;  // on success
    i32 load;                   // into a descriptor of 8 x 1
};

TEST_F(Hostile, HeadersWithExtremeValues) {
    // Literals saturate to 2147483647 or -2147483648. The info query refuses
    // zero and negative sizes and memory sizes past 0x7FFFFFFF; the load
    // refuses zero and negative sizes only, and a row length other than the
    // descriptor's fails its first row.
    const ValueCase cases[] = {
        {"0", "1", NOT, 0, 0, NOT},
        {"8", "0", NOT, 0, 0, NOT},
        {"-0", "1", NOT, 0, 0, NOT},
        {"-1", "1", NOT, 0, 0, NOT},
        {"8", "-1", NOT, 0, 0, NOT},
        {"-2147483648", "1", NOT, 0, 0, NOT},
        {"-2147483649", "1", NOT, 0, 0, NOT},
        {"-99999999999999999999", "1", NOT, 0, 0, NOT},
        {"1", "1", OK, 1, 1, OK},
        {"+8", "1", OK, 8, 1, OK},
        {"010", "01", OK, 8, 1, OK},
        {"0x8", "0X1", OK, 8, 1, OK},
        {"8abc", "1;", OK, 8, 1, OK},
        {"08", "1", NOT, 0, 0, NOT},
        {"0x", "1", NOT, 0, 0, NOT},
        {"eight", "1", NOT, 0, 0, NOT},
        {"", "1", NOT, 0, 0, NOT},
        {"2147483647", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"2147483648", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"4294967295", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"4294967296", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"99999999999999999999999", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"0xFFFFFFFF", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"0x100000000", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"037777777777", "1", OK, 2147483647, 1, RC_BAD_BUFFER},
        {"2147483647", "7", OK, 2147483647, 7, RC_BAD_BUFFER},
        {"2147483647", "8", NOT, 0, 0, RC_BAD_BUFFER},
        {"8", "536870911", OK, 8, 536870911, OK},
        {"8", "536870912", NOT, 0, 0, OK},
        {"8", "2147483647", NOT, 0, 0, OK},
        {"8", "4294967296", NOT, 0, 0, OK},
        {"32", "1073741824", NOT, 0, 0, RC_BAD_BUFFER},  // would wrap to 0 in 32 bits
        {"2147483647", "2147483647", NOT, 0, 0, RC_BAD_BUFFER},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE("width \"" + c.width + "\", height \"" + c.height + "\"");
        const std::string text = header(c.width, c.height) + "static char pic_bits[] = {\n0x01 };\n";
        EXPECT_EQ(info(text), c.info);
        if (c.info == OK) {
            EXPECT_EQ(reportedW, c.reportedW);
            EXPECT_EQ(reportedH, c.reportedH);
        }
        EXPECT_EQ(load(text, 8, 1), c.load);
        if (c.load == OK) EXPECT_EQ(rows, ONE_ROW);
    }
}

std::string lines(const std::string &line, int n) {
    std::string out;
    out.reserve(line.size() * n);
    for (int i = 0; i < n; i++) out += line;
    return out;
}

TEST_F(Hostile, ThousandsOfDefineLines) {
    // Define lines never end the parse: the last width and height before the
    // declaration win, names without an underscore fix no prefix, and once
    // the declaration is found define lines are skipped.
    const int N = 3000;
    const std::string head = header("16", "1");
    const std::string decl = "static char pic_bits[] = {\n0x01, 0x02 };\n";
    const std::vector<TextCase> cases = {
        {"the last of many widths wins", lines("#define pic_width 9\n#define pic_height 7\n", N) + head + decl, OK, OK},
        {"hot spots in between", head + lines("#define pic_x_hot 1\n#define pic_y_hot 2\n", N) + decl, OK, OK},
        {"names without an underscore", lines("#define NOUNDERSCORE 5\n", N) + head + decl, OK, OK},
        {"defines without a value", lines("#define pic_width\n#define\n", N) + head + decl, OK, OK},
        {"defines between declaration and brace",
         head + "static char pic_bits[] =\n" + lines("#define pic_width 0\n", N) + "{\n0x01, 0x02 };\n", OK, OK},
        {"a foreign first name fixes the prefix", lines("#define junk_1 1\n", N) + head + decl, BAD, BAD},
    };
    table(cases, TWO_ITEMS);
}

// A line of n characters; comma < 0 for none, else the index of its only comma.
std::string lineOf(size_t n, int comma) {
    std::string s(n, 'x');
    if (comma >= 0) s[static_cast<size_t>(comma)] = ',';
    return s;
}

// One row of the items 1, 2, ..., count written "0x01,0x02" without
// blanks, then blanks up to n characters.
std::string itemsLine(int count, size_t n) {
    std::string s;
    char item[8];
    for (int i = 1; i <= count; i++) {
        snprintf(item, sizeof item, "%s0x%02x", i > 1 ? "," : "", i);
        s += item;
    }
    return s + std::string(n - s.size(), ' ');
}

std::string arrayFile(const std::string &itemLines, int count) {
    return header(std::to_string(8 * count), "1") + "static char pic_bits[] = {\n" + itemLines + "\n};\n";
}

// The row of itemsLine(count, ...), the line given `lines` times.
Picture itemsPicture(int count, int lines = 1) {
    Picture p;
    p.width = 8 * count * lines;
    p.height = 1;
    p.rows.push_back({});
    for (int k = 0; k < lines; k++)
        for (int i = 1; i <= count; i++) p.rows[0].push_back(reverseBits(static_cast<uint8_t>(i)));
    return p;
}

TEST_F(Hostile, LinesAtTheBufferEdge) {
    // A read takes 255 bytes: a line whose end lies among them is whole,
    // a longer one is cut at its last comma among them (the comma is
    // consumed), and without such a comma it is RC_BAD_DATA. Counted from
    // where the read starts: the array's first read starts at the line end
    // behind the brace, which takes one of the 255.
    struct EdgeCase {
        const char *label;
        std::string text;
        i32 info, load;
        Picture picture;
    };
    const std::string rest = oneRowFile();
    const Picture one = {8, 1, ONE_ROW};
    const std::vector<EdgeCase> cases = {
        {"header line of 254", lineOf(254, -1) + "\n" + rest, OK, OK, one},
        {"header line of 255", lineOf(255, -1) + "\n" + rest, BAD, BAD, one},
        {"header line of 256", lineOf(256, -1) + "\n" + rest, BAD, BAD, one},
        {"header line of 255, comma last", lineOf(255, 254) + "\n" + rest, OK, OK, one},
        {"header line of 256, comma at 100", lineOf(256, 100) + "\n" + rest, OK, OK, one},
        {"header line of 256, comma last", lineOf(256, 255) + "\n" + rest, BAD, BAD, one},
        {"array line of 253, no comma", arrayFile(itemsLine(1, 253), 1), OK, OK, itemsPicture(1)},
        {"array line of 254, no comma", arrayFile(itemsLine(1, 254), 1), OK, BAD, itemsPicture(1)},
        {"array line of 255, no comma", arrayFile(itemsLine(1, 255), 1), OK, BAD, itemsPicture(1)},
        {"array line of 254, items without blanks", arrayFile(itemsLine(51, 254), 51), OK, OK, itemsPicture(51)},
        {"array line of 255, items without blanks", arrayFile(itemsLine(51, 255), 51), OK, OK, itemsPicture(51)},
        {"array line of 256, items without blanks", arrayFile(itemsLine(51, 256), 51), OK, OK, itemsPicture(51)},
        {"two array lines of 256", arrayFile(itemsLine(51, 255) + ",\n" + itemsLine(51, 256), 102), OK, OK,
         itemsPicture(51, 2)},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.label);
        both(c.text, c.info, c.load, c.picture);
        if (c.load == OK) EXPECT_EQ(rows, c.picture.rows);
    }
}

TEST_F(Hostile, BlankRunsAtTheBufferEdge) {
    // Blanks and line ends in front of the first visible character belong to
    // the line: 254 of them and a comma fill a read and are cut at that
    // comma; 255 fill it without a comma, RC_BAD_DATA wherever they stand
    // in text the call reads.
    const std::string mixed = " \t\r\n";
    auto run = [&](size_t n, bool mix) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += mix ? mixed[i % mixed.size()] : ' ';
        return s;
    };
    const std::string head = header("16", "1") + "static char pic_bits[] = {\n0x01,\n";
    const std::string tail = ",0x02 };\n";
    const std::string whole = head + "0x02 };\n";
    const std::vector<TextCase> cases = {
        {"254 spaces and a comma first", run(254, false) + ",\n" + whole, OK, OK},
        {"255 spaces first", run(255, false) + ",\n" + whole, BAD, BAD},
        {"254 mixed blanks and a comma first", run(254, true) + ",\n" + whole, OK, OK},
        {"255 mixed blanks first", run(255, true) + ",\n" + whole, BAD, BAD},
        {"254 spaces and a comma between items", head + run(254, false) + tail, OK, OK},
        {"255 spaces between items", head + run(255, false) + tail, OK, BAD},
        {"254 mixed blanks and a comma between items", head + run(254, true) + tail, OK, OK},
        {"255 mixed blanks between items", head + run(255, true) + tail, OK, BAD},
        {"255 blanks behind the last row", whole + run(255, true), OK, OK},
    };
    table(cases, TWO_ITEMS);
}

TEST_F(Hostile, BraceThatNeverComes) {
    // After the declaration only a "{" ends the parse; the text running out
    // first is RC_BAD_DATA. A brace in front of the declaration on its line
    // counts; one on an earlier line does not.
    const std::string head = header("16", "1");
    const std::string items = "0x01, 0x02 };\n";
    const std::vector<TextCase> cases = {
        {"declaration without brace, then the end", head + "static char pic_bits[] =\n", BAD, BAD},
        {"items but no brace", head + "static char pic_bits[] =\n" + items, BAD, BAD},
        {"brace only on a define line",
         "#define pic_width 16 {\n#define pic_height 1\nstatic char pic_bits[] =\n" + items, BAD, BAD},
        {"brace only before the prefix is known", "{\n" + head + "static char pic_bits[] =\n" + items, BAD, BAD},
        {"thousands of lines without brace",
         head + "static char pic_bits[] =\n" + lines("0x01, 0x02,\n", 3000), BAD, BAD},
        {"declaration that never comes", head + lines("char x[] = {0x01};\n", 100), BAD, BAD},
        {"brace on a later line", head + "static char pic_bits[] =\n/* (] */\n{" + items, OK, OK},
        {"brace in front of the declaration", head + "{ static char pic_bits[] =\n" + items, OK, OK},
        {"end of file right behind the brace", head + "static char pic_bits[] = {", OK, BAD},
    };
    table(cases, TWO_ITEMS);
}

TEST_F(Hostile, LineEndsOfEveryKind) {
    // CR and LF each end a line; any mix of them, CR alone included, reads
    // the same rows.
    const Picture p = randomPicture(72, 6, 15);
    for (const char *eol : {"\r", "\r\n", "\n\r", "\r\r\n", "\n\n"}) {
        for (XbmLayout layout : {LAYOUT_ROW_PER_LINE, LAYOUT_TWELVE, LAYOUT_X10}) {
            SCOPED_TRACE(shown(eol) + ", " + layoutName(layout));
            std::string text;
            for (char c : xbmText(p, layout)) text += c == '\n' ? std::string(eol) : std::string(1, c);
            both(text, OK, OK, p);
            EXPECT_EQ(rows, p.rows);
        }
    }
}

TEST_F(Hostile, NulBytes) {
    // A zero byte is no text: RC_BAD_DATA in a line the call reads, unseen
    // behind it.
    const std::string text = header("16", "1") + "static char pic_bits[] = {\n0x01, 0x02 };\n";
    const std::string nul(1, '\0');
    auto at = [&](size_t i) { return text.substr(0, i) + nul + text.substr(i); };
    const std::vector<TextCase> cases = {
        {"the only byte", nul, BAD, BAD},
        {"2000 of them", std::string(2000, '\0'), BAD, BAD},
        {"first", at(0), BAD, BAD},
        {"in a macro name", at(12), BAD, BAD},
        {"on the brace's line behind it", at(text.find('{') + 1), BAD, BAD},
        {"between items", at(text.find(',') + 1), OK, BAD},
        {"on the last line behind the closing", at(text.size() - 1), OK, BAD},
        {"behind the last line end", text + nul + "garbage\x01", OK, OK},
    };
    table(cases, TWO_ITEMS);
}

TEST_F(Hostile, ItemTypeFromTheDeclaration) {
    // The words in front of the array's name decide the item type; only
    // when they hold neither word does the whole line. The items 0x01, 0x80
    // read as 8-bit give 0x80 0x01, as one 16-bit item 0x80 0x00.
    struct TypeCase {
        const char *name;
        const char *declaration;
        i32 rc;
        bool isChar;
    };
    const TypeCase cases[] = {
        {"shortcut", "static char shortcut_bits[] = {", OK, true},
        {"shortcut", "static unsigned char shortcut_bits[] = {", OK, true},
        {"short", "static char short_bits[] = {", OK, true},
        {"shortcut", "static unsigned short shortcut_bits[] = {", OK, false},
        {"char", "static short char_bits[] = {", OK, false},
        {"charshort", "static char charshort_bits[] = {", OK, true},
        {"shortcut", "static shortcut_bits[] = {", OK, false},
        {"pic", "static pic_bits[] = { /* char */", OK, true},
        {"pic", "/* short */ static char pic_bits[] = {", OK, false},
        {"pic", "static unsigned pic_bits[] = {", NOT, false},
    };
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.declaration);
        const std::string text = header("16", "1", c.name) + c.declaration + "\n0x01, 0x80 };\n";
        EXPECT_EQ(info(text), c.rc);
        EXPECT_EQ(load(text, 16, 1), c.rc);
        if (c.rc == OK) EXPECT_EQ(rows, (Rows{c.isChar ? Bytes{0x80, 0x01} : Bytes{0x80, 0x00}}));
    }
}

TEST_F(Hostile, DxfOpeningsAtTheScreensEdge) {
    // The screen sees the first 1024 bytes and no further, up to a zero
    // byte: a token cut by the edge is compared as far as it is seen. Every
    // opening here needs a run of separators longer than a read, so text
    // that is not foreign fails the header parser with RC_BAD_DATA; foreign
    // text is RC_NOT_XBM with the file put back at 0.
    struct DxfCase {
        const char *label;
        std::string text;
        bool foreign;
    };
    auto sep = [](size_t n) { return lines("\n", static_cast<int>(n)); };
    const std::string xbm = "\n" + oneRowFile();
    const std::vector<DxfCase> cases = {
        {"SECTION ends at 1023", "0" + sep(1016) + "SECTION" + xbm, true},
        {"SECTION ends at 1023, more of the token behind", "0" + sep(1016) + "SECTIONX" + xbm, true},
        {"SECTION cut by the edge", "0" + sep(1017) + "SECTION" + xbm, false},
        {"second token starts at 1023", "0" + sep(1022) + "SECTION" + xbm, false},
        {"second token starts at 1024", "0" + sep(1023) + "SECTION" + xbm, false},
        {"999 ends at 1023", sep(1021) + "999" + xbm, true},
        {"999 ends at 1023, a 9 behind", sep(1021) + "9999" + xbm, true},
        {"999 starts at 1022", sep(1022) + "999" + xbm, false},
        {"0 at 1023, SECTION behind", sep(1023) + "0 SECTION" + xbm, false},
        {"0 at 1024", sep(1024) + "0 SECTION" + xbm, false},
        {"zero byte between the tokens", "0" + std::string(1, '\0') + " SECTION" + xbm, false},
        {"zero byte right behind SECTION", "0 SECTION" + std::string(1, '\0') + xbm, true},
        {"zero byte at 1023 behind SECTION", "0" + sep(1015) + "SECTION" + std::string(1, '\0') + xbm, true},
    };
    for (const DxfCase &c : cases) {
        SCOPED_TRACE(c.label);
        fkReset();
        i32 file = openText(c.text);
        uint8_t request[12] = {};
        recSetI32(request, INFO_REQ_FILE_HANDLE, file);
        EXPECT_EQ(xbmIsForeign(request), c.foreign ? 1 : NOT);
        EXPECT_EQ(fkPosition(file), c.foreign ? 0 : static_cast<i32>(std::min<size_t>(c.text.size(), XBM_SCREEN_SIZE)));
        fkHostClose(file);
        expectNothingLeft();
        EXPECT_EQ(info(c.text), c.foreign ? NOT : BAD);
        EXPECT_EQ(load(c.text, 8, 1), BAD) << "the load does not screen";
    }
}

}  // namespace

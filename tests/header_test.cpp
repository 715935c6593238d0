// The header parser; its kernel faults are swept in sweep_test.cpp.
#include <vector>

#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

using HeaderParser = KernelTest;

// Makes img the prefix and the size 16 x 2, so a text built on it must declare img_bits to parse.
// The two lines take 42 bytes, which matters for the offsets worked out below.
const char *const kDefs = "#define img_width 16\n#define img_height 2\n";

// One text and the result expected of it. The size and isChar are compared only when rc is
// RC_SUCCESS, so in the failing rows they have no effect on the test.
struct HeaderCase {
    const char *label;
    std::string text;
    i32 rc;
    i32 width, height;
    // 1 when the declaration gives 8-bit char items, 0 when it gives 16-bit short ones.
    int isChar;
    const char *braceAfter;  // the brace that counts is the first '{' after this text (null: the first)
};

TEST_F(HeaderParser, ReadsTheHeaderForms) {
    // Each row isolates one rule of the parse. Values follow C notation, for example: 010 is octal
    // and gives width 8, 0x10 gives height 16.
    const std::vector<HeaderCase> cases = {
        {"8-bit items", std::string(kDefs) + "static char img_bits[] = {\n0x01, 0x02 };\n", RC_SUCCESS, 16, 2, 1, nullptr},
        {"16-bit items", std::string(kDefs) + "static unsigned short img_bits[] = {\n0x0102 };\n", RC_SUCCESS, 16, 2, 0, nullptr},
        {"octal and hexadecimal values", "#define i_width 010\n#define i_height 0x10 /* rows */\nchar i_bits[] = {", RC_SUCCESS, 8, 16, 1, nullptr},
        {"tabs between the tokens", "#define\ti_width\t8\n#define i_height\t\t3\t\nchar i_bits[]={", RC_SUCCESS, 8, 3, 1, nullptr},
        {"a negative value is stored", "#define a_width -5\n#define a_height 2\nchar a_bits[] = {", RC_SUCCESS, -5, 2, 1, nullptr},
        {"the first prefix stays", "#define a_width 8\n#define b_height 4\nstatic char a_bits[] = {", RC_SUCCESS, 8, 4, 1, nullptr},
        {"the declaration must carry the first prefix", "#define a_width 8\n#define b_height 4\nstatic char b_bits[] = {\n};\n", RC_BAD_DATA, 0, 0, 0, nullptr},
        {"the last define before the declaration wins",
         "#define a_width 8\n#define a_height 2\n#define a_width 24\nstatic char a_bits[] =\n#define a_width 99\n  {",
         RC_SUCCESS, 24, 2, 1, nullptr},
        {"a hot spot first fixes the prefix", "#define img_x_hot 3\n#define img_width 8\n#define img_height 8\nstatic char img_x_bits[] = {", RC_SUCCESS, 8, 8, 1, nullptr},
        {"a hot spot first, declared under the short name", "#define img_x_hot 3\n#define img_width 8\n#define img_height 8\nstatic char img_bits[] = {\n};\n", RC_BAD_DATA, 0, 0, 0, nullptr},
        {"a define without a value fixes no prefix", "#define img_width\n#define b_width 8\n#define b_height 1\nchar b_bits[] = {", RC_SUCCESS, 8, 1, 1, nullptr},
        {"a name without an underscore fixes no prefix", "#define WIDTH 8\n#define a_width 8\n#define a_height 1\nchar a_bits[] = {", RC_SUCCESS, 8, 1, 1, nullptr},
        {"the empty prefix", "#define _width 8\n#define _height 1\nstatic char any_bits[] = {", RC_SUCCESS, 8, 1, 1, nullptr},
        {"a define in a comment counts", "/* #define c_width 4 */\n#define c_height 1\nchar c_bits[] = {", RC_SUCCESS, 4, 1, 1, nullptr},
        {"a define line holding the search text stays a define line",
         "#define a_width 8\n#define a_height 1\n#define a_bits_char {\nstatic short a_bits[] = {",
         RC_SUCCESS, 8, 1, 0, "static"},
        {"a name holding short, declared char", "#define shortcut_width 8\n#define shortcut_height 1\nstatic char shortcut_bits[] = {", RC_SUCCESS, 8, 1, 1, nullptr},
        {"a name holding char, declared short", "#define char_width 8\n#define char_height 1\nstatic unsigned short char_bits[] = {", RC_SUCCESS, 8, 1, 0, nullptr},
        {"without type words in front, the whole line decides", "#define shortcut_width 8\n#define shortcut_height 1\nshortcut_bits[] = {", RC_SUCCESS, 8, 1, 0, nullptr},
        {"no item type", "#define a_width 8\n#define a_height 1\nstatic int a_bits[] = {", RC_NOT_XBM, 8, 1, 0, nullptr},
        {"a brace in front of the search text", "#define a_width 8\n#define a_height 1\n{ static char a_bits[] = {", RC_SUCCESS, 8, 1, 1, nullptr},
        {"the brace lines below", "#define a_width 8\n#define a_height 1\nstatic char a_bits[] =\n/* nothing */\n\n  {0x00};", RC_SUCCESS, 8, 1, 1, nullptr},
        {"zero width", "#define a_width 0\n#define a_height 1\nchar a_bits[] = {", RC_NOT_XBM, 0, 1, 1, nullptr},
        {"zero height", "#define a_width 8\nchar a_bits[] = {", RC_NOT_XBM, 8, 0, 1, nullptr},
        {"a value that is no number reads as zero", "#define a_width eight\n#define a_height 1\nchar a_bits[] = {", RC_NOT_XBM, 0, 1, 1, nullptr},
        {"no brace ever", "#define a_width 8\n#define a_height 1\nchar a_bits[] =\n0x00\n", RC_BAD_DATA, 0, 0, 0, nullptr},
        {"CRLF line ends", "#define a_width 8\r\n#define a_height 1\r\nstatic char a_bits[] = {\r\n0x01};\r\n", RC_SUCCESS, 8, 1, 1, nullptr},
        {"not text", std::string("#define a_width 8\n\x80\n"), RC_BAD_DATA, 0, 0, 0, nullptr},
        {"empty file", "", RC_BAD_DATA, 0, 0, 0, nullptr},
        {"prose", "hello\n", RC_BAD_DATA, 0, 0, 0, nullptr},
    };
    for (const HeaderCase &c : cases) {
        // Drops the file and handle of the previous row, which the loop never closes, and clears
        // the counts so that the block check below concerns this row alone.
        fkReset();
        i32 file = openText(c.text);
        // Starts away from 0, so the parser has to find the header from the start of the file and
        // then come back. For the empty file and the six bytes of "hello\n" this position even
        // lies past the end.
        fkSetPosition(file, 7);
        XbmHeader h;
        // Fills the record with a non-zero pattern, so a name or invert field the parser forgot to
        // set cannot pass for null or zero.
        memset(&h, 0x5A, sizeof h);
        SCOPED_TRACE(c.label);
        // Stops the test on a wrong code, since the checks that follow depend on which outcome was
        // reached.
        ASSERT_EQ(xbmParseHeader(file, &h), c.rc);
        // Holds on success too: the record hands out no name, and with no block live the caller
        // has nothing to free.
        EXPECT_EQ(h.name, nullptr);
        EXPECT_EQ(fkPosition(file), 7) << "the position at entry is restored";
        EXPECT_EQ(fkLiveBlocks(), 0);
        if (c.rc != RC_SUCCESS) continue;
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.isChar, c.isChar);
        EXPECT_EQ(h.invert, 0u);
        // Needed where a define line holds an earlier brace, as in "#define a_bits_char {":
        // searching from "static" skips it and finds the one on the declaration.
        size_t from = c.braceAfter ? c.text.find(c.braceAfter) : 0;
        // Counted in raw bytes from the start of the file, carriage returns included, not from the
        // entry position 7. In the first row the brace is at 42 + 25 = 67, so the offset is 68.
        EXPECT_EQ(h.dataOffset, static_cast<i32>(c.text.find('{', from) + 1));
    }
}

// The offset past the brace stays exact when the brace stands behind lines
// the reader cut at a comma.
TEST_F(HeaderParser, FindsTheBraceBehindCutLines) {
    // The two defines take 37 bytes and the start of the declaration 23, so the run added next
    // begins at offset 60.
    std::string text = "#define a_width 8\n#define a_height 1\nstatic char a_bits[] = ";
    for (int i = 0; i < 120; i++) text += "x,";
    text += "{0x01};\n";
    i32 file = openText(text);
    XbmHeader h;
    ASSERT_EQ(xbmParseHeader(file, &h), RC_SUCCESS);
    // The brace is at 60 + 240 = 300, so 301 is expected; a byte lost or counted twice at a cut
    // would shift it.
    EXPECT_EQ(h.dataOffset, static_cast<i32>(text.find('{') + 1));
}

TEST_F(HeaderParser, RefusesUnusableRecordsBeforeTouchingTheFile) {
    i32 file = openText(std::string(kDefs) + "char img_bits[] = {");
    // Empties the trace so that the final check covers only the two refused calls.
    fkClearTrace();
    EXPECT_EQ(xbmParseHeader(file, nullptr), RC_BAD_DATA);
    // A constant object of static storage normally sits in read-only memory, and the cast changes
    // only the type. The parser must therefore detect that the record cannot be written before it
    // stores anything there.
    static const XbmHeader readOnly = {};
    EXPECT_EQ(xbmParseHeader(file, const_cast<XbmHeader *>(&readOnly)), RC_BAD_DATA);
    EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
}

TEST_F(HeaderParser, ZeroesTheRecordAndKeepsTheFileWhenTheRewindFails) {
    i32 file = openText(std::string(kDefs) + "char img_bits[] = {");
    fkSetPosition(file, 5);
    // Counting starts here: the first seek goes through and the second returns -1.
    fkFailNth(FK_SEEK, 2);
    XbmHeader h;
    // With every byte set beforehand, the zeros checked below can only come from the parser
    // clearing the record on its failure path.
    memset(&h, 0x5A, sizeof h);
    EXPECT_EQ(xbmParseHeader(file, &h), RC_SEEK_FAILED);
    EXPECT_EQ(h.name, nullptr);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.dataOffset, 0);
    // Position 5 rather than 0 tells a file left where the caller had it from one left at the
    // start.
    EXPECT_EQ(fkPosition(file), 5);
}

}  // namespace

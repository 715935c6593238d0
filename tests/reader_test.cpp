// The line reader and the integer parser.
#include <random>
#include <vector>

#include "tests/test_support.h"
#include "xbm/xbm.h"

namespace {

// Runs xbmReadLine over small in-memory files and checks its result, the delivered line and the
// file position it leaves. One rule ties these together: a line of L characters that began at S
// leaves the file at S + L + 1, even if that is one past the end of the data. Steps of a case
// share one handle, so each begins where the one before stopped. The kernel state is reset before
// each new case, and faults or positions are set up after the reset. The parser tests at the end
// call xbmParseInt directly and need no file.
struct LineStep {
    i32 rc;
    const char *line;  // expected line on success
    i32 position;      // file position afterwards
};

// One file and the successive reads made from it; a step that expects a failure has a null line
// and still states the position.
struct LineCase {
    const char *label;
    std::string text;
    std::vector<LineStep> steps;
};

using LineReader = KernelTest;

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST_F(LineReader, DeliversLinesUnderThePositionRule) {
    // The longest line that fits: its 254 characters and the line end fill the 255 bytes that one
    // read takes.
    const std::string long254 = std::string(254, 'x');
    const std::string spaces10 = std::string(10, ' ');
    // Two cases traced: "\n\n\t  x\n" has five blanks before x, so the line is six characters long
    // and the file stands at 0 + 6 + 1 = 7. In the comma case the first read takes 10 a, the comma
    // and 244 b; the line is cut to 10 characters and the file goes back to 11. The next 255 bytes
    // are all b, so that read fails and leaves the file at 11 + 255 = 266.
    const std::vector<LineCase> cases = {
        {"define line", "#define a_width 8\nrest", {{RC_SUCCESS, "#define a_width 8", 18}}},
        {"blank lines and tabs come back as leading spaces",
         "\n\n\t  x\n",
         {{RC_SUCCESS, "     x", 7}, {RC_BAD_DATA, nullptr, 7}}},
        {"CRLF ends a line, the LF leads the next",
         "ab\r\ncd\r\n",
         {{RC_SUCCESS, "ab", 3}, {RC_SUCCESS, " cd", 7}, {RC_SUCCESS, " ", 9}, {RC_BAD_DATA, nullptr, 9}}},
        {"last line without line end", "abc", {{RC_SUCCESS, "abc", 4}, {RC_BAD_DATA, nullptr, 4}}},
        {"trailing blanks come back once", "a\n   \n\t", {{RC_SUCCESS, "a", 2}, {RC_SUCCESS, "     ", 8}}},
        {"254 characters and a line end are whole", long254 + "\nz", {{RC_SUCCESS, long254.c_str(), 255}, {RC_SUCCESS, "z", 257}}},
        {"255 characters without a comma", std::string(255, 'x') + "\n", {{RC_BAD_DATA, nullptr, 255}}},
        {"255 blanks before anything visible", std::string(200, ' ') + std::string(55, '\n') + "x", {{RC_BAD_DATA, nullptr, 255}}},
        {"a full buffer is cut before its last comma, which is consumed",
         std::string(10, 'a') + "," + std::string(300, 'b'),
         {{RC_SUCCESS, "aaaaaaaaaa", 11}, {RC_BAD_DATA, nullptr, 266}}},
        {"leading blanks count toward the 255",
         spaces10 + std::string(245, 'y') + "\n",
         {{RC_BAD_DATA, nullptr, 255}}},
        {"a forbidden byte after the line end is not looked at",
         std::string("ok\n\x01"),
         {{RC_SUCCESS, "ok", 3}, {RC_BAD_DATA, nullptr, 4}}},
        {"empty file", "", {{RC_BAD_DATA, nullptr, 0}}},
    };
    for (const LineCase &c : cases) {
        fkReset();
        i32 file = openText(c.text);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const LineStep &want = c.steps[i];
            char line[XBM_LINE_SIZE];
            i32 rc = xbmReadLine(file, line, XBM_LINE_SIZE);
            SCOPED_TRACE(std::string(c.label) + ", step " + std::to_string(i));
            ASSERT_EQ(rc, want.rc);
            // Checked after failures too: the last byte of the buffer must be zero whatever the
            // outcome, and line is not initialised here.
            EXPECT_EQ(line[XBM_LINE_SIZE - 1], '\0');
            if (want.line) EXPECT_EQ(std::string(line), want.line);
            EXPECT_EQ(fkPosition(file), want.position);
        }
    }
}

// Lines at the last positions a handle reaches, over a sparse file: the
// position behind a line is computed without overflow, and a line with no
// position behind it is refused. The kernel cuts reads at the limit.
TEST_F(LineReader, LinesAtThePositionLimit) {
    // A line is accepted if S + L + 1 is at most LIMIT. Nine characters from LIMIT - 10 end
    // exactly there; the same nine from LIMIT - 9 would need LIMIT + 1, so they are refused
    // although all of them were read.
    const i32 LIMIT = XBM_POSITION_LIMIT;
    struct LimitCase {
        const char *label;
        i32 start;  // where the text begins; the read begins there too
        const char *text;
        LineStep want;
    } const cases[] = {
        {"a line end on the last byte before the limit", LIMIT - 10, "0x01,0x02\nmore",
         {RC_SUCCESS, "0x01,0x02", LIMIT}},
        {"data that ends one byte before the limit", LIMIT - 10, "0x01,0x02",
         {RC_SUCCESS, "0x01,0x02", LIMIT}},
        {"data that ends at the limit", LIMIT - 9, "0x01,0x02", {RC_SEEK_FAILED, nullptr, LIMIT}},
        {"a read cut by the limit", LIMIT - 9, "0x01,0x02,0x03\n", {RC_SEEK_FAILED, nullptr, LIMIT}},
        {"blanks cut by the limit", LIMIT - 2, "\n\n\n", {RC_SEEK_FAILED, nullptr, LIMIT}},
        {"a read at the limit", LIMIT, "0x01,\n", {RC_BAD_DATA, nullptr, LIMIT}},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.label);
        fkReset();
        fkSetSparseFile("big.xbm", c.start, c.text);
        i32 file = fkHostOpen("big.xbm");
        // The handle has to be moved to the text first, because the bytes before it are the sparse
        // part of the file.
        fkSetPosition(file, c.start);
        char line[XBM_LINE_SIZE];
        ASSERT_EQ(xbmReadLine(file, line, XBM_LINE_SIZE), c.want.rc);
        if (c.want.line) EXPECT_STREQ(line, c.want.line);
        EXPECT_EQ(fkPosition(file), c.want.position);
        fkHostClose(file);
    }
}

TEST_F(LineReader, RefusesBytesThatAreNotText) {
    // Tab, LF and CR are absent because the reader accepts them as blanks or line ends. Vertical
    // tab and form feed are refused, although the integer parser skips both as white space.
    for (int b : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x1B, 0x1F, 0x7F, 0x80, 0xC3, 0xFF}) {
        for (const char *where : {"before", "after"}) {
            fkReset();
            std::string text = std::string(where) == "before" ? std::string("  ") : std::string("ab");
            text += static_cast<char>(b);
            text += "cd\n";
            i32 file = openText(text);
            char line[XBM_LINE_SIZE];
            SCOPED_TRACE("byte " + std::to_string(b) + " " + where + " the first visible character");
            EXPECT_EQ(xbmReadLine(file, line, XBM_LINE_SIZE), RC_BAD_DATA);
            // The six bytes fit into one read, and a refusal makes no seek back to the offending
            // byte, so the file stands at its end.
            EXPECT_EQ(fkPosition(file), static_cast<i32>(text.size())) << "left where the read left it";
        }
    }
}

TEST_F(LineReader, FindsTheFirstByteThatIsNotPlainAtAnyOffsetOfALongLine) {
    // The reader goes over plain text in wide steps and ends with a step
    // that overlaps the one before: every offset of every step must count.
    for (size_t length : {16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 97u, 200u}) {
        // Offset 0 is left out: a tab or line end there would be a leading blank and not end or
        // change a line that has begun.
        for (size_t at = 1; at < length; at++) {
            for (char odd : {'\x7f', '\x80', '\x01', '\t', '\n'}) {
                SCOPED_TRACE("length " + std::to_string(length) + ", byte " +
                             std::to_string(static_cast<uint8_t>(odd)) + " at " + std::to_string(at));
                fkReset();
                std::string text(length, 'a');
                text[at] = odd;
                // Even the longest text stays below 255 bytes, so a single read sees all of it and
                // no cut at a comma is involved.
                text += "\nnext";
                i32 file = openText(text);
                char line[XBM_LINE_SIZE];
                i32 rc = xbmReadLine(file, line, XBM_LINE_SIZE);
                // A tab is replaced in place and the line goes on to its full length, whereas a
                // line end stops it at that offset.
                if (odd == '\t') {
                    std::string want(length, 'a');
                    want[at] = ' ';
                    ASSERT_EQ(rc, RC_SUCCESS);
                    EXPECT_EQ(std::string(line), want);
                    EXPECT_EQ(fkPosition(file), static_cast<i32>(length + 1));
                } else if (odd == '\n') {
                    ASSERT_EQ(rc, RC_SUCCESS);
                    EXPECT_EQ(std::string(line), std::string(at, 'a'));
                    EXPECT_EQ(fkPosition(file), static_cast<i32>(at + 1));
                } else {
                    EXPECT_EQ(rc, RC_BAD_DATA);
                }
                fkHostClose(file);
            }
        }
    }
}

TEST_F(LineReader, MakesOneQueryOneReadAndOneSeek) {
    i32 file = openText("   x\nmore");
    // Starting at 1 instead of 0 shows that the reader asks for the current position and adds to
    // it.
    fkSetPosition(file, 1);
    fkClearTrace();
    char line[XBM_LINE_SIZE];
    ASSERT_EQ(xbmReadLine(file, line, XBM_LINE_SIZE), RC_SUCCESS);
    EXPECT_STREQ(line, "  x");
    const auto &t = fkTrace();
    ASSERT_EQ(t.size(), 3u) << fkTraceText();
    EXPECT_EQ(t[0].service, FK_SEEK);
    EXPECT_EQ(t[0].a1, 0);
    EXPECT_EQ(t[0].a2, HOST_SEEK_CURRENT);
    EXPECT_EQ(t[1].service, FK_READ);
    EXPECT_EQ(t[1].a2, XBM_LINE_SIZE - 1);
    EXPECT_EQ(t[2].service, FK_SEEK);
    // Start 1, three characters "  x" and the line end give 5. The seek counts from the start of
    // the file, not from where the read stopped.
    EXPECT_EQ(t[2].a1, 1 + 3 + 1);
    EXPECT_EQ(t[2].a2, HOST_SEEK_START);
    EXPECT_EQ(fkCallCount(FK_ALLOC), 0);
}

TEST_F(LineReader, RefusesUnusableBuffersBeforeTouchingTheFile) {
    i32 file = openText("abc\n");
    fkClearTrace();
    EXPECT_EQ(xbmReadLine(file, nullptr, XBM_LINE_SIZE), RC_BAD_BUFFER);
    static const char readOnly[XBM_LINE_SIZE] = "constant";
    // The cast only satisfies the signature. The array is constant, so the reader has to detect
    // that it cannot be written and return an error instead of faulting.
    EXPECT_EQ(xbmReadLine(file, const_cast<char *>(readOnly), XBM_LINE_SIZE), RC_BAD_BUFFER);
    char line[4];
    EXPECT_EQ(xbmReadLine(file, line, 0), RC_BAD_BUFFER);
    // An empty trace proves the order: buffer and size are judged before the position query, so a
    // refused call does not move the file.
    EXPECT_TRUE(fkTrace().empty()) << fkTraceText();
    EXPECT_STREQ(readOnly, "constant");
}

TEST_F(LineReader, ReportsKernelFailures) {
    // The nth call of a service is made to fail. Seek 1 is the position query and seek 2 the move
    // behind the line, the same order as in the trace test above.
    struct Fault {
        FkService service;
        int nth;
        i32 rc;
        i32 position;  // where the file is left
    } faults[] = {
        {FK_SEEK, 1, RC_SEEK_FAILED, 2},  // position query
        {FK_READ, 1, RC_READ_FAILED, 2},
        {FK_SEEK, 2, RC_SEEK_FAILED, 9},  // the seek behind the line: not a success
    };
    for (const Fault &f : faults) {
        fkReset();
        i32 file = openText("ab\ncd\nef\n");
        // Position 2 is the first line end. Reading from there takes the remaining 7 bytes, which
        // is why a failed second seek leaves the file at 9; a successful one would have gone to 2
        // + 3 + 1 = 6.
        fkSetPosition(file, 2);
        fkFailNth(f.service, f.nth);
        char line[XBM_LINE_SIZE];
        SCOPED_TRACE("service " + std::to_string(f.service) + " call " + std::to_string(f.nth));
        EXPECT_EQ(xbmReadLine(file, line, XBM_LINE_SIZE), f.rc);
        // Guards against a case that passes without its fault: the planned failure must have
        // happened exactly once.
        EXPECT_EQ(fkFailuresFired(), 1);
        EXPECT_EQ(fkPosition(file), f.position);
    }
}

// Random texts of blanks, line ends, commas and visible characters: every
// line keeps its characters at their file offsets (blanks replaced), and the
// file stands at S + L + 1 after every line.
TEST_F(LineReader, KeepsEveryCharacterAtItsOffset) {
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing
    // round can be repeated.
    std::mt19937 rng(7);
    const char alphabet[] = "  \t\n\r,,,ab0x1";
    for (int round = 0; round < 300; round++) {
        fkReset();
        std::string text;
        size_t n = rng() % 1500;
        bool longRuns = round % 3 == 0;
        for (size_t i = 0; i < n; i++) {
            // The size of the array includes its terminating zero; subtracting 1 keeps that byte
            // out of the text, where the reader would refuse it.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            if (longRuns && c == '\n') c = 'q';  // long lines, cut at commas
            text += c;
        }
        i32 file = openText(text);
        char line[XBM_LINE_SIZE];
        // Each successful read moves the file by at least one byte and a text has fewer than 1500,
        // so the bound is not reached unless the reader stops advancing.
        for (int guard = 0; guard < 4000; guard++) {
            i32 start = fkPosition(file);
            i32 rc = xbmReadLine(file, line, XBM_LINE_SIZE);
            // The data has run out or a full buffer held no usable comma. Both give RC_BAD_DATA,
            // and any other code fails the test.
            if (rc != RC_SUCCESS) {
                ASSERT_EQ(rc, RC_BAD_DATA);
                break;
            }
            i32 length = static_cast<i32>(strlen(line));
            ASSERT_EQ(fkPosition(file), start + length + 1) << "round " << round;
            for (i32 k = 0; k < length; k++) {
                char original = text[static_cast<size_t>(start + k)];
                char want = (original == '\t' || original == '\n' || original == '\r') ? ' ' : original;
                ASSERT_EQ(line[k], want) << "round " << round << " offset " << start + k;
            }
            // The character that ended the line is a line end, a comma cut
            // away, or the end of the data.
            size_t endAt = static_cast<size_t>(start + length);
            // A line that runs to the end of the text has no character behind it to look at; its
            // position is then one past the end.
            if (endAt < text.size())
                ASSERT_TRUE(text[endAt] == '\n' || text[endAt] == '\r' || text[endAt] == ',')
                    << "round " << round;
        }
    }
}

// ---- Integer parser ----

struct IntCase {
    // Value and length are both needed: "0" and "ff" give 0 alike, but the first consumes one
    // character and the second none.
    const char *text;
    i32 value;
    int consumed;  // characters up to the end pointer
};

TEST(ParseInt, ReadsTheNotationOfTheText) {
    // The prefix picks the base: "010" is octal 8, and "08" stops after the 0 because 8 is no
    // octal digit. Without a usable digit the end pointer stays at the very start, so "   " and
    // "0x" both consume nothing. Values out of range are clamped to INT32_MAX or INT32_MIN, yet
    // all their digits are consumed: "4294967296" counts 10.
    const IntCase cases[] = {
        {" 0x1F,", 31, 5},
        {"010", 8, 3},
        {"08", 0, 1},
        {"ff", 0, 0},
        {"0x", 0, 0},
        {"0xg", 0, 0},
        {"-0x10", -16, 5},
        {"+12x", 12, 3},
        {"4294967296", INT32_MAX, 10},
        {"0xFFFFFFFF", INT32_MAX, 10},
        {"2147483647", INT32_MAX, 10},
        {"2147483648", INT32_MAX, 10},
        {"-2147483648", INT32_MIN, 11},
        {"-2147483649", INT32_MIN, 11},
        {"99999999999999999999", INT32_MAX, 20},
        {"-1", -1, 2},
        {"0377", 255, 4},
        {"0", 0, 1},
        {"-", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"\t\n\v\f\r 7 ", 7, 7},
        {"0XaB", 171, 4},
        {"12ab", 12, 2},
        {"--1", 0, 0},
        {"0x1ff", 511, 5},
        {"}", 0, 0},
    };
    for (const IntCase &c : cases) {
        // Null at first, so the length check below holds only if the parser stores the end pointer
        // even when it finds no number.
        const char *end = nullptr;
        EXPECT_EQ(xbmParseInt(c.text, &end), c.value) << "text \"" << c.text << "\"";
        EXPECT_EQ(end - c.text, c.consumed) << "text \"" << c.text << "\"";
        // The end pointer is optional and must not influence the value.
        EXPECT_EQ(xbmParseInt(c.text, nullptr), c.value) << "without an end pointer";
    }
}

}  // namespace

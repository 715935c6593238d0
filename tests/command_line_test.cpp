// The Win32 command-line rules the tool splits its arguments by, and, on
// Win32, the system's own splitter over many lines as the judge.
#include <gtest/gtest.h>

#include <random>

#include "hostlib/command_line.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

struct Case {
    const wchar_t *line;
    std::vector<std::wstring> args;
};

TEST(CommandLine, SplitsByTheSystemsRules) {
    const Case cases[] = {
        {L"", {L""}},
        {L"xbmtool", {L"xbmtool"}},
        {L"xbmtool   ", {L"xbmtool"}},
        {L"xbmtool info a.xbm", {L"xbmtool", L"info", L"a.xbm"}},
        {L"xbmtool\tinfo \t a.xbm\t", {L"xbmtool", L"info", L"a.xbm"}},
        // The program's name: to the next quote, backslashes plain.
        {L"\"C:\\Program Files\\xbmtool.exe\" info", {L"C:\\Program Files\\xbmtool.exe", L"info"}},
        {L"\"C:\\dir\\\"info", {L"C:\\dir\\", L"info"}},
        {L"\"xbmtool", {L"xbmtool"}},
        {L"C:\\a\\\"b c", {L"C:\\a\\\"b", L"c"}},
        // Quotes group blanks and vanish; "" is an empty argument.
        {L"x \"a b\" c", {L"x", L"a b", L"c"}},
        {L"x \"\" \"\"", {L"x", L"", L""}},
        {L"x d\"e f\"g h", {L"x", L"de fg", L"h"}},
        {L"x \"open to the end", {L"x", L"open to the end"}},
        // Backslashes: halved before a quote, an odd one makes the quote plain.
        {L"x a\\\\b", {L"x", L"a\\\\b"}},
        {L"x a\\\"b c", {L"x", L"a\"b", L"c"}},
        {L"x a\\\\\\\"b c", {L"x", L"a\\\"b", L"c"}},
        {L"x a\\\\\"b c\" d", {L"x", L"a\\b c", L"d"}},
        {L"x \"C:\\out dir\\\\\"", {L"x", L"C:\\out dir\\"}},
        {L"x trailing\\", {L"x", L"trailing\\"}},
        // Two quotes inside a quoted part: one quote, and the part ends.
        {L"x \"a\"\"b\"", {L"x", L"a\"b"}},
        {L"x \"a\"\" b\"", {L"x", L"a\"", L"b"}},
        {L"x \"\"\"a b\"", {L"x", L"\"a", L"b"}},
        {L"x \"\"\"\"a b\"", {L"x", L"\"a b"}},
        {L"x *.xbm \"odd \\\"name\\\"\"", {L"x", L"*.xbm", L"odd \"name\""}},
    };
    for (const Case &c : cases) EXPECT_EQ(commandLineArguments(c.line), c.args) << "line: " << testing::PrintToString(std::wstring(c.line));
}

#if defined(_WIN32)
// Lines of the characters that matter, against CommandLineToArgvW (which the
// tool no longer loads). Its one difference by design: an empty line, for
// which it gives the program's path.
TEST(CommandLine, AgreesWithTheSystemsSplitter) {
    const wchar_t alphabet[] = {L'a', L' ', L'\t', L'"', L'\\', L'*', 0x00e9};
    std::mt19937 random(12345);
    for (int round = 0; round < 20000; ++round) {
        std::wstring line = L"x";
        const int length = static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k) line += alphabet[random() % (sizeof alphabet / sizeof *alphabet)];
        if (round % 3 == 0) line[0] = L'"';
        int n = 0;
        wchar_t **theirs = CommandLineToArgvW(line.c_str(), &n);
        ASSERT_NE(theirs, nullptr);
        std::vector<std::wstring> want(theirs, theirs + n);
        LocalFree(theirs);
        ASSERT_EQ(commandLineArguments(line), want) << "line: " << testing::PrintToString(line);
    }
}
#endif

}  // namespace

// A Win32 command line split into its arguments, by the rules the system's
// own splitter (CommandLineToArgvW) follows; written out so that the tool
// need not load SHELL32.dll for it, which costs a start more than the rest
// of the tool's own work on a small file. Plain text: it builds and is
// tested on every system.
#pragma once

#include <string>
#include <vector>

// The program's name comes first: up to the first space or tab, or, when
// the line starts with a quote, up to the next quote; backslashes are plain
// in it. Then the arguments, separated by spaces and tabs outside quotes:
// 2n backslashes before a quote give n backslashes, and the quote opens or
// closes a quoted part; 2n+1 backslashes before a quote give n backslashes
// and a quote; other backslashes stay as they are; inside a quoted part,
// two quotes give one quote and end the part. "" alone is an empty argument.
std::vector<std::wstring> commandLineArguments(const std::wstring &line);

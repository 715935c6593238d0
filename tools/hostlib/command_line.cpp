/*
 * Splits a command line in one pass. The program's name is cut off first, then each character goes
 * to arg, switches quoted or ends the argument. A separate flag, begun, tells an empty argument
 * from none at all.
 */
#include "command_line.h"

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> commandLineArguments(const std::wstring &line) {
    std::vector<std::wstring> args;
    const size_t n = line.size();
    size_t i = 0;
    if (n > 0 && line[0] == L'"') {
        size_t end = line.find(L'"', 1);
        if (end == std::wstring::npos) end = n;
        args.push_back(line.substr(1, end - 1));
        i = end < n ? end + 1 : n;
    } else {
        while (i < n && !isBlank(line[i])) ++i;
        args.push_back(line.substr(0, i));
    }
    std::wstring arg;
    bool begun = false, quoted = false;
    while (i < n) {
        const wchar_t c = line[i];
        if (!quoted && isBlank(c)) {
            if (begun) args.push_back(arg);
            arg.clear();
            begun = false;
            ++i;
            continue;
        }
        // Set by a quote as well, so "" yields an empty argument.
        begun = true;
        if (c == L'\\') {
            size_t run = 0;
            for (; i < n && line[i] == L'\\'; ++i) ++run;
            const bool beforeQuote = i < n && line[i] == L'"';
            arg.append(beforeQuote ? run / 2 : run, L'\\');
            // Three backslashes and a quote give one backslash and a quote; after an even run the
            // quote stays for the next round, which opens or closes the quoted part.
            if (beforeQuote && run % 2 == 1) {
                arg += L'"';
                ++i;
            }
            continue;
        }
        if (c == L'"') {
            ++i;
            if (quoted && i < n && line[i] == L'"') {
                arg += L'"';
                ++i;
                quoted = false;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        arg += c;
        ++i;
    }
    if (begun) args.push_back(arg);
    return args;
}

/*
 * Scans the text ahead of a C header's first brace for picture facts: size, hot spot, item width
 * and identifier. Defines and the array declaration are matched line by line, in whatever order
 * they come. A file that cannot be opened gives the defaults of HeaderFacts.
 */
#include "xbm_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool endsWith(const std::string &s, const char *tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

HeaderFacts readHeader(const std::string &path) {
    HeaderFacts h;
    std::FILE *f = openFile(path, "rb");
    if (!f) return h;
    std::string text(64 * 1024, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), f));
    std::fclose(f);
    // Cutting here keeps the pixel data out of the line scan; without a brace, all that was read
    // is scanned.
    size_t brace = text.find('{');
    if (brace != std::string::npos) text.resize(brace);
    std::string widthPrefix;
    bool haveX = false, haveY = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Each array has one char more than its sscanf field width, for the terminating null.
        char name[256], value[64];
        if (std::sscanf(line.c_str(), " #define %255s %63s", name, value) == 2) {
            std::string n = name;
            // Base 0 takes C notation: 0x10 gives 16, 010 gives 8.
            long v = std::strtol(value, nullptr, 0);
            // Sizes beyond a long are shown as written, up to 2^63.
            const int64_t size = std::strtoll(value, nullptr, 0);
            if (endsWith(n, "_width") && h.width < 0) h.width = size;
            if (endsWith(n, "_height") && h.height < 0) h.height = size;
            // Six is the length of "_width": "foo_width" leaves "foo".
            if (endsWith(n, "_width") && widthPrefix.empty()) widthPrefix = n.substr(0, n.size() - 6);
            if (endsWith(n, "_x_hot")) { h.hotX = v; haveX = true; }
            if (endsWith(n, "_y_hot")) { h.hotY = v; haveY = true; }
            continue;
        }
        size_t bracket = line.find('[');
        if (bracket == std::string::npos) continue;
        if (line.find("short") != std::string::npos) h.itemBits = 16;
        else if (line.find("char") != std::string::npos) h.itemBits = 8;
        // Walks back from the bracket over spaces, then over the word: "char foo_bits [" yields
        // "foo_bits", stored as "foo".
        size_t stop = bracket;
        while (stop > 0 && line[stop - 1] == ' ') --stop;
        size_t startWord = stop;
        while (startWord > 0 && isWordChar(line[startWord - 1])) --startWord;
        h.identifier = line.substr(startWord, stop - startWord);
        if (endsWith(h.identifier, "_bits")) h.identifier.resize(h.identifier.size() - 5);
    }
    if (h.identifier.empty()) h.identifier = widthPrefix;
    // One coordinate alone does not make a hot spot.
    h.hotSpot = haveX && haveY;
    return h;
}

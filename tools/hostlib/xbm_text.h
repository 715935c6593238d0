// XBM text of a picture in the layouts that writers in the wild use, for
// tests and benchmarks that check rows bit for bit. A picture is a list of
// rows in the host's form: (width + 7) / 8 bytes, leftmost pixel in bit 7.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> rows;
};

enum XbmLayout {
    LAYOUT_ROW_PER_LINE,  // one row per line of " 0x%02x ," items, closed by "}; "
    LAYOUT_TWELVE,        // 12 items per line, ", " between them
    LAYOUT_NO_BLANKS,     // "0x%02x," without blanks, all on one line
    LAYOUT_CRLF,          // 12 items per line with CR LF line ends
    LAYOUT_X10,           // 16-bit "0x%04x" items, 8 per line, declared short
};

inline const char *layoutName(XbmLayout layout) {
    switch (layout) {
    case LAYOUT_ROW_PER_LINE: return "row per line";
    case LAYOUT_TWELVE: return "twelve per line";
    case LAYOUT_NO_BLANKS: return "no blanks";
    case LAYOUT_CRLF: return "CRLF";
    case LAYOUT_X10: return "X10 short";
    }
    return "?";
}

inline uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; k++)
        if (b & (1 << k)) r = static_cast<uint8_t>(r | (0x80 >> k));
    return r;
}

inline Picture randomPicture(int width, int height, uint32_t seed) {
    Picture p;
    p.width = width;
    p.height = height;
    std::mt19937 rng(seed);
    size_t bytes = static_cast<size_t>((width + 7) / 8);
    for (int y = 0; y < height; y++) {
        std::vector<uint8_t> row(bytes);
        for (uint8_t &b : row) b = static_cast<uint8_t>(rng());
        p.rows.push_back(row);
    }
    return p;
}

inline std::string xbmText(const Picture &p, XbmLayout layout, const std::string &name = "pic") {
    const bool x10 = layout == LAYOUT_X10;
    const char *eol = layout == LAYOUT_CRLF ? "\r\n" : "\n";
    std::string out = "#define " + name + "_width " + std::to_string(p.width) + eol;
    out += "#define " + name + "_height " + std::to_string(p.height) + eol;
    char item[16];
    if (layout == LAYOUT_ROW_PER_LINE) {
        out += "static unsigned char " + name + "_bits[] = { ";
        for (size_t y = 0; y < p.rows.size(); y++) {
            out += "\n";
            for (uint8_t b : p.rows[y]) {
                snprintf(item, sizeof item, " 0x%02x ,", reverseBits(b));
                out += item;
            }
            if (y + 1 == p.rows.size()) {
                if (!p.rows[y].empty()) out.pop_back();
                out += "}; \n";
            }
        }
        return out;
    }

    // Every item of the picture, in file order.
    std::vector<unsigned> items;
    for (const std::vector<uint8_t> &row : p.rows) {
        if (!x10) {
            for (uint8_t b : row) items.push_back(reverseBits(b));
            continue;
        }
        for (size_t j = 0; j < row.size(); j += 2) {
            unsigned hi = j + 1 < row.size() ? reverseBits(row[j + 1]) : 0;
            items.push_back(reverseBits(row[j]) | hi << 8);
        }
    }
    out += std::string("static ") + (x10 ? "short " : "unsigned char ") + name + "_bits[] = {";
    if (layout == LAYOUT_NO_BLANKS) {
        for (size_t i = 0; i < items.size(); i++) {
            snprintf(item, sizeof item, "0x%02x%s", items[i], i + 1 < items.size() ? "," : "");
            out += item;
        }
        return out + "};\n";
    }
    const size_t perLine = x10 ? 8 : 12;
    for (size_t i = 0; i < items.size(); i++) {
        if (i % perLine == 0) out += std::string(eol) + "   ";
        snprintf(item, sizeof item, x10 ? "0x%04x" : "0x%02x", items[i]);
        out += item;
        if (i + 1 < items.size()) out += (i + 1) % perLine ? ", " : ",";
    }
    return out + "};" + eol;
}

/*
 * Names the kind of a picture either from the first 64 bytes of a file or from the suffix of a
 * name. The two lookups are independent and neither falls back on the other. Both return pointers
 * to the constants below, which live as long as the program, so callers free nothing; null means
 * no kind was recognised.
 */
#include "kinds.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// PNM, WEBP and ICO are reached only through SUFFIXES, as no test of the bytes yields them.
const PictureKind PNG = {"PNG", "a"}, PBM = {"PBM", "a"}, PGM = {"PGM", "a"}, PPM = {"PPM", "a"},
                  PAM = {"PAM", "a"}, PNM = {"PNM", "a"}, GIF = {"GIF", "a"}, JPEG = {"JPEG", "a"},
                  BMP = {"BMP", "a"}, TIFF = {"TIFF", "a"}, XPM = {"XPM", "an"}, XBM = {"XBM", "an"},
                  WEBP = {"WebP", "a"}, ICO = {"ICO", "an"};

// The length is stored because the TIFF signatures contain a zero byte, where strlen would stop
// short.
struct Signature {
    const char *bytes;
    size_t length;
    const PictureKind *kind;
};

// Netpbm's magic numbers need the blank that follows them, so that text
// that happens to begin with "P1" is not taken for a picture.
const Signature SIGNATURES[] = {
    {"\x89PNG\r\n\x1a\n", 8, &PNG}, {"GIF87a", 6, &GIF},        {"GIF89a", 6, &GIF},
    {"\xFF\xD8\xFF", 3, &JPEG},       {"II*\0", 4, &TIFF},
    {"MM\0*", 4, &TIFF},              {"/* XPM */", 9, &XPM},     {"P7\n", 3, &PAM},
};

const struct {
    const char *suffix;
    const PictureKind *kind;
} SUFFIXES[] = {
    {"png", &PNG}, {"pbm", &PBM},  {"pgm", &PGM},   {"ppm", &PPM},  {"pnm", &PNM},
    {"pam", &PAM}, {"gif", &GIF},  {"jpg", &JPEG},  {"jpeg", &JPEG}, {"jpe", &JPEG},
    {"bmp", &BMP}, {"dib", &BMP},  {"tif", &TIFF},  {"tiff", &TIFF}, {"xpm", &XPM},
    {"xbm", &XBM}, {"webp", &WEBP}, {"ico", &ICO},
};

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const PictureKind *pictureKindOf(const std::string &path) {
    std::FILE *f = openFile(path, "rb");
    if (!f) return nullptr;
    unsigned char head[64];
    // May be fewer than 64 bytes, so each test below checks n before it looks at head.
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    for (const Signature &s : SIGNATURES)
        if (n >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.kind;
    // "BM" alone begins many a text: the size of the header after the
    // file header must be one that a BMP has.
    if (n >= 18 && head[0] == 'B' && head[1] == 'M') {
        // The size is stored low byte first: 28 00 00 00 in hex is 40. The top byte is made
        // unsigned before the shift, as 0x80 or more shifted by 24 would overflow an int.
        const unsigned size = head[14] | head[15] << 8 | head[16] << 16 | static_cast<unsigned>(head[17]) << 24;
        if (size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124)
            return &BMP;
    }
    if (n >= 3 && head[0] == 'P' && (isBlank(head[2]) || head[2] == '#')) {
        switch (head[1]) {
            case '1': case '4': return &PBM;
            case '2': case '5': return &PGM;
            case '3': case '6': return &PPM;
        }
    }
    size_t at = 0;
    while (at < n && isBlank(head[at])) ++at;
    if (n - at >= 7 && std::memcmp(head + at, "#define", 7) == 0) return &XBM;
    return nullptr;
}

const PictureKind *pictureKindOfName(const std::string &name) {
    std::string base = baseNameOf(name);
    size_t dot = base.find_last_of('.');
    // A leading dot marks a hidden file, not a suffix: ".png" has no kind, "a.png" has.
    if (dot == std::string::npos || dot == 0) return nullptr;
    std::string suffix = base.substr(dot + 1);
    // tolower is undefined for negative values, hence the cast for bytes above 0x7F.
    for (char &c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &s : SUFFIXES)
        if (suffix == s.suffix) return s.kind;
    return nullptr;
}

std::string pictureKindText(const PictureKind &kind) {
    return std::string(kind.article) + " " + kind.name + " picture";
}

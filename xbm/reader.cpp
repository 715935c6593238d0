// XBM reading: the line reader, the integer parser, the header parser and
// the row decoder. Nothing is buffered between calls: every position the
// callers compute follows from the line position rule S + L + 1, in these
// letters:
//   S  the file position at which the read of a line began;
//   L  the length of the line delivered (up to its terminator);
//   P  the position the file stands at afterwards, S + L + 1;
//   b  the index of the array's opening brace within the line;
//   k  the index within the line of the first character a row left unused.
// Character k of a delivered line came from file offset S + k: the reader
// replaces characters but never removes one.
#include <string.h>

#include <emmintrin.h>

#include "xbm/xbm.h"

// ---- Character tables ----

// How the line reader treats each byte.
enum CharClass : uint8_t { CH_VISIBLE, CH_SPACE, CH_TAB, CH_LINE_END, CH_FORBIDDEN };

struct CharTables {
    uint8_t lineClass[256];
    uint8_t digit[256];  // value of a digit or letter (A and a are 10), else 0xFF
    // A hexadecimal digit's value with its four bits reversed, else 0x100:
    // two of them make an item's bit-reversed byte, (reversed low digit) << 4
    // | reversed high digit, which is 0x100 or more when either is no digit.
    uint16_t reversedNibble[256];
};

static constexpr CharTables makeCharTables() {
    CharTables t{};
    for (int c = 0; c < 256; c++) {
        if (c == '\n' || c == '\r')
            t.lineClass[c] = CH_LINE_END;
        else if (c == '\t')
            t.lineClass[c] = CH_TAB;
        else if (c == ' ')
            t.lineClass[c] = CH_SPACE;
        else if (c < 0x20 || c > 0x7E)
            t.lineClass[c] = CH_FORBIDDEN;
        else
            t.lineClass[c] = CH_VISIBLE;
        if (c >= '0' && c <= '9')
            t.digit[c] = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'z')
            t.digit[c] = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            t.digit[c] = static_cast<uint8_t>(c - 'A' + 10);
        else
            t.digit[c] = 0xFF;
        uint8_t d = t.digit[c];
        t.reversedNibble[c] =
            d < 16 ? static_cast<uint16_t>((d & 1) << 3 | (d & 2) << 1 | (d & 4) >> 1 | (d & 8) >> 3)
                   : 0x100;
    }
    return t;
}

static constexpr CharTables CHARS = makeCharTables();

// ---- Line reader ----

// Index of the first byte at or after i that is not plain text (0x20 to
// 0x7E), or count: most of a line is plain, so it goes by in wide steps.
// The SSE2 steps keep their vectors in registers and load unaligned, so
// they need no particular stack alignment from the host.
__attribute__((target("sse2"), noinline)) static i32 skipPlainSse2(const uint8_t *bytes, i32 i,
                                                                    i32 count) {
    // Plain bytes are those that, plus one, are above 0x20 as signed bytes:
    // 0x7F and everything from 0x80 on wrap below zero.
    const __m128i one = _mm_set1_epi8(1), low = _mm_set1_epi8(0x20);
    // Two vectors a step: a line of 67 to 73 characters takes three.
    while (i + 32 <= count) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i + 16));
        u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(a, one), low))) |
                   static_cast<u32>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(b, one), low)))
                       << 16;
        if (mask != 0xFFFFFFFFu) return i + __builtin_ctz(~mask);
        i += 32;
    }
    if (i + 16 <= count) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(v, one), low)));
        if (mask != 0xFFFF) return i + __builtin_ctz(~mask);
        i += 16;
    }
    if (i < count) {
        // The last sixteen bytes, some looked at already: the answer is
        // exact, so the caller needs no narrower step.
        i32 from = count - 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + from));
        u32 mask = static_cast<u32>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(v, one), low)));
        mask |= (1u << (i - from)) - 1;
        if (mask != 0xFFFF) return from + __builtin_ctz(~mask);
        i = count;
    }
    return i;
}

// Asked once, while the runtime starts the module and before any entry point
// can run: a constant from then on, read by every thread and written by none.
// Not an ifunc, which PE files lack, and not a query on every call.
static const bool CPU_HAS_SSE2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);

// The SSE2 step needs sixteen bytes from i on: its last load, the sixteen
// bytes in front of count, may then reach back over bytes already looked at
// but never in front of the buffer. Its answer is exact. Without SSE2, or
// with fewer bytes left, four at a time: the word's bytes are all plain
// exactly when no byte is below 0x20 (`below`: the classic test for a byte
// less than n, exact as a yes or no for n up to 0x80) and none is 0x7F or
// above (`above`: the top bit of the byte or of the byte plus one; a carry
// into the next byte only comes from a byte that is flagged already). That
// step stops in front of the word that holds the first byte that is not
// plain, and the caller looks at its bytes one by one.
static inline i32 skipPlainBytes(const uint8_t *bytes, i32 i, i32 count) {
    if (count - i >= 16 && CPU_HAS_SSE2) return skipPlainSse2(bytes, i, count);
    while (i + 4 <= count) {
        u32 x;
        memcpy(&x, bytes + i, 4);
        u32 below = (x - 0x20202020u) & ~x & 0x80808080u;
        u32 above = ((x + 0x01010101u) | x) & 0x80808080u;
        if (below | above) break;
        i += 4;
    }
    return i;
}

// The line reader for a buffer known to be writable: the module's own line
// buffers on its stack need no test, a caller's always gets one.
static i32 readOwnLine(i32 file, char *line, i32 size) {
    line[size - 1] = '\0';

    i32 start = hostSeek(file, 0, HOST_SEEK_CURRENT);
    if (start < 0) return RC_SEEK_FAILED;

    i32 count = hostRead(file, line, static_cast<u32>(size - 1));
    if (count < 0) return RC_READ_FAILED;
    if (count == 0) return RC_BAD_DATA;

    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(line);
    i32 i = 0;
    // Blanks and line ends in front of the first visible character become
    // spaces; spaces, the common indent, stay as they are.
    while (i < count && bytes[i] == ' ') i++;
    for (; i < count; i++) {
        uint8_t k = CHARS.lineClass[bytes[i]];
        if (k == CH_VISIBLE) break;
        if (k == CH_FORBIDDEN) return RC_BAD_DATA;
        if (k != CH_SPACE) line[i] = ' ';
    }
    i32 end = -1;
    for (; i < count; i++) {
        i = skipPlainBytes(bytes, i, count);
        if (i >= count) break;
        uint8_t k = CHARS.lineClass[bytes[i]];
        if (k <= CH_SPACE) continue;
        if (k == CH_TAB) {
            line[i] = ' ';
        } else if (k == CH_LINE_END) {
            line[i] = '\0';
            end = i;
            break;
        } else {
            return RC_BAD_DATA;
        }
    }

    if (end < 0) {
        if (count == size - 1) {
            // A full buffer without a line end is cut at its last comma; the
            // comma is consumed so the next read starts right after it.
            end = count - 1;
            while (end >= 0 && line[end] != ',') end--;
            if (end < 0) return RC_BAD_DATA;
        } else {
            end = count;
        }
        line[end] = '\0';
    }

    // A line that ends at the last position a handle reaches has no position
    // behind it.
    i32 next = xbmPositionAt(start, static_cast<int64_t>(end) + 1);
    if (next < 0 || hostSeek(file, next, HOST_SEEK_START) < 0) return RC_SEEK_FAILED;
    return RC_SUCCESS;
}

i32 xbmReadLine(i32 file, char *line, i32 size) {
    if (line == nullptr || size < 1 || !hostRangeWritable(line, static_cast<u32>(size)))
        return RC_BAD_BUFFER;
    return readOwnLine(file, line, size);
}

// ---- Integer parser ----

i32 xbmParseInt(const char *text, const char **end) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;

    bool negative = false;
    if (*p == '-') {
        negative = true;
        p++;
    } else if (*p == '+') {
        p++;
    }

    u32 base = 10;
    if (*p == '0') {
        if (p[1] == 'x' || p[1] == 'X') {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }

    u32 magnitude = 0;
    bool overflow = false;
    const uint8_t *digits = p;
    for (;; p++) {
        u32 digit = CHARS.digit[*p];
        if (digit >= base) break;
        uint64_t next = static_cast<uint64_t>(magnitude) * base + digit;
        // A digit that would carry past 32 bits is consumed and dropped.
        if (next > 0xFFFFFFFFu)
            overflow = true;
        else
            magnitude = static_cast<u32>(next);
    }

    if (p == digits) {
        if (end) *end = text;
        return 0;
    }
    if (end) *end = reinterpret_cast<const char *>(p);
    if (negative) {
        if (overflow || magnitude > 0x80000000u) return INT32_MIN;
        return static_cast<i32>(0u - magnitude);
    }
    if (overflow || magnitude > 0x7FFFFFFFu) return INT32_MAX;
    return static_cast<i32>(magnitude);
}

// ---- Header parser ----

// Next token of line at *pos, ended by one of the delimiters; *pos moves past
// the delimiter that ended it. Returns the token's start and sets *length,
// or null when only delimiters remain.
static const char *nextToken(const char *line, size_t *pos, const char *delimiters,
                             size_t *length) {
    size_t i = *pos;
    while (line[i] != '\0' && strchr(delimiters, line[i]) != nullptr) i++;
    if (line[i] == '\0') {
        *pos = i;
        return nullptr;
    }
    size_t start = i;
    while (line[i] != '\0' && strchr(delimiters, line[i]) == nullptr) i++;
    *length = i - start;
    *pos = line[i] == '\0' ? i : i + 1;
    return line + start;
}

// First occurrence of needle within the first limit characters of text.
static bool containsWithin(const char *text, size_t limit, const char *needle) {
    size_t n = strlen(needle);
    for (size_t i = 0; i + n <= limit; i++)
        if (memcmp(text + i, needle, n) == 0) return true;
    return false;
}

// One define line: the macro name after "#define" and its value. The first
// name with an underscore fixes the prefix; the suffixes "width" and
// "height" set the size. Lines without both tokens or an underscore count
// for nothing.
static i32 takeDefine(const char *line, const char *define, XbmHeader *header) {
    size_t pos = static_cast<size_t>(define - line) + 7;
    size_t nameLength = 0, valueLength = 0;
    const char *macro = nextToken(line, &pos, " \t", &nameLength);
    if (macro == nullptr) return RC_SUCCESS;
    const char *value = nextToken(line, &pos, " \t\n", &valueLength);
    if (value == nullptr) return RC_SUCCESS;

    char valueText[XBM_LINE_SIZE];
    memcpy(valueText, value, valueLength);
    valueText[valueLength] = '\0';
    i32 number = xbmParseInt(valueText, nullptr);

    const char *underscore = nullptr;
    for (const char *c = macro; c < macro + nameLength; c++)
        if (*c == '_') underscore = c;
    if (underscore == nullptr) return RC_SUCCESS;

    if (header->name == nullptr) {
        size_t prefixLength = static_cast<size_t>(underscore - macro);
        char *prefix = static_cast<char *>(hostAlloc(static_cast<u32>(prefixLength + 1)));
        if (prefix == nullptr) return RC_ALLOC_FAILED;
        memset(prefix, 0, prefixLength + 1);
        memcpy(prefix, macro, prefixLength);
        header->name = prefix;
    }

    const char *suffix = underscore + 1;
    size_t suffixLength = nameLength - static_cast<size_t>(suffix - macro);
    if (suffixLength == 5 && memcmp(suffix, "width", 5) == 0)
        header->width = number;
    else if (suffixLength == 6 && memcmp(suffix, "height", 6) == 0)
        header->height = number;
    return RC_SUCCESS;
}

i32 xbmParseHeader(i32 file, XbmHeader *header) {
    if (header == nullptr || !hostRangeWritable(header, sizeof *header)) return RC_BAD_DATA;
    memset(header, 0, sizeof *header);

    i32 startPosition = hostSeek(file, 0, HOST_SEEK_CURRENT);
    if (hostSeek(file, 0, HOST_SEEK_START) < 0) return RC_SEEK_FAILED;

    char line[XBM_LINE_SIZE];
    char search[XBM_LINE_SIZE + 8];
    i32 rc = RC_SUCCESS;
    bool declared = false;

    for (;;) {
        rc = readOwnLine(file, line, XBM_LINE_SIZE);
        if (rc != RC_SUCCESS) break;

        if (!declared) {
            const char *define = strstr(line, "#define");
            if (define != nullptr) {
                rc = takeDefine(line, define, header);
                if (rc != RC_SUCCESS) break;
                continue;
            }
            if (header->name == nullptr) continue;

            size_t prefixLength = strlen(header->name);
            memcpy(search, header->name, prefixLength);
            memcpy(search + prefixLength, "_bits", 6);
            const char *declaration = strstr(line, search);
            if (declaration == nullptr) continue;

            // The item type is read from the words in front of the array's
            // name first, so that a name such as "shortcut" does not decide it.
            size_t typeSpan = static_cast<size_t>(declaration - line);
            if (containsWithin(line, typeSpan, "short"))
                header->isChar = 0;
            else if (containsWithin(line, typeSpan, "char"))
                header->isChar = 1;
            else if (strstr(line, "short") != nullptr)
                header->isChar = 0;
            else if (strstr(line, "char") != nullptr)
                header->isChar = 1;
            else {
                rc = RC_NOT_XBM;
                break;
            }
            declared = true;
        }

        const char *brace = strchr(line, '{');
        if (brace == nullptr) continue;
        // The file stands at P = S + L + 1, so the byte after the brace,
        // S + b + 1, is P - L + b. Without P the offset would be garbage
        // reported as success.
        i32 position = hostSeek(file, 0, HOST_SEEK_CURRENT);
        i32 dataOffset =
            position < 0 ? -1
                         : xbmPositionAt(position, static_cast<int64_t>(brace - line) -
                                                       static_cast<int64_t>(strlen(line)));
        if (dataOffset < 0) {
            rc = RC_SEEK_FAILED;
            break;
        }
        header->dataOffset = dataOffset;
        rc = (header->width == 0 || header->height == 0) ? RC_NOT_XBM : RC_SUCCESS;
        break;
    }

    hostSeek(file, startPosition, HOST_SEEK_START);
    if (header->name != nullptr) {
        hostFree(header->name);
        header->name = nullptr;
    }
    return rc;
}

// ---- Row decoder ----

// How far past a line's terminator the quick steps below may look, so that
// they can take an item's digits together before testing them: quickHexItem
// reads d[0] to d[2] once "0x" is seen, and d[0] may be the terminator; the
// quick run reads two table entries at a time, one byte past at most. The
// decoder's line buffer holds this many zero bytes behind the longest line.
enum { QUICK_LOOK_AHEAD = 2 };

// The common items, 0x and two or four hexadecimal digits, read without the
// general parser where the quick run below stopped at one without its
// comma (the last item of a cut line, or of the picture). The literal's
// end, or null when the text at p is not such an item; the value is left in
// *value. The run reads the same items in its own loop, through bit-reversed
// digits, for speed.
static inline const uint8_t *quickHexItem(const uint8_t *p, u32 *value) {
    if (p[0] != '0' || (p[1] | 0x20) != 'x') return nullptr;
    const uint8_t *d = p + 2;
    u32 h0 = CHARS.digit[d[0]], h1 = CHARS.digit[d[1]], h2 = CHARS.digit[d[2]];
    if ((h0 | h1) >= 16) return nullptr;
    if (h2 >= 16) {
        *value = h0 << 4 | h1;
        return d + 2;
    }
    u32 h3 = CHARS.digit[d[3]];
    if (h3 >= 16 || CHARS.digit[d[4]] < 16) return nullptr;
    *value = h0 << 12 | h1 << 8 | h2 << 4 | h3;
    return d + 4;
}

// The common run, "0x" items of two or four digits each followed by its
// comma (blanks between allowed), in a loop of its own: it stops in front
// of the first unit that is not such an item or once the row is full, and
// returns where it stopped. Its bytes go straight out bit-reversed, each
// made of two digits through one table.
template <bool CHAR_ITEMS>
__attribute__((noinline)) static const uint8_t *quickRun(const uint8_t *at, uint8_t **outAt,
                                                        uint8_t *outEnd) {
    const uint16_t *nibble = CHARS.reversedNibble;
    uint8_t *out = *outAt;
    do {
        while (*at == ' ') at++;
        // "0x" or "0X" in one compare; the byte behind a terminator is padding.
        if ((static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | 0x2000) != 0x7830) break;
        // The digits' table entries may lie up to two bytes past the line's
        // terminator, which the padding holds; a byte counts only once the
        // ones before it were digits.
        u32 high = nibble[at[2]] | static_cast<u32>(nibble[at[3]]) << 4;
        if (high >= 0x100) break;
        const uint8_t *next = at + 4;
        u32 low = high;
        bool wide = (nibble[at[4]] & 0x100) == 0;
        if (wide) {
            low = nibble[at[4]] | static_cast<u32>(nibble[at[5]]) << 4;
            if (low >= 0x100 || (nibble[at[6]] & 0x100) == 0) break;
            next = at + 6;
        }
        if (*next != ',') {
            while (*next == ' ') next++;
            if (*next != ',') break;
        }
        if (CHAR_ITEMS) {
            *out++ = static_cast<uint8_t>(low);
        } else {
            // A short item's high byte is zero, and so is its reversal.
            out[0] = static_cast<uint8_t>(low);
            if (out + 1 < outEnd) out[1] = wide ? static_cast<uint8_t>(high) : 0;
            out += 2;
        }
        at = next + 1;
    } while (out < outEnd);
    *outAt = out;
    return at;
}

// The row decoder; rowTested says the caller has found rowData writable for
// rowLength bytes already, so that no system call is made per row.
static i32 decodeRow(i32 file, const XbmHeader *header, uint8_t *rowData, u32 rowLength,
                     uint8_t isChar, bool rowTested) {
    // A negative width has no row length; widened so that no width overflows.
    i32 expected = xbmRowBytes(header->width);
    if (expected < 0 || static_cast<u32>(expected) != rowLength) return RC_BAD_BUFFER;
    if (rowData == nullptr || (!rowTested && !hostRangeWritable(rowData, rowLength)))
        return RC_BAD_BUFFER;
    memset(rowData, 0, rowLength);

    // Zeroed once, so that every byte the quick run may look at is defined;
    // the line reader is given XBM_LINE_SIZE bytes and never writes past
    // them, so the padding stays zero for every line.
    char line[XBM_LINE_SIZE + QUICK_LOOK_AHEAD];
    static_assert(sizeof line - XBM_LINE_SIZE >= QUICK_LOOK_AHEAD,
                  "the quick steps' look-ahead lies within the line buffer");
    memset(line, 0, sizeof line);
    const char *cursor = line;
    bool freshLine = true;
    bool commaAfterItem = false;

    for (u32 index = 0; index < rowLength;) {
        if (freshLine) {
            i32 rc = readOwnLine(file, line, XBM_LINE_SIZE);
            if (rc != RC_SUCCESS) return rc;
            cursor = line;
            freshLine = false;
        }

        const uint8_t *run = reinterpret_cast<const uint8_t *>(cursor);
        uint8_t *out = rowData + index;
        const uint8_t *at = isChar ? quickRun<true>(run, &out, rowData + rowLength)
                                   : quickRun<false>(run, &out, rowData + rowLength);
        index = static_cast<u32>(out - rowData);
        if (at != run) {
            commaAfterItem = true;
            cursor = reinterpret_cast<const char *>(at);
        }
        if (index >= rowLength) break;
        while (*at == ' ') at++;
        // Only blanks left: the general parser would find nothing either.
        if (*at == '\0') {
            freshLine = true;
            continue;
        }
        u32 value;
        const char *end = reinterpret_cast<const char *>(quickHexItem(at, &value));
        if (end == nullptr) value = static_cast<u32>(xbmParseInt(cursor, &end)) & 0xFFFF;
        bool parsed = end != cursor;
        // A literal holds no comma, so the search for the one after it may
        // start at its end.
        const char *comma = end;
        while (*comma != ',' && *comma != '\0') comma++;
        bool hasComma = *comma == ',';
        if (hasComma)
            cursor = comma + 1;
        else
            freshLine = true;
        // Empty fields, words and the closing brace take no byte.
        if (!parsed) continue;

        rowData[index] = XBM_REVERSED.bits[value & 0xFF];
        if (isChar) {
            index += 1;
        } else {
            if (index + 1 < rowLength) rowData[index + 1] = XBM_REVERSED.bits[value >> 8];
            index += 2;
        }
        commaAfterItem = hasComma;
    }

    if (commaAfterItem) {
        // The file stands at S + L + 1 and the cursor at index k of the
        // line; the next row starts at S + k, L + 1 - k bytes back.
        // At most a line and its end back, so the offset always fits; the
        // kernel refuses a target before the start of the file.
        int64_t back = static_cast<int64_t>(strlen(line)) + 1 - (cursor - line);
        if (hostSeek(file, static_cast<i32>(-back), HOST_SEEK_CURRENT) < 0) return RC_SEEK_FAILED;
    }
    return RC_SUCCESS;
}

i32 xbmDecodeRow(i32 file, const XbmHeader *header, uint8_t *rowData, u32 rowLength,
                 uint8_t isChar) {
    return decodeRow(file, header, rowData, rowLength, isChar, false);
}

i32 xbmDecodeTestedRow(i32 file, const XbmHeader *header, uint8_t *rowData, u32 rowLength,
                       uint8_t isChar) {
    return decodeRow(file, header, rowData, rowLength, isChar, true);
}

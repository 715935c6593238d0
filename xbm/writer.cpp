// XBM writing: the header writer and the row writer. Each call assembles its
// text in one output block from the kernel and releases it before returning;
// the state of the text lies in the file alone.
#include <string.h>

#include "xbm/xbm.h"

// ---- Tables for the per-item path ----

// " 0x%02x ," of every byte value, as the row's byte gives it: the bits
// reversed, and complemented in the second half.
enum { ITEM_SIZE = 7, CLOSING_SIZE = 4 };

struct ItemTable {
    char text[2][256][8];  // [complemented][row byte]; the 8th byte pads for 8-byte copies
};

static constexpr ItemTable makeItemTable() {
    ItemTable t{};
    const char digits[] = "0123456789abcdef";
    for (int mask = 0; mask < 2; mask++) {
        for (int b = 0; b < 256; b++) {
            const int v = XBM_REVERSED.bits[b] ^ (mask ? 0xFF : 0);
            const char item[ITEM_SIZE] = {' ', '0', 'x', digits[v >> 4], digits[v & 15], ' ', ','};
            for (int i = 0; i < ITEM_SIZE; i++) t.text[mask][b][i] = item[i];
            t.text[mask][b][ITEM_SIZE] = ' ';
        }
    }
    return t;
}

static constexpr ItemTable ITEMS = makeItemTable();

static const char CLOSING[CLOSING_SIZE] = {'}', ';', ' ', '\n'};

// ---- Header writer ----

// Copies text to out and returns the position behind it.
static char *putText(char *out, const char *text) {
    size_t n = strlen(text);
    memcpy(out, text, n);
    return out + n;
}

// Signed decimal without padding, as "%d" gives it.
static char *putDecimal(char *out, i32 value) {
    char digits[12];
    size_t n = 0;
    u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *out++ = '-';
    while (n > 0) *out++ = digits[--n];
    return out;
}

i32 xbmWriteHeader(i32 file, const XbmHeader *header) {
    // Longer identifiers give a declaration line that the reader refuses;
    // refused before the kernel is asked for anything.
    const char *name = header->name;
    if (name == nullptr) return RC_BAD_BUFFER;
    size_t nameLength = 0;
    while (nameLength <= XBM_MAX_NAME && name[nameLength] != '\0') nameLength++;
    if (nameLength > XBM_MAX_NAME) return RC_BAD_BUFFER;

    char *block = static_cast<char *>(hostAlloc(XBM_OUT_BLOCK_SIZE));
    if (block == nullptr) return RC_TEXT_ALLOC_FAILED;

    i32 rc = RC_SUCCESS;
    if (hostSeek(file, 0, HOST_SEEK_START) < 0) {
        rc = RC_SEEK_FAILED;
    } else {
        // At most 68 + 3 * 221 + 2 * 11 = 753 bytes: the block always holds it.
        char *end = block;
        end = putText(end, "#define ");
        end = putText(end, name);
        end = putText(end, "_width ");
        end = putDecimal(end, header->width);
        end = putText(end, " \n#define ");
        end = putText(end, name);
        end = putText(end, "_height ");
        end = putDecimal(end, header->height);
        end = putText(end, " \nstatic unsigned char ");
        end = putText(end, name);
        end = putText(end, "_bits[] = { ");
        i32 length = static_cast<i32>(end - block);
        if (hostWrite(file, block, static_cast<u32>(length)) != length) rc = RC_WRITE_FAILED;
    }
    hostFree(block);
    return rc;
}

// ---- Row writer ----

// Hands the block's first position bytes to one write.
static i32 flush(i32 file, const char *block, u32 position) {
    return hostWrite(file, block, position) == static_cast<i32>(position) ? RC_SUCCESS
                                                                           : RC_WRITE_FAILED;
}

// The row's text through the block: items, then the closing when isLast.
static i32 putRow(i32 file, char *block, const uint8_t *rowData, i32 items, uint8_t mask,
                  u32 isLast) {
    const char(*item)[8] = ITEMS.text[mask ? 1 : 0];
    block[0] = '\n';
    u32 position = 1;
    for (i32 j = 0; j < items;) {
        // The block is written when the next item no longer fits, as before
        // every item; the items that fit go in one run, each but the last
        // as one 8-byte copy whose pad byte the next item overwrites.
        u32 fit = (XBM_OUT_BLOCK_SIZE - position) / ITEM_SIZE;
        if (fit == 0) {
            i32 rc = flush(file, block, position);
            if (rc != RC_SUCCESS) return rc;
            position = 0;
            continue;
        }
        i32 last = items - j < static_cast<i32>(fit) ? items : j + static_cast<i32>(fit);
        for (; j + 1 < last; j++, position += ITEM_SIZE)
            memcpy(block + position, item[rowData[j]], 8);
        memcpy(block + position, item[rowData[j]], ITEM_SIZE);
        position += ITEM_SIZE;
        j++;
    }
    if (isLast) {
        // The closing takes the place of the last item's comma, or of the
        // row's line feed when it has no items.
        position--;
        if (CLOSING_SIZE > XBM_OUT_BLOCK_SIZE - position) {
            i32 rc = flush(file, block, position);
            if (rc != RC_SUCCESS) return rc;
            position = 0;
        }
        memcpy(block + position, CLOSING, CLOSING_SIZE);
        position += CLOSING_SIZE;
    }
    return flush(file, block, position);
}

i32 xbmWriteRow(i32 file, const XbmHeader *header, const uint8_t *rowData, u32 rowLength,
                u32 isLast) {
    const uint8_t mask = header->invert ? 0xFF : 0x00;
    char *block = static_cast<char *>(hostAlloc(XBM_OUT_BLOCK_SIZE));
    if (block == nullptr) return RC_TEXT_ALLOC_FAILED;

    // A negative width has no row length; bytes beyond the items are not read.
    i32 items = xbmRowBytes(header->width);
    i32 rc;
    if (items < 0 || rowLength < static_cast<u32>(items) || (items > 0 && rowData == nullptr))
        rc = RC_BAD_BUFFER;
    else
        rc = putRow(file, block, rowData, items, mask, isLast);
    hostFree(block);
    return rc;
}

// The info query: screens out DXF text, then reports the header's size.
#include <string.h>

#include "filter/filter.h"
#include "xbm/xbm.h"

static bool isSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Next token of text[*pos, length); sets *start and returns its length, 0 at the end.
static size_t screenToken(const uint8_t *text, size_t length, size_t *pos, size_t *start) {
    size_t i = *pos;
    while (i < length && isSeparator(text[i])) i++;
    *start = i;
    while (i < length && !isSeparator(text[i])) i++;
    *pos = i;
    return i - *start;
}

static bool tokenIs(const uint8_t *token, size_t length, const char *word) {
    size_t n = strlen(word);
    if (length != n) return false;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = token[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

i32 xbmIsForeign(void *request) {
    i32 file = recGetI32(request, INFO_REQ_FILE_HANDLE);
    uint8_t *buffer = static_cast<uint8_t *>(hostAlloc(XBM_SCREEN_SIZE));
    if (buffer == nullptr) return RC_ALLOC_FAILED;

    hostSeek(file, 0, HOST_SEEK_START);
    i32 count = hostRead(file, buffer, XBM_SCREEN_SIZE);
    size_t length = count > 0 ? static_cast<size_t>(count) : 0;
    const void *zero = memchr(buffer, 0, length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const uint8_t *>(zero) - buffer);

    size_t pos = 0, start = 0;
    size_t firstLength = screenToken(buffer, length, &pos, &start);
    const uint8_t *first = buffer + start;
    bool foreign = false;
    if (tokenIs(first, firstLength, "999")) {
        foreign = true;
    } else if (tokenIs(first, firstLength, "0")) {
        size_t secondLength = screenToken(buffer, length, &pos, &start);
        foreign = tokenIs(buffer + start, secondLength, "SECTION");
    }

    if (foreign) hostSeek(file, 0, HOST_SEEK_START);
    hostFree(buffer);
    return foreign ? 1 : RC_NOT_XBM;
}

extern "C" i32 FLT_CALL fltInfo(void *request) {
    if (request == nullptr) return RC_BAD_BUFFER;
    void *fileInfo = recGetPtr(request, INFO_REQ_FILE_INFO);
    if (fileInfo == nullptr) return RC_BAD_BUFFER;

    // A failed allocation in the screen lets the query go on.
    if (xbmIsForeign(request) == 1) return RC_NOT_XBM;

    XbmHeader header;
    i32 rc = xbmParseHeader(recGetI32(request, INFO_REQ_FILE_HANDLE), &header);
    if (rc != RC_SUCCESS) return rc;

    // Hosts allocate from the reported size: a negative size, or one that
    // does not fit a signed 32-bit count, is never reported.
    if (header.width < 0 || header.height < 0) return RC_NOT_XBM;
    int64_t memorySize = 4 * ((static_cast<int64_t>(header.width) + 31) / 32) * header.height;
    if (memorySize > 0x7FFFFFFF) return RC_NOT_XBM;

    recSetI32(fileInfo, FILEINFO_FORMAT_ID, XBM_FORMAT_ID);
    recSetI32(fileInfo, FILEINFO_WIDTH, header.width);
    recSetI32(fileInfo, FILEINFO_HEIGHT, header.height);
    recSetI32(fileInfo, FILEINFO_BITS_PER_PIXEL, 1);
    recSetI32(fileInfo, FILEINFO_FIELD_60, 0);
    recSetI32(fileInfo, FILEINFO_FIELD_64, 0);
    recSetI32(fileInfo, FILEINFO_MEMORY_SIZE, static_cast<i32>(memorySize));
    return RC_SUCCESS;
}

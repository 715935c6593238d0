// The save of a picture the input chooses (size, bytes, file name, colour
// byte, orientations): the host's release exactly once, nothing left behind,
// and the written file loads back into the rows that were saved.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "filter/filter.h"
#include "fuzz/fuzz_check.h"
#include "xbm/xbm.h"

namespace {

// State the save's callbacks share through one object. The prepare callback hands out pointers
// into it, so neither the object nor its row buffer may move or be resized until the save returns.
struct SaveHost {
    uint8_t prepared[64];
    uint8_t colours[16];
    std::vector<std::vector<uint8_t>> rows;  // the view's rows, by index
    std::vector<uint8_t> rowBuffer;
    int prepares = 0, releases = 0;
};

// Finds its SaveHost through convArg1, which holds the object's address; pointers are 32 bits wide
// here, so it fits a u32. The addresses given out are the ones the release must bring back.
i32 FLT_CALL prepare(void *bitmap, void **prepared, i32 bitsPerPixel, u32 *, uint8_t **rowBuffer,
                     i32 one, u32 convArg1, u32, uint8_t **colourBlock) {
    SaveHost *h = reinterpret_cast<SaveHost *>(convArg1);
    FUZZ_CHECK(bitmap != nullptr && bitsPerPixel == 1 && one == 1);
    h->prepares++;
    *prepared = h->prepared;
    *rowBuffer = h->rowBuffer.data();
    *colourBlock = h->colours;
    return 1;
}

i32 FLT_CALL getRow(void *, void *prepared, uint8_t *rowBuffer, i32 rowIndex, i32 one, u32,
                    u32 convArg1, u32, uint8_t *) {
    SaveHost *h = reinterpret_cast<SaveHost *>(convArg1);
    // A row asked for after the release would read buffers the host has already taken back, so the
    // count must still be 0.
    FUZZ_CHECK(prepared == h->prepared && one == 1 && h->releases == 0);
    FUZZ_CHECK(rowIndex >= 0 && static_cast<size_t>(rowIndex) < h->rows.size());
    if (!h->rows[rowIndex].empty())
        memcpy(rowBuffer, h->rows[rowIndex].data(), h->rows[rowIndex].size());
    return 1;
}

// The release callback receives no conversion arguments, so it finds its host through this global,
// which each run sets before it calls the save.
SaveHost *currentHost = nullptr;

i32 FLT_CALL releaseCounted(void *, void **prepared, u32 *, uint8_t **rowBuffer,
                            uint8_t **colourBlock) {
    SaveHost *h = currentHost;
    FUZZ_CHECK(*prepared == h->prepared && *rowBuffer == h->rowBuffer.data());
    FUZZ_CHECK(*colourBlock == h->colours);
    h->releases++;
    return 1;
}

struct Loaded {
    std::vector<std::vector<uint8_t>> rows;
};

// Gathers rows in the order the load delivers them. The row is copied because the load may reuse
// its buffer; its length comes from the descriptor's width.
i32 FLT_CALL collect(u32 userData, void *bitmap, uint8_t *row, u32, i32, i32, u32) {
    Loaded *l = reinterpret_cast<Loaded *>(userData);
    size_t bytes = static_cast<size_t>((recGetI32(bitmap, BMP_WIDTH) + 7) / 8);
    l->rows.push_back(std::vector<uint8_t>(row, row + bytes));
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    // Zero stays possible for both sizes, so that the refusal of empty pictures is reached too.
    const i32 width = data[0] % 70;
    const i32 height = data[1] % 20;
    const uint8_t colour = data[2];
    const bool bottomUp = data[3] & 1;
    const i32 viewOrientations[4] = {0, 1, 4, 8};
    // Bit 0 gives the source's direction, bits 1 and 2 the view's orientation: a byte of 5 means
    // bottom-up with index 2, orientation 4.
    const i32 viewOrientation = viewOrientations[(data[3] >> 1) & 3];
    size_t nameLength = data[4] % 48;
    data += 5;
    size -= 5;
    if (nameLength > size) nameLength = size;
    std::string name(reinterpret_cast<const char *>(data), nameLength);
    // A zero byte would end the name early for the save, while the file lookups below use the
    // whole string.
    for (char &c : name)
        if (c == '\0') c = 'x';
    data += nameLength;
    size -= nameLength;

    fkReset();
    SaveHost host;
    currentHost = &host;
    memset(host.prepared, 0, sizeof host.prepared);
    recSetI32(host.prepared, BMP_WIDTH, width);
    recSetI32(host.prepared, BMP_HEIGHT, height);
    recSetI32(host.prepared, BMP_ORIENTATION, viewOrientation);
    memset(host.colours, 0, sizeof host.colours);
    host.colours[XBM_COLOUR_BYTE] = colour;
    const bool transposed = viewOrientation == 4 || viewOrientation == 8;
    const i32 count = transposed ? width : height;
    const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
    size_t at = 0;
    for (i32 y = 0; y < count; y++) {
        std::vector<uint8_t> row(rowBytes);
        // The remaining input is repeated as often as the rows need; with none left the rows are
        // zero.
        for (uint8_t &b : row) b = size ? data[at++ % size] : 0;
        host.rows.push_back(row);
    }
    // The extra byte keeps the buffer non-empty at width 0, so its pointer is real even then.
    host.rowBuffer.assign(rowBytes + 1, 0);

    uint8_t source[64] = {};
    recSetI32(source, BMP_ORIENTATION, bottomUp ? 1 : 0);
    std::vector<uint8_t> request(1435, 0);
    const char *fileName = name.c_str();
    void *bitmap = source;
    PrepareCallback p = prepare;
    ReleaseCallback r = releaseCounted;
    GetRowCallback g = getRow;
    memcpy(&request[SAVE_REQ_FILE_NAME], &fileName, 4);
    memcpy(&request[SAVE_REQ_BITMAP], &bitmap, 4);
    recSetI32(request.data(), SAVE_REQ_BITS_PER_PIXEL, 1);
    SaveHost *hostAddress = &host;
    memcpy(&request[SAVE_REQ_CONV_ARG1], &hostAddress, 4);
    memcpy(&request[SAVE_REQ_PREPARE], &p, 4);
    memcpy(&request[SAVE_REQ_RELEASE], &r, 4);
    memcpy(&request[SAVE_REQ_GET_ROW], &g, 4);

    i32 rc = fltSave(request.data());
    // The release is due even when the view is refused, because the prepare has succeeded by then.
    FUZZ_CHECK(host.prepares == 1 && host.releases == 1);
    fuzzCheckNothingLeft();
    // A picture without pixels, or a transposed view that is not square, is
    // refused before the file is made.
    if (width == 0 || height == 0 || (transposed && width != height)) {
        FUZZ_CHECK(rc == RC_BAD_BUFFER);
        FUZZ_CHECK(!fkFileExists(name));
        return 0;
    }
    FUZZ_CHECK(rc == RC_SUCCESS);

    // Read back: the rows in file order, complemented when the colour asked.
    i32 file = fkHostOpen(name);
    XbmHeader header;
    i32 parsed = xbmParseHeader(file, &header);
    fkHostClose(file);
    FUZZ_CHECK(parsed == RC_SUCCESS && header.width == width && header.height == height);
    FUZZ_CHECK(header.isChar == 1);

    uint8_t descriptor[64] = {};
    recSetI32(descriptor, BMP_WIDTH, width);
    // Only square transposed views get this far, so count equals height here.
    recSetI32(descriptor, BMP_HEIGHT, count);
    Loaded loaded;
    std::vector<uint8_t> loadRequest(92, 0);
    void *d = descriptor;
    RowCallback c = collect;
    Loaded *l = &loaded;
    memcpy(&loadRequest[LOAD_REQ_FILE_NAME], &fileName, 4);
    memcpy(&loadRequest[LOAD_REQ_BITMAP], &d, 4);
    memcpy(&loadRequest[LOAD_REQ_ROW_CALLBACK], &c, 4);
    memcpy(&loadRequest[LOAD_REQ_USER_DATA], &l, 4);
    FUZZ_CHECK(fltLoad(loadRequest.data()) == RC_SUCCESS);
    FUZZ_CHECK(loaded.rows.size() == static_cast<size_t>(count));
    // Mirrors the save's threshold: 126 complements the rows, 127 leaves them as they are.
    const uint8_t mask = colour < 127 ? 0xFF : 0x00;
    for (i32 k = 0; k < count; k++) {
        // A bottom-up source is saved from its last row: with count 4, file row 0 is view row 3.
        const std::vector<uint8_t> &want = host.rows[bottomUp ? count - 1 - k : k];
        // Whole bytes are compared, so at width 9 the seven spare bits of the second byte must
        // survive as well.
        for (size_t j = 0; j < rowBytes; j++) FUZZ_CHECK(loaded.rows[k][j] == (want[j] ^ mask));
    }
    fuzzCheckNothingLeft();
    return 0;
}

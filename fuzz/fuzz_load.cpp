// The load on any bytes. The last two input bytes choose how the host's
// descriptor differs from the file's size, so that mismatched widths and
// short and long heights are reached: one row buffer, rows in order, the
// descriptor prepared exactly when the palette exists, nothing left behind.
#include <stdint.h>
#include <string.h>

#include <string>

#include "filter/filter.h"
#include "fuzz/fuzz_check.h"
#include "xbm/xbm.h"

namespace {

struct Seen {
    i32 rows;
    i32 rowLength;
};

i32 FLT_CALL checkRow(u32 userData, void *bitmap, uint8_t *row, u32 flags, i32 rowIndex, i32 one,
                      u32 passThrough) {
    Seen *seen = reinterpret_cast<Seen *>(userData);
    FUZZ_CHECK(rowIndex == seen->rows && one == 1 && passThrough == 0x600D);
    FUZZ_CHECK((flags & ROW_ALWAYS) == ROW_ALWAYS);
    FUZZ_CHECK(((flags & ROW_FIRST) != 0) == (rowIndex == 0));
    FUZZ_CHECK(((flags & ROW_LAST) != 0) == (rowIndex == recGetI32(bitmap, BMP_HEIGHT) - 1));
    // The whole row must be readable; the sanitizer sees any overrun.
    volatile uint8_t sum = 0;
    for (i32 i = 0; i < seen->rowLength; i++) sum = static_cast<uint8_t>(sum + row[i]);
    (void)sum;
    seen->rows++;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int8_t widthDelta = static_cast<int8_t>(data[size - 2]);
    const int8_t heightDelta = static_cast<int8_t>(data[size - 1]);
    size -= 2;

    fkReset();
    fkSetFile("in.xbm", std::string(reinterpret_cast<const char *>(data), size));

    // The size the host would take from the info query, then changed.
    i32 width = 16, height = 4;
    i32 file = fkHostOpen("in.xbm");
    XbmHeader header;
    if (xbmParseHeader(file, &header) == RC_SUCCESS) {
        width = header.width;
        height = header.height;
    }
    fkHostClose(file);
    // Pictures too large to stream quickly are left to the other checks.
    if (width < 0 || width > 1 << 16) width = 64;
    if (height < 0 || height > 1 << 12) height = 64;
    width += widthDelta / 16;
    height += heightDelta / 32;

    uint8_t descriptor[64];
    memset(descriptor, 0xEE, sizeof descriptor);
    recSetI32(descriptor, BMP_WIDTH, width);
    recSetI32(descriptor, BMP_HEIGHT, height);
    Seen seen = {0, width < 0 ? 0 : (width + 7) / 8};
    uint8_t request[92] = {};
    const char *name = "in.xbm";
    void *bitmap = descriptor;
    RowCallback callback = checkRow;
    memcpy(request + LOAD_REQ_FILE_NAME, &name, 4);
    memcpy(request + LOAD_REQ_BITMAP, &bitmap, 4);
    memcpy(request + LOAD_REQ_ROW_CALLBACK, &callback, 4);
    recSetI32(request, LOAD_REQ_PASS_THROUGH, 0x600D);
    Seen *seenAddress = &seen;
    memcpy(request + LOAD_REQ_USER_DATA, &seenAddress, 4);

    i32 rc = fltLoad(request);
    FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_NOT_XBM || rc == RC_BAD_DATA || rc == RC_BAD_BUFFER);
    bool prepared = recGetI32(descriptor, BMP_FIELD_36) == 2;
    FUZZ_CHECK(fkPaletteCount() == (prepared ? 1 : 0));
    if (prepared) {
        FUZZ_CHECK(recGetI32(descriptor, BMP_ORIENTATION) == 0 && recGetI32(descriptor, BMP_FIELD_48) == 2);
    } else {
        FUZZ_CHECK(seen.rows == 0);
        for (int i = 16; i < 64; i++) FUZZ_CHECK(descriptor[i] == 0xEE);
    }
    if (rc == RC_SUCCESS) FUZZ_CHECK(seen.rows == (height > 0 ? height : 0));
    FUZZ_CHECK(seen.rows <= (height > 0 ? height : 0));
    // One row buffer per load, whatever the height.
    FUZZ_CHECK(fkCallCount(FK_ALLOC) <= 3);
    fuzzCheckNothingLeft();
    return 0;
}

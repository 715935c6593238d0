// The info query on any bytes: a result the query may give, FileInfo written
// on success only and with a size a host can allocate, nothing left behind.
#include <stdint.h>
#include <string.h>

#include <string>

#include "filter/filter.h"
#include "fuzz/fuzz_check.h"
#include "xbm/xbm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fkReset();
    fkSetFile("in.xbm", std::string(reinterpret_cast<const char *>(data), size));
    i32 file = fkHostOpen("in.xbm");

    uint8_t fileInfo[128];
    memset(fileInfo, 0x5A, sizeof fileInfo);
    uint8_t request[12] = {};
    recSetI32(request, INFO_REQ_FILE_HANDLE, file);
    void *info = fileInfo;
    memcpy(request + INFO_REQ_FILE_INFO, &info, sizeof info);

    i32 rc = fltInfo(request);
    FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_NOT_XBM || rc == RC_BAD_DATA);
    if (rc == RC_SUCCESS) {
        i32 width = recGetI32(fileInfo, FILEINFO_WIDTH);
        i32 height = recGetI32(fileInfo, FILEINFO_HEIGHT);
        FUZZ_CHECK(width > 0 && height > 0);
        FUZZ_CHECK(recGetI32(fileInfo, FILEINFO_FORMAT_ID) == XBM_FORMAT_ID);
        FUZZ_CHECK(recGetI32(fileInfo, FILEINFO_BITS_PER_PIXEL) == 1);
        int64_t memory = 4 * ((static_cast<int64_t>(width) + 31) / 32) * height;
        FUZZ_CHECK(recGetI32(fileInfo, FILEINFO_MEMORY_SIZE) == memory);
        FUZZ_CHECK(fileInfo[4] == 0x5A && fileInfo[32] == 0x5A && fileInfo[40] == 0x5A);
    } else {
        for (uint8_t b : fileInfo) FUZZ_CHECK(b == 0x5A);
    }
    // The host's handle stays open and is the host's to close.
    FUZZ_CHECK(fkPosition(file) >= 0);
    fkHostClose(file);
    fuzzCheckNothingLeft();
    return 0;
}

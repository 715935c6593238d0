// A load as a host runs it, timed: the built module, the real kernel, files
// on disk. For each FILE: info, then a load into a descriptor of the reported
// size; prints the time, the text's throughput and the peak resident size,
// which must not grow with the picture since rows stream through one buffer.
//   load_bench FILE...
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

#include "host/host.h"
#include "hostlib/module.h"
#include "xbmfilter.h"

namespace {

i32 FLT_CALL countRow(u32 userData, void *, uint8_t *row, u32, i32, i32, u32) {
    // Touch the row as a host would.
    *reinterpret_cast<uint32_t *>(userData) += row[0];
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: load_bench FILE...\n");
        return 2;
    }
    FilterModule module;
    std::string error;
    if (!loadModule(defaultModulePath(), &module, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        auto start = std::chrono::steady_clock::now();
        i32 file = hostOpen(argv[i], HOST_OPEN_BINARY, HOST_MODE_READ);
        FileInfo fi;
        InfoRequest info = {};
        info.fileHandle = file;
        info.fileInfo = &fi;
        i32 rc = file < 0 ? RC_OPEN_FAILED : module.info(&info);
        i32 size = file < 0 ? 0 : hostSeek(file, 0, 2);
        if (file >= 0) hostClose(file);
        uint32_t sink = 0;
        if (rc == RC_SUCCESS) {
            BitmapDescriptor bitmap;
            memset(&bitmap, 0, sizeof bitmap);
            bitmap.width = fi.width;
            bitmap.height = fi.height;
            LoadRequest request = {};
            request.fileName = argv[i];
            request.bitmap = &bitmap;
            request.rowCallback = countRow;
            request.userData = reinterpret_cast<uint32_t>(&sink);
            rc = module.load(&request);
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        printf("%s: result %d, %.3f s, %.0f MB/s, peak resident %ld KiB\n", argv[i], rc,
               took.count(), size / 1e6 / took.count(), usage.ru_maxrss);
        if (rc != RC_SUCCESS) status = 1;
    }
    unloadModule(&module);
    return status;
}

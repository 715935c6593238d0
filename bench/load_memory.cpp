// Peak memory of a load as a host runs it: the built module, the real
// kernel, a picture on disk. Usage: load_memory WIDTH HEIGHT [DIR]
// Writes a WIDTH x HEIGHT picture (one row per line), loads it and prints the
// process's peak resident size; the picture streams through one row buffer,
// so the peak must not grow with the height.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "host/host.h"
#include "module.h"
#include "xbmfilter.h"

namespace {

// Writes the picture row by row so the generator itself stays small.
bool writePicture(const std::string &path, int width, int height) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "#define big_width %d \n#define big_height %d \nstatic unsigned char big_bits[] = { ",
            width, height);
    int bytes = (width + 7) / 8;
    unsigned seed = 1;
    for (int y = 0; y < height; y++) {
        fputc('\n', f);
        for (int j = 0; j < bytes; j++) {
            seed = seed * 1103515245u + 12345u;
            if (y + 1 == height && j + 1 == bytes)
                fprintf(f, " 0x%02x }; \n", (seed >> 16) & 0xFF);
            else
                fprintf(f, " 0x%02x ,", (seed >> 16) & 0xFF);
        }
    }
    return fclose(f) == 0;
}

i32 FLT_CALL countRow(u32 userData, void *, uint8_t *, u32, i32, i32, u32) {
    ++*reinterpret_cast<long *>(userData);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: load_memory WIDTH HEIGHT [DIR]\n");
        return 2;
    }
    int width = atoi(argv[1]), height = atoi(argv[2]);
    std::string path = std::string(argc > 3 ? argv[3] : "/tmp") + "/load_memory.xbm";
    if (!writePicture(path, width, height)) return 1;

    FilterModule module;
    std::string error;
    if (!loadModule(defaultModulePath(), &module, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);

    BitmapDescriptor bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = width;
    bitmap.height = height;
    long rows = 0;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = countRow;
    request.userData = reinterpret_cast<uint32_t>(&rows);
    i32 rc = module.load(&request);

    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    printf("%d x %d: result %d, %ld rows, peak resident %ld KiB (%ld KiB before the load)\n", width,
           height, rc, rows, after.ru_maxrss, before.ru_maxrss);
    unloadModule(&module);
    remove(path.c_str());
    return rc == RC_SUCCESS && rows == height ? 0 : 1;
}

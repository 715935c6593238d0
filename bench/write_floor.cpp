// The floor an encode is measured against: write-through writes to a new
// file, one pwrite each and nothing else.
//   write_floor [--durable] FILE [COUNT]      COUNT writes of 1023 bytes (57000)
//   write_floor [--durable] --rows WIDTH HEIGHT FILE
// --rows makes the writes the row writer's contract makes for a picture of
// 8-bit items: one for the header, then per row its line feed and items of
// seven characters in writes of 1023, then 1022 bytes, and the rest; the
// last row ends in the closing instead of its comma. With --durable the
// file is made under a temporary name, flushed to the disk and renamed over
// FILE, and the folder is flushed, as the tool's output door does with every
// file it makes.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum { HEADER_BYTES = 97, FIRST = 1023, LATER = 1022, ITEM = 7 };

// The sizes of every write, in order.
std::vector<unsigned> contractWrites(long width, long height) {
    std::vector<unsigned> sizes{HEADER_BYTES};
    const long items = (width + 7) / 8;
    for (long y = 0; y < height; y++) {
        // Line feed and items; the last row drops its final comma and ends
        // in " };" and a line feed.
        long rest = 1 + ITEM * items + (y + 1 == height ? 3 : 0);
        unsigned piece = FIRST;
        while (rest > 0) {
            unsigned size = rest > piece ? piece : static_cast<unsigned>(rest);
            sizes.push_back(size);
            rest -= size;
            piece = LATER;
        }
    }
    return sizes;
}

}  // namespace

int main(int argc, char **argv) {
    bool durable = argc > 1 && strcmp(argv[1], "--durable") == 0;
    if (durable) {
        argv++;
        argc--;
    }
    std::vector<unsigned> sizes;
    std::string target;
    if (argc == 5 && strcmp(argv[1], "--rows") == 0) {
        sizes = contractWrites(atol(argv[2]), atol(argv[3]));
        target = argv[4];
    } else if (argc == 2 || argc == 3) {
        sizes.assign(argc == 3 ? atol(argv[2]) : 57000, 1023);
        target = argv[1];
    } else {
        fprintf(stderr, "usage: write_floor [--durable] FILE [COUNT]\n"
                        "       write_floor [--durable] --rows WIDTH HEIGHT FILE\n");
        return 2;
    }
    const std::string made = durable ? target + ".floor-tmp" : target;
    int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    static char block[FIRST];
    memset(block, ',', sizeof block);
    off_t at = 0;
    for (unsigned size : sizes) {
        if (pwrite(fd, block, size, at) != static_cast<ssize_t>(size)) return 1;
        at += size;
    }
    if (durable && fsync(fd) != 0) return 1;
    if (close(fd) != 0) return 1;
    if (!durable) return 0;
    if (rename(made.c_str(), target.c_str()) != 0) return 1;
    // The rename itself reaches the disk with its folder.
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 1;
    bool synced = fsync(dir) == 0;
    close(dir);
    return synced ? 0 : 1;
}

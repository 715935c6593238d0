// The floor an encode is measured against: write-through writes to a new
// file, one pwrite each and nothing else.
//   write_floor [--durable] FILE COUNT                   COUNT writes of 1023 bytes
//   write_floor [--durable] --rows WIDTH HEIGHT FILE [NAME]
// --rows makes the writes the row writer's contract makes for a picture of
// 8-bit items whose identifier is NAME (enc_xbm): one for the header, then
// per row its line feed and items of seven characters in writes of 1023,
// then 1022 bytes, and the rest; the last row ends in the closing instead
// of its comma, in a write of its own when the block is full. With
// --durable the file is made under a temporary name, flushed to the disk
// and renamed over FILE, and the folder is flushed, as the tool's output
// door does with every file it makes.
// Files past 2 GiB on the 32-bit build.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum { FIRST = 1023, LATER = 1022, ITEM = 7, CLOSING_MORE = 3, CLOSING = 4 };

// "#define N_width W \n#define N_height H \nstatic unsigned char N_bits[] = {"
long headerBytes(const std::string &name, long width, long height) {
    return 68 + 3 * static_cast<long>(name.size()) +
           static_cast<long>(std::to_string(width).size() + std::to_string(height).size());
}

// The sizes of every write, in order.
std::vector<unsigned> contractWrites(long width, long height, const std::string &name) {
    std::vector<unsigned> sizes{static_cast<unsigned>(headerBytes(name, width, height))};
    const long items = (width + 7) / 8;
    for (long y = 0; y < height; y++) {
        long rest = 1 + ITEM * items;  // line feed and items
        unsigned piece = FIRST;
        while (rest > 0) {
            unsigned size = rest > piece ? piece : static_cast<unsigned>(rest);
            sizes.push_back(size);
            rest -= size;
            if (rest == 0 && y + 1 == height) {
                // The closing takes the last comma's place and three bytes
                // more; a full block goes out without that comma first.
                if (size == piece) {
                    sizes.back() = size - 1;
                    sizes.push_back(CLOSING);
                } else {
                    sizes.back() = size + CLOSING_MORE;
                }
            }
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
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "--rows") == 0 && atol(argv[2]) > 0 &&
        atol(argv[3]) > 0) {
        sizes = contractWrites(atol(argv[2]), atol(argv[3]), argc == 6 ? argv[5] : "enc_xbm");
        target = argv[4];
    } else if (argc == 3 && atol(argv[2]) >= 0) {
        sizes.assign(static_cast<size_t>(atol(argv[2])), FIRST);
        target = argv[1];
    } else {
        fprintf(stderr, "usage: write_floor [--durable] FILE COUNT\n"
                        "       write_floor [--durable] --rows WIDTH HEIGHT FILE [NAME]\n");
        return 2;
    }
    const std::string made = durable ? target + ".floor-tmp" : target;
    int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A failed floor says why and leaves no temporary file.
    auto fail = [&](const char *what) {
        perror(what);
        if (fd >= 0) close(fd);
        if (durable) unlink(made.c_str());
        return 1;
    };
    if (fd < 0) return fail(made.c_str());
    static char block[FIRST];
    memset(block, ',', sizeof block);
    off_t at = 0;
    for (unsigned size : sizes) {
        if (pwrite(fd, block, size, at) != static_cast<ssize_t>(size)) return fail("pwrite");
        at += size;
    }
    if (durable && fsync(fd) != 0) return fail("fsync");
    int closed = close(fd);
    fd = -1;
    if (closed != 0) return fail("close");
    if (!durable) return 0;
    if (rename(made.c_str(), target.c_str()) != 0) return fail("rename");
    // The rename itself reaches the disk with its folder.
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) {
        perror(folder.c_str());
        if (dir >= 0) close(dir);
        return 1;
    }
    close(dir);
    return 0;
}

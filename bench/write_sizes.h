// The sizes of the writes the row writer's contract makes for a picture of
// 8-bit items whose identifier is NAME: one for the header, then per row
// its line feed and items of seven characters in writes of 1023, then 1022
// bytes, and the rest; the last row ends in the closing instead of its
// comma, in a write of its own when the block is full. Shared by the write
// floors of each operating system.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace write_sizes {

enum { FIRST = 1023, LATER = 1022, ITEM = 7, CLOSING_MORE = 3, CLOSING = 4 };

// "#define N_width W \n#define N_height H \nstatic unsigned char N_bits[] = {"
inline long headerBytes(const std::string &name, long width, long height) {
    return 68 + 3 * static_cast<long>(name.size()) +
           static_cast<long>(std::to_string(width).size() + std::to_string(height).size());
}

// The sizes of every write, in order.
inline std::vector<unsigned> contractWrites(long width, long height, const std::string &name) {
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

// The writes and the file of the floors' command line after their flags:
// FILE COUNT (COUNT writes of 1023 bytes) or --rows WIDTH HEIGHT FILE [NAME].
inline bool writesFromArgs(int argc, char **argv, std::vector<unsigned> *sizes, std::string *target) {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--rows") == 0 && std::atol(argv[2]) > 0 &&
        std::atol(argv[3]) > 0) {
        *sizes = contractWrites(std::atol(argv[2]), std::atol(argv[3]), argc == 6 ? argv[5] : "enc_xbm");
        *target = argv[4];
        return true;
    }
    if (argc == 3 && std::atol(argv[2]) >= 0) {
        sizes->assign(static_cast<size_t>(std::atol(argv[2])), FIRST);
        *target = argv[1];
        return true;
    }
    return false;
}

}  // namespace write_sizes

// The floor an encode is measured against: write-through writes to a new
// file, one pwrite each and nothing else.
//   write_floor [--durable] FILE COUNT                   COUNT writes of 1023 bytes
//   write_floor [--durable] --rows WIDTH HEIGHT FILE [NAME]
// --rows makes the writes the row writer's contract makes for a picture
// whose identifier is NAME (enc_xbm; write_sizes.h). With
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

#include "write_sizes.h"

using namespace write_sizes;

int main(int argc, char **argv) {
    bool durable = argc > 1 && strcmp(argv[1], "--durable") == 0;
    if (durable) {
        argv++;
        argc--;
    }
    std::vector<unsigned> sizes;
    std::string target;
    if (!writesFromArgs(argc, argv, &sizes, &target)) {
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

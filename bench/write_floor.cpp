// The floor an encode is measured against: COUNT write-through writes of
// 1023 bytes to a new file, one pwrite each and nothing else, as the row
// writer's contract asks of the kernel. With --durable the file is made
// under a temporary name, flushed to the disk and renamed over FILE, as the
// tool's output door does with every file it replaces.
//   write_floor [--durable] FILE [COUNT]        default 57000
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv) {
    bool durable = argc > 1 && strcmp(argv[1], "--durable") == 0;
    if (durable) {
        argv++;
        argc--;
    }
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: write_floor [--durable] FILE [COUNT]\n");
        return 2;
    }
    const long count = argc == 3 ? atol(argv[2]) : 57000;
    const std::string target = argv[1], made = durable ? target + ".floor-tmp" : target;
    int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    static char block[1023];
    memset(block, ',', sizeof block);
    for (long i = 0; i < count; i++)
        if (pwrite(fd, block, sizeof block, static_cast<off_t>(i) * sizeof block) != sizeof block)
            return 1;
    if (durable && fsync(fd) != 0) return 1;
    if (close(fd) != 0) return 1;
    return durable && rename(made.c_str(), target.c_str()) != 0 ? 1 : 0;
}

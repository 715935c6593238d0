// The floor an encode is measured against: COUNT write-through writes of
// 1023 bytes to a new file, one pwrite each and nothing else, as the row
// writer's contract asks of the kernel.
//   write_floor FILE [COUNT]        default 57000
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: write_floor FILE [COUNT]\n");
        return 2;
    }
    const long count = argc == 3 ? atol(argv[2]) : 57000;
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    static char block[1023];
    memset(block, ',', sizeof block);
    for (long i = 0; i < count; i++)
        if (pwrite(fd, block, sizeof block, static_cast<off_t>(i) * sizeof block) != sizeof block)
            return 1;
    return close(fd) == 0 ? 0 : 1;
}

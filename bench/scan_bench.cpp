// The floor a decode is measured against: the least work that turns XBM
// text into PBM rows. The file is read in 64 KiB blocks; one pass skips to
// each "0x" and takes its hex digits through a table; every item's byte is
// bit-reversed through a table straight into the output, which goes to
// standard output as PBM in 64 KiB writes, as a decoder's does. No line
// rules, no checks, no per-line calls, no host.
//   scan_bench FILE WIDTH HEIGHT > out.pbm
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#else
#define O_BINARY 0
#endif

enum { BLOCK = 64 * 1024, CARRY = 16 };

static signed char hexValue[256];
static unsigned char reversed[256];
// The tail of one block that may hold the start of an item, then the next
// block and a sentinel.
static unsigned char text[CARRY + BLOCK + 1];
static unsigned char out[BLOCK];

static void flushOut(size_t *used) {
    size_t done = 0;
    while (done < *used) {
        ssize_t put = write(1, out + done, *used - done);
        if (put <= 0) exit(1);
        done += static_cast<size_t>(put);
    }
    *used = 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: scan_bench FILE WIDTH HEIGHT\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_BINARY);
    if (fd < 0) return 1;
#if defined(_WIN32)
    _setmode(1, _O_BINARY);
#endif
    const long width = atol(argv[2]), height = atol(argv[3]);
    const unsigned long long picture = static_cast<unsigned long long>((width + 7) / 8) * height;
    for (unsigned v = 0; v < 256; v++) {
        unsigned r = 0;
        for (int k = 0; k < 8; k++) r |= ((v >> k) & 1u) << (7 - k);
        reversed[v] = static_cast<unsigned char>(r);
    }
    for (int c = 0; c < 256; c++)
        hexValue[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                      : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                      : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                             : -1;
    size_t used = static_cast<size_t>(snprintf(reinterpret_cast<char *>(out), sizeof out,
                                               "P4\n%ld %ld\n", width, height));
    unsigned long long emitted = 0;
    bool inArray = false;
    size_t kept = 0;  // bytes carried in front of the new block
    for (;;) {
        ssize_t got = read(fd, text + CARRY, BLOCK);
        if (got < 0) return 1;
        const bool last = got == 0;
        unsigned char *begin = text + CARRY - kept, *end = text + CARRY + got;
        // An item cut by the block's end waits for the next block.
        unsigned char *stop = last ? end : end - 6;
        if (stop < begin) stop = begin;
        // The byte in front of the carried tail came along too, for the '0'
        // in front of an 'x'; it was looked at in the block before.
        unsigned char *p = kept ? begin + 1 : begin;
        if (!inArray) {
            while (p < stop && *p != '{') p++;
            inArray = p < stop;
        }
        if (inArray) {
            *end = 'x';  // sentinel: ends both the skip and the digits
            for (;;) {
                while (*p != 'x') p++;
                if (p >= stop) break;
                if (p[-1] != '0') {
                    p++;
                    continue;
                }
                // Up to four digits; the table says where they end.
                unsigned v = 0, n = 0;
                int d;
                p++;
                while (n < 4 && (d = hexValue[p[n]]) >= 0) {
                    v = v << 4 | static_cast<unsigned>(d);
                    n++;
                }
                p += n;
                if (n == 0) continue;
                if (used + 2 > sizeof out) flushOut(&used);
                out[used++] = reversed[v & 0xFF];
                if (n > 2) out[used++] = reversed[v >> 8];
                emitted += n > 2 ? 2 : 1;
            }
            p = stop;
        } else {
            p = stop;
        }
        if (last) break;
        kept = static_cast<size_t>(end - p) + 1;
        memmove(text + CARRY - kept, p - 1, kept);
    }
    flushOut(&used);
    close(fd);
    fprintf(stderr, "%llu of %llu bytes\n", emitted, picture);
    return 0;
}

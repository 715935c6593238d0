// The floor a decode is measured against: the least work that turns XBM
// text into PBM rows. The file is read in 64 KiB blocks; one pass skips to
// each "0x", sixteen bytes at a time (SSE2), and takes its hex digits
// through a table; every item's byte is bit-reversed through a table
// straight into the output, which goes to standard output as PBM in 64 KiB
// writes, as a decoder's does. No line rules, no checks, no per-line calls,
// no host. Its PBM equals the decoder's for the benchmark pictures; it keeps
// the pad bits of a width that is no multiple of 8, and the high byte of an
// X10 row's last item where the decoder drops it.
//   scan_bench FILE WIDTH HEIGHT > out.pbm
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <emmintrin.h>

#if defined(_WIN32)
#include <io.h>
#else
#define O_BINARY 0
#endif

enum { BLOCK = 64 * 1024, CARRY = 16, PAD = 16, OUT = 64 * 1024, MOST_PER_STEP = 32 };

static signed char hexValue[256];
static unsigned char reversed[256];
// The tail of one block that may hold the start of an item, then the next
// block and room for the last sixteen-byte step to look past its end.
static unsigned char text[CARRY + BLOCK + PAD];
static unsigned char out[OUT + MOST_PER_STEP];

static void flushOut(size_t *used) {
    size_t done = 0;
    while (done < *used) {
        ssize_t put = write(1, out + done, *used - done);
        if (put <= 0) exit(1);
        done += static_cast<size_t>(put);
    }
    *used = 0;
}

// Every "0x" item that starts in front of stop, sixteen bytes at a time;
// the step may look up to fifteen bytes past stop, never past the padding.
__attribute__((target("sse2"))) static void scanItems(const unsigned char *p,
                                                      const unsigned char *stop, size_t *usedOut,
                                                      unsigned long long *emittedOut) {
    const __m128i ex = _mm_set1_epi8('x');
    size_t used = *usedOut;
    unsigned long long emitted = *emittedOut;
    for (; p < stop; p += 16) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), ex)));
        if (stop - p < 16) mask &= (1u << (stop - p)) - 1;
        while (mask) {
            const unsigned char *x = p + __builtin_ctz(mask);
            mask &= mask - 1;
            if (x[-1] != '0') continue;
            int d0 = hexValue[x[1]], d1 = hexValue[x[2]];
            if (d0 < 0) continue;
            if (d1 < 0) {
                out[used++] = reversed[d0];
                emitted++;
                continue;
            }
            int d2 = hexValue[x[3]];
            if (d2 < 0) {
                out[used++] = reversed[d0 << 4 | d1];
                emitted++;
                continue;
            }
            int d3 = hexValue[x[4]];
            unsigned v = d3 < 0 ? static_cast<unsigned>(d0 << 8 | d1 << 4 | d2)
                                : static_cast<unsigned>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
            out[used++] = reversed[v & 0xFF];
            out[used++] = reversed[v >> 8];
            emitted += 2;
        }
        if (used >= OUT) flushOut(&used);
    }
    *usedOut = used;
    *emittedOut = emitted;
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
    size_t used = static_cast<size_t>(snprintf(reinterpret_cast<char *>(out), OUT,
                                               "P4\n%ld %ld\n", width, height));
    unsigned long long emitted = 0;
    bool inArray = false;
    size_t kept = 0;  // bytes carried in front of the new block
    for (;;) {
        ssize_t got = read(fd, text + CARRY, BLOCK);
        if (got < 0) return 1;
        const bool last = got == 0;
        unsigned char *begin = text + CARRY - kept, *end = text + CARRY + got;
        memset(end, 0, PAD);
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
            scanItems(p, stop, &used, &emitted);
        }
        p = stop;
        if (last) break;
        kept = static_cast<size_t>(end - p) + 1;
        memmove(text + CARRY - kept, p - 1, kept);
    }
    flushOut(&used);
    close(fd);
    fprintf(stderr, "%llu of %llu bytes\n", emitted, picture);
    return 0;
}

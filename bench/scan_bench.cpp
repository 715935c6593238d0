// The reference a decode is measured against: a tight hand-written scan that
// streams the file in 64 KiB chunks and turns every 0x item into a row byte,
// with no line rules, no checks and no host. Prints the rows it found.
//   scan_bench FILE ROW_BYTES
#include <stdio.h>
#include <stdlib.h>

#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: scan_bench FILE ROW_BYTES\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    const size_t rowBytes = static_cast<size_t>(atol(argv[2]));
    std::vector<unsigned char> row(rowBytes);
    static unsigned char chunk[64 * 1024];
    static signed char hex[256];
    static unsigned char reversed[256];
    for (unsigned v = 0; v < 256; v++) {
        unsigned r = 0;
        for (int k = 0; k < 8; k++) r |= ((v >> k) & 1u) << (7 - k);
        reversed[v] = static_cast<unsigned char>(r);
    }
    for (int c = 0; c < 256; c++)
        hex[c] = c >= '0' && c <= '9' ? static_cast<signed char>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                        : -1;
    bool afterBrace = false;
    int state = 0;  // 0 outside an item, 1 after '0', 2 in hex digits
    unsigned value = 0, digits = 0;
    size_t at = 0, rows = 0, n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < n; i++) {
            unsigned char c = chunk[i];
            if (!afterBrace) {
                afterBrace = c == '{';
                continue;
            }
            if (state == 2 && hex[c] >= 0) {
                value = value << 4 | static_cast<unsigned>(hex[c]);
                digits++;
                continue;
            }
            if (state == 2) {
                // Items of more than two digits hold 16 bits, low byte first.
                for (unsigned b = 0; b < (digits > 2 ? 2u : 1u); b++) {
                    row[at++] = reversed[(value >> (8 * b)) & 0xFF];
                    if (at == rowBytes) {
                        at = 0;
                        rows++;
                    }
                }
                state = 0;
            }
            if (state == 1) state = (c == 'x' || c == 'X') ? 2 : 0;
            else if (c == '0') state = 1;
            value = 0;
            digits = 0;
        }
    }
    fclose(f);
    printf("%zu rows\n", rows);
    return 0;
}

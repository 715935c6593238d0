/* A peer for the benchmarks: reads an XBM file into memory with libX11's
 * XReadBitmapFileData and touches every byte. Built with the linux-i686
 * preset where Debian's libx11-dev:i386 is installed. */
#include <stdio.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char **argv) {
    unsigned int width, height;
    unsigned char *data;
    int xhot, yhot;
    if (argc != 2) return 2;
    if (XReadBitmapFileData(argv[1], &width, &height, &data, &xhot, &yhot) != BitmapSuccess) return 1;
    unsigned long sum = 0, bytes = (unsigned long)((width + 7) / 8) * height;
    for (unsigned long i = 0; i < bytes; i++) sum += data[i];
    XFree(data);
    printf("%u x %u, sum %lu\n", width, height, sum);
    return 0;
}

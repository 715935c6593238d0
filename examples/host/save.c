/* A host in C that saves a picture as XBM. The module never reads the host's
 * pixels: it asks for a 1-bit view through the prepare callback, for each
 * row through the get-row callback, and hands the view back through the
 * release callback, exactly once, before fltSave returns.
 *
 *   save OUT.xbm [MODULE]
 *
 * The identifier in the file comes from OUT's name after its last backslash,
 * spaces and full stops made underscores: heart.xbm gives heart_xbm. The
 * entry point is resolved by name on Linux and by ordinal on Win32. Exit
 * status: 0 saved, 1 the save failed, 2 wrong arguments, 3 the module
 * cannot be loaded. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xbmfilter.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef XBM_MODULE_PATH
#define XBM_MODULE_PATH XBM_MODULE_FILE
#endif

/* The host's own picture: 13 x 11 pixels, '#' black. */
static const char *const HEART[] = {
    ".............", "..###...###..", ".#####.#####.", "#############",
    "#############", ".###########.", "..#########..", "...#######...",
    "....#####....", ".....###.....", "......#......",
};
enum { WIDTH = 13, HEIGHT = sizeof HEART / sizeof HEART[0] };

/* The 1-bit view: a descriptor of its size, one row buffer and the colour
 * block, whose byte 10 the module tests: below 127 (a dark colour for 0
 * bits) it complements every bit. Here 0 is white and 1 black, as in XBM. */
static int32_t FLT_CALL prepare(void *bitmap, void **prepared, int32_t bitsPerPixel,
                                uint32_t *convState, uint8_t **rowBuffer, int32_t one,
                                uint32_t convArg1, uint32_t convArg2, uint8_t **colourBlock) {
    static const uint8_t colours[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    BitmapDescriptor *view = calloc(1, sizeof *view);
    (void)bitmap, (void)bitsPerPixel, (void)convState, (void)one, (void)convArg1, (void)convArg2;
    *prepared = view;
    *rowBuffer = calloc((WIDTH + 7) / 8, 1);
    *colourBlock = malloc(sizeof colours);
    if (!view || !*rowBuffer || !*colourBlock) return -1000; /* release still follows */
    view->width = WIDTH;
    view->height = HEIGHT;
    view->orientation = 0;
    memcpy(*colourBlock, colours, sizeof colours);
    return 1;
}

/* One row into the view's row buffer: leftmost pixel in the top bit. */
static int32_t FLT_CALL getRow(void *bitmap, void *prepared, uint8_t *rowBuffer, int32_t rowIndex,
                               int32_t one, uint32_t convState, uint32_t convArg1,
                               uint32_t convArg2, uint8_t *colourBlock) {
    int x;
    (void)bitmap, (void)prepared, (void)one, (void)convState, (void)convArg1, (void)convArg2,
        (void)colourBlock;
    if (rowIndex < 0 || rowIndex >= HEIGHT) return -1000;
    memset(rowBuffer, 0, (WIDTH + 7) / 8);
    for (x = 0; x < WIDTH; x++)
        if (HEART[rowIndex][x] == '#') rowBuffer[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    return 1;
}

/* Takes back what prepare handed out, also after a failed prepare. */
static int32_t FLT_CALL release(void *bitmap, void **prepared, uint32_t *convState,
                                uint8_t **rowBuffer, uint8_t **colourBlock) {
    (void)bitmap, (void)convState;
    free(*prepared);
    free(*rowBuffer);
    free(*colourBlock);
    *prepared = NULL;
    *rowBuffer = NULL;
    *colourBlock = NULL;
    return 1;
}

int main(int argc, char **argv) {
    const char *path = argc > 2 ? argv[2] : XBM_MODULE_PATH;
    BitmapDescriptor bitmap;
    SaveRequest request;
    FltSaveProc save;
    int32_t rc;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: save OUT.xbm [MODULE]\n");
        return 2;
    }
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA(path);
    FARPROC entry = lib ? GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_SAVE)) : NULL;
    if (!entry)
        fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
#else
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *entry = lib ? dlsym(lib, XBM_ENTRY_SAVE) : NULL;
    if (!entry) fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
    XBMF_STATIC_ASSERT(sizeof entry == sizeof save, "entry points are plain addresses");
    if (!entry) return 3; /* the process's end unloads what was loaded */
    memcpy(&save, &entry, sizeof save); /* bytewise: C converts no object pointer to a function pointer */

    /* The source bitmap: only its orientation is read (0: first row first). */
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = WIDTH;
    bitmap.height = HEIGHT;
    /* The record is mostly the host's own bytes; the callbacks stand at odd offsets. */
    memset(&request, 0, sizeof request);
    request.fileName = argv[1];
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.prepare = prepare;
    request.getRow = getRow;
    request.release = release;
    rc = save(&request);
#if defined(_WIN32)
    FreeLibrary(lib);
#else
    dlclose(lib);
#endif
    if (rc != RC_SUCCESS) {
        /* Whatever was written stays; a host removes a partial file itself. */
        fprintf(stderr, "%s: save failed (result %d)\n", argv[1], (int)rc);
        return 1;
    }
    printf("%s: %d x %d saved\n", argv[1], WIDTH, (int)HEIGHT);
    return 0;
}

/* A host in C: the info query on a file the host opens through the kernel,
 * then a load whose row callback prints the picture, one text line per row
 * ('#' black, '.' white).
 *
 *   info_and_load FILE.xbm [MODULE]
 *
 * The module is loaded at run time and its entry points resolved by name
 * (dlopen, dlsym) on Linux and by ordinal (LoadLibrary, GetProcAddress) on
 * Win32. Exit status: 0 loaded, 1 the file cannot be read as XBM, 2 wrong
 * arguments, 3 the module cannot be loaded. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "pxcore32.h"
#include "xbmfilter.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* CMakeLists.txt gives the installed module's path on Linux; on Win32 the
 * module is found beside the program. */
#ifndef XBM_MODULE_PATH
#define XBM_MODULE_PATH XBM_MODULE_FILE
#endif

typedef struct Module {
    void *library;
    FltInfoProc info;
    FltLoadProc load;
} Module;

/* Loads the module and resolves fltInfo and fltLoad; 0, with the system's
 * reason on standard error, when either is missing. */
static int openModule(const char *path, Module *m) {
#if defined(_WIN32)
    HMODULE lib = LoadLibraryA(path);
    FARPROC info = lib ? GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_INFO)) : NULL;
    FARPROC load = lib ? GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_LOAD)) : NULL;
    if (!info || !load)
        fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
#else
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *info = lib ? dlsym(lib, XBM_ENTRY_INFO) : NULL;
    void *load = lib ? dlsym(lib, XBM_ENTRY_LOAD) : NULL;
    if (!info || !load) fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
#endif
    XBMF_STATIC_ASSERT(sizeof info == sizeof m->info, "entry points are plain addresses");
    m->library = (void *)lib;
    /* Copied bytewise: ISO C has no cast from dlsym's object pointer to a
     * function pointer, and FARPROC is not the entry point's type. */
    memcpy(&m->info, &info, sizeof m->info);
    memcpy(&m->load, &load, sizeof m->load);
    return lib && info && load;
}

static void closeModule(Module *m) {
    if (!m->library) return;
#if defined(_WIN32)
    FreeLibrary((HMODULE)m->library);
#else
    dlclose(m->library);
#endif
}

/* What the row callback needs; its address travels in userData. */
typedef struct Picture {
    int32_t width;
    int32_t rows;
} Picture;

/* The row is the module's and valid only during this call: use it or copy it. */
static int32_t FLT_CALL printRow(uint32_t userData, void *bitmap, uint8_t *row, uint32_t flags,
                                 int32_t rowIndex, int32_t one, uint32_t passThrough) {
    Picture *picture = (Picture *)(uintptr_t)userData;
    int32_t x;
    (void)bitmap, (void)flags, (void)rowIndex, (void)one, (void)passThrough;
    for (x = 0; x < picture->width; x++) putchar((row[x / 8] >> (7 - x % 8)) & 1 ? '#' : '.');
    putchar('\n');
    picture->rows++;
    return 1; /* anything else ends the load and becomes its result */
}

int main(int argc, char **argv) {
    Module module = {0};
    FileInfo info;
    InfoRequest query;
    BitmapDescriptor bitmap;
    LoadRequest request;
    Picture picture = {0, 0};
    int32_t file, rc;
    const char *name = argc > 1 ? argv[1] : NULL;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: info_and_load FILE.xbm [MODULE]\n");
        return 2;
    }
    if (!openModule(argc > 2 ? argv[2] : XBM_MODULE_PATH, &module)) {
        closeModule(&module);
        return 3;
    }

    /* The info query runs on a handle the host opened; the host closes it. */
    file = hostOpen(name, HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_MODE_READ);
    if (file < 0) {
        fprintf(stderr, "%s: cannot open the file\n", name);
        closeModule(&module);
        return 1;
    }
    memset(&info, 0, sizeof info);
    memset(&query, 0, sizeof query);
    query.fileHandle = file;
    query.fileInfo = &info;
    rc = module.info(&query);
    hostClose(file);
    if (rc != RC_SUCCESS) {
        fprintf(stderr, "%s: not an XBM file (result %d)\n", name, (int)rc);
        closeModule(&module);
        return 1;
    }
    printf("%s: %d x %d, %d bit per pixel, %u bytes\n", name, (int)info.width, (int)info.height,
           (int)info.bitsPerPixel, (unsigned)info.memorySize);

    /* The load opens the file itself and hands over rows of the reported size. */
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = info.width;
    bitmap.height = info.height;
    picture.width = info.width;
    memset(&request, 0, sizeof request);
    request.fileName = name;
    request.bitmap = &bitmap;
    request.rowCallback = printRow;
    request.userData = (uint32_t)(uintptr_t)&picture;
    rc = module.load(&request);
    /* The palette is the host's once the load has stored it, even if the load failed. */
    if (bitmap.palette != 0) hostFreePalette(bitmap.palette);
    closeModule(&module);
    if (rc != RC_SUCCESS) {
        fprintf(stderr, "%s: load failed after %d rows (result %d)\n", name, (int)picture.rows,
                (int)rc);
        return 1;
    }
    return 0;
}

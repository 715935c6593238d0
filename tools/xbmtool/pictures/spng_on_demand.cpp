// libspng, loaded when the first PNG is met rather than with the program:
// most runs never read or write a PNG, and every library loaded at start
// costs each process its search, mapping and relocation. Each function the
// tool calls forwards to the table of the tool's PNG library, which links
// libspng and stays loaded to the end.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "hostlib/module.h"
#include "spng_functions.h"

namespace {

struct Library {
    const SpngFunctions *functions = nullptr;
    std::string error;  // why there are none, for spng_strerror
};

Library load() {
    Library lib;
    const std::string path = toolLibraryPath(XBMTOOL_SPNG_LIBRARY);
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) lib.functions = static_cast<const SpngFunctions *>(dlsym(handle, XBMTOOL_SPNG_TABLE));
    if (!lib.functions) {
        const char *why = dlerror();
        lib.error = "the PNG library cannot be loaded: " + std::string(why ? why : path.c_str());
        std::fprintf(stderr, "xbmtool: %s\n", lib.error.c_str());
    }
    return lib;
}

// Loaded once, by whichever thread first needs it.
const Library &library() {
    static const Library lib = load();
    return lib;
}

}  // namespace

// Without the library every call fails as libspng's own failures do: no
// context, an internal error, and a text that says why.
#define SPNG_CALL(name, failed, ...) \
    return library().functions ? library().functions->name(__VA_ARGS__) : (failed)

spng_ctx *spng_ctx_new(int flags) { SPNG_CALL(spng_ctx_new, nullptr, flags); }
void spng_ctx_free(spng_ctx *ctx) {
    if (library().functions) library().functions->spng_ctx_free(ctx);
}
int spng_set_png_stream(spng_ctx *ctx, spng_rw_fn *rw, void *user) {
    SPNG_CALL(spng_set_png_stream, SPNG_EINTERNAL, ctx, rw, user);
}
int spng_set_png_file(spng_ctx *ctx, FILE *file) { SPNG_CALL(spng_set_png_file, SPNG_EINTERNAL, ctx, file); }
int spng_set_chunk_limits(spng_ctx *ctx, size_t chunk, size_t cache) {
    SPNG_CALL(spng_set_chunk_limits, SPNG_EINTERNAL, ctx, chunk, cache);
}
int spng_decode_chunks(spng_ctx *ctx) { SPNG_CALL(spng_decode_chunks, SPNG_EINTERNAL, ctx); }
int spng_decode_image(spng_ctx *ctx, void *out, size_t len, int fmt, int flags) {
    SPNG_CALL(spng_decode_image, SPNG_EINTERNAL, ctx, out, len, fmt, flags);
}
int spng_decode_row(spng_ctx *ctx, void *out, size_t len) { SPNG_CALL(spng_decode_row, SPNG_EINTERNAL, ctx, out, len); }
int spng_get_row_info(spng_ctx *ctx, spng_row_info *info) { SPNG_CALL(spng_get_row_info, SPNG_EINTERNAL, ctx, info); }
int spng_encode_image(spng_ctx *ctx, const void *img, size_t len, int fmt, int flags) {
    SPNG_CALL(spng_encode_image, SPNG_EINTERNAL, ctx, img, len, fmt, flags);
}
int spng_encode_row(spng_ctx *ctx, const void *row, size_t len) { SPNG_CALL(spng_encode_row, SPNG_EINTERNAL, ctx, row, len); }
int spng_get_ihdr(spng_ctx *ctx, spng_ihdr *ihdr) { SPNG_CALL(spng_get_ihdr, SPNG_EINTERNAL, ctx, ihdr); }
int spng_get_plte(spng_ctx *ctx, spng_plte *plte) { SPNG_CALL(spng_get_plte, SPNG_EINTERNAL, ctx, plte); }
int spng_get_trns(spng_ctx *ctx, spng_trns *trns) { SPNG_CALL(spng_get_trns, SPNG_EINTERNAL, ctx, trns); }
int spng_set_ihdr(spng_ctx *ctx, spng_ihdr *ihdr) { SPNG_CALL(spng_set_ihdr, SPNG_EINTERNAL, ctx, ihdr); }
const char *spng_strerror(int err) {
    if (library().functions) return library().functions->spng_strerror(err);
    return library().error.c_str();
}

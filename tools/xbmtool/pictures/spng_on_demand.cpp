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
        if (handle) dlclose(handle);  // each file's failure says why
    }
    return lib;
}

// Loaded once, by whichever thread first needs it.
const Library &library() {
    static const Library lib = load();
    return lib;
}

}  // namespace

// Only the library makes a context, and every other call takes one: without
// the library there is no context, and the text of that failure says why.
spng_ctx *spng_ctx_new(int flags) {
    const SpngFunctions *functions = library().functions;
    return functions ? functions->spng_ctx_new(flags) : nullptr;
}
const char *spng_strerror(int err) {
    const Library &lib = library();
    return lib.functions ? lib.functions->spng_strerror(err) : lib.error.c_str();
}

#define SPNG_CALL(name, ...) return library().functions->name(__VA_ARGS__)

void spng_ctx_free(spng_ctx *ctx) {
    if (ctx) library().functions->spng_ctx_free(ctx);
}
int spng_set_png_stream(spng_ctx *ctx, spng_rw_fn *rw, void *user) { SPNG_CALL(spng_set_png_stream, ctx, rw, user); }
int spng_set_png_file(spng_ctx *ctx, FILE *file) { SPNG_CALL(spng_set_png_file, ctx, file); }
int spng_set_chunk_limits(spng_ctx *ctx, size_t chunk, size_t cache) {
    SPNG_CALL(spng_set_chunk_limits, ctx, chunk, cache);
}
int spng_decode_chunks(spng_ctx *ctx) { SPNG_CALL(spng_decode_chunks, ctx); }
int spng_decode_image(spng_ctx *ctx, void *out, size_t len, int fmt, int flags) {
    SPNG_CALL(spng_decode_image, ctx, out, len, fmt, flags);
}
int spng_decode_row(spng_ctx *ctx, void *out, size_t len) { SPNG_CALL(spng_decode_row, ctx, out, len); }
int spng_get_row_info(spng_ctx *ctx, spng_row_info *info) { SPNG_CALL(spng_get_row_info, ctx, info); }
int spng_encode_image(spng_ctx *ctx, const void *img, size_t len, int fmt, int flags) {
    SPNG_CALL(spng_encode_image, ctx, img, len, fmt, flags);
}
int spng_encode_row(spng_ctx *ctx, const void *row, size_t len) { SPNG_CALL(spng_encode_row, ctx, row, len); }
int spng_get_ihdr(spng_ctx *ctx, spng_ihdr *ihdr) { SPNG_CALL(spng_get_ihdr, ctx, ihdr); }
int spng_get_plte(spng_ctx *ctx, spng_plte *plte) { SPNG_CALL(spng_get_plte, ctx, plte); }
int spng_get_trns(spng_ctx *ctx, spng_trns *trns) { SPNG_CALL(spng_get_trns, ctx, trns); }
int spng_set_ihdr(spng_ctx *ctx, spng_ihdr *ihdr) { SPNG_CALL(spng_set_ihdr, ctx, ihdr); }

/* The libspng functions the tool calls, as one table: the PNG library
   (libxbmtool-png.so, spng_library.c) exports it, and the tool loads that
   library on its first PNG (spng_on_demand.cpp). C and C++ alike. */
#ifndef XBMTOOL_SPNG_FUNCTIONS_H
#define XBMTOOL_SPNG_FUNCTIONS_H

#include <spng.h>

#define XBMTOOL_SPNG_TABLE "xbmtool_spng_functions"

#define XBMTOOL_SPNG_FUNCTIONS(X)                                                                  \
    X(spng_ctx_new) X(spng_ctx_free) X(spng_set_png_stream) X(spng_set_png_file)                   \
    X(spng_set_chunk_limits) X(spng_decode_chunks) X(spng_decode_image) X(spng_decode_row)         \
    X(spng_get_row_info) X(spng_encode_image) X(spng_encode_row) X(spng_get_ihdr) X(spng_get_plte) \
    X(spng_get_trns) X(spng_set_ihdr) X(spng_strerror)

#ifdef __cplusplus
#define XBMTOOL_SPNG_FIELD(name) decltype(&::name) name;
#else
#define XBMTOOL_SPNG_FIELD(name) __typeof__(&name) name;
#endif
struct SpngFunctions {
    XBMTOOL_SPNG_FUNCTIONS(XBMTOOL_SPNG_FIELD)
};
#undef XBMTOOL_SPNG_FIELD

#endif

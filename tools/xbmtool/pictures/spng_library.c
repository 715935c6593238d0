/* The tool's PNG library: libspng's functions that the tool calls, in one
   table. The tool loads it on its first PNG, so that a run without one never
   loads libspng and zlib; being linked against libspng, it also carries the
   tool's need of the library where a package's dependencies are computed. */
#include "spng_functions.h"

#define XBMTOOL_SPNG_ENTRY(name) name,
__attribute__((visibility("default"))) const struct SpngFunctions xbmtool_spng_functions = {
    XBMTOOL_SPNG_FUNCTIONS(XBMTOOL_SPNG_ENTRY)};

/*
 * Turns a module result code into a printable name and sentence, with a fallback.
 */
#include "results.h"

#include "xbmfilter.h"

ResultText resultText(int32_t code) {
    const char *name = xbmResultName(code);
    if (name == nullptr) return {code, "RC_UNKNOWN", "the module gave an unknown result"};
    return {code, name, xbmResultText(code)};
}

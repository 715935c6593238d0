/* The public headers as a C host includes them: C99 (the older assertion
 * path; the example hosts build them as C11), pedantic, the module's header
 * first (the example hosts include the kernel's first), each twice. */
#include "include/xbmfilter.h"
#include "include/pxcore32.h"
#include "include/xbmfilter.h"
#include "include/pxcore32.h"

/* A host uses the names of both headers together. */
int32_t kitHeadersOpenForInfo(const char *name, InfoRequest *request);
int32_t kitHeadersOpenForInfo(const char *name, InfoRequest *request) {
    request->fileHandle = hostOpen(name, HOST_OPEN_BINARY | HOST_OPEN_READ_ONLY, HOST_MODE_READ);
    return request->fileHandle >= 0 ? RC_SUCCESS : RC_OPEN_FAILED;
}

/* The version as hosts test it: in the preprocessor, and as text. */
#if !(XBMFILTER_VERSION_NUMBER > 0) || XBMFILTER_VERSION_MAJOR < 0
#error "the version macros are no preprocessor numbers"
#endif
const char *kitHeadersVersion(void);
const char *kitHeadersVersion(void) { return "xbmfilter " XBMFILTER_VERSION_STRING; }

/* The result table's lookups, from C: a host callback's own value has none. */
const char *kitHeadersMessage(int32_t code);
const char *kitHeadersMessage(int32_t code) {
    const char *text = xbmResultText(code);
    return text != NULL && xbmResultName(code) != NULL ? text : "the host's own result";
}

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

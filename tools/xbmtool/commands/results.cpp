#include "results.h"

#include "xbmfilter.h"

namespace {

const ResultText kResults[] = {
    {RC_SUCCESS, "RC_SUCCESS", "success"},
    {RC_ALLOC_FAILED, "RC_ALLOC_FAILED", "out of memory"},
    {RC_TEXT_ALLOC_FAILED, "RC_TEXT_ALLOC_FAILED", "out of memory for the output text"},
    {RC_SEEK_FAILED, "RC_SEEK_FAILED", "cannot seek in the file"},
    {RC_WRITE_FAILED, "RC_WRITE_FAILED", "cannot write the whole file (disk full?)"},
    {RC_READ_FAILED, "RC_READ_FAILED", "cannot read the file"},
    {RC_NO_FILE_NAME, "RC_NO_FILE_NAME", "no file name given"},
    {RC_NOT_XBM, "RC_NOT_XBM", "not an XBM file"},
    {RC_OPEN_FAILED, "RC_OPEN_FAILED", "cannot open or create the file"},
    {RC_UNSUPPORTED_BPP, "RC_UNSUPPORTED_BPP", "only 1-bit pictures can be saved as XBM"},
    {RC_BAD_BUFFER, "RC_BAD_BUFFER", "the row buffer does not match the picture width"},
    {RC_BAD_DATA, "RC_BAD_DATA", "not XBM text, or the text is damaged or ends too early"},
};

const ResultText kUnknown = {0, "RC_UNKNOWN", "the module gave an unknown result"};

}  // namespace

const ResultText &resultText(int32_t code) {
    for (const ResultText &r : kResults)
        if (r.code == code) return r;
    return kUnknown;
}

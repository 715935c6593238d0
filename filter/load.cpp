#include "filter/filter.h"
#include "xbm/xbm.h"

extern "C" i32 FLT_CALL fltLoad(void *request) {
    (void)request;
    return RC_OPEN_FAILED;
}

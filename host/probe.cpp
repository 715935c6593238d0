#include "host/host.h"

int hostRangeWritable(const void *p, u32 size) { return hostRangeWritableSlow(p, size); }
int hostRangeWritableSlow(const void *p, u32 size) { (void)size; return p != nullptr; }

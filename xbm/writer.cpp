#include "xbm/xbm.h"

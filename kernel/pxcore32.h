// The kernel stand-in's services: the eight the module imports and the
// palette and error services it offers hosts beyond them, all declared in the
// installed kernel header.
#pragma once

#include "host/host.h"

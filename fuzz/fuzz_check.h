// What every fuzz target shares: a check that fails loudly, so that the
// fuzzer records the input, and the test kernel's leak accounting.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/fake_kernel.h"

#define FUZZ_CHECK(cond)                                                               \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
            abort();                                                                   \
        }                                                                              \
    } while (0)

// Nothing the module took from the kernel may outlive the call.
inline void fuzzCheckNothingLeft() {
    const std::string left = fkLeftBehind();
    if (!left.empty()) fprintf(stderr, "left behind: %s\n", left.c_str());
    FUZZ_CHECK(left.empty());
}

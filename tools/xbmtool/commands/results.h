// The module's result codes as the tool shows them: the public header's
// names and sentences.
#pragma once

#include <cstdint>

struct ResultText {
    int32_t code;
    const char *name;      // RC_ name, as in the public header
    const char *sentence;  // plain description for people, no final stop
};

// The entry for code; one named "RC_UNKNOWN" for a value that is no result
// code of the module.
ResultText resultText(int32_t code);

// The tool's own names and sentences for the module's result codes.
#pragma once

#include <cstdint>

struct ResultText {
    int32_t code;
    const char *name;      // RC_ name, as in the public header
    const char *sentence;  // plain description for people, no final stop
};

// The entry for code; an entry named "RC_UNKNOWN" for codes outside the table.
const ResultText &resultText(int32_t code);

// An XBM header as the tool reads it for its reports (the identifier, the
// items, the hot spot, the declared size); the module reads its own.
#pragma once

#include <cstdint>
#include <string>

struct HeaderFacts {
    std::string identifier;  // empty when no declaration is found
    int itemBits = 0;        // 8 or 16; 0 when unknown
    bool hotSpot = false;
    long hotX = 0, hotY = 0;
    int64_t width = -1, height = -1;  // the _width and _height defines; -1 when missing
};

// Reads the text before the array's brace: the defines and the declaration.
HeaderFacts readHeader(const std::string &path);

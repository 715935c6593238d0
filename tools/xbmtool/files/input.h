// The one door through which every command reads a file. The module and the
// PBM reader need a file they can read twice and seek in: a regular file is
// used as it is, and so is standard input ("-") redirected from one and read
// from its start; any other standard input, a pipe, a FIFO, a terminal or a
// character device is copied once into a file of the run's own, removed
// again when the input is done with. For the info query a copy goes only as
// far as the array's brace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

struct Input {
    std::string name;    // as named; "-" is standard input
    std::string path;    // the file to read
    std::string folder;  // the run's folder holding the copy, when there is one
    bool whole = true;   // path holds the whole input, not only its first part
    // A copy of the first part: the stream it goes on in, and the copy.
    std::FILE *from = nullptr;
    std::FILE *to = nullptr;
    uint64_t copied = 0;

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    // As inputEnd, for a path that skipped it (an exception).
    ~Input();
};

// Makes name readable as a file; false with the reason in *why (a folder,
// a missing file, a failed copy).
bool inputBegin(const std::string &name, Input *in, std::string *why);
// The same for a name whose facts were taken before (factsOf).
bool inputBeginKnown(const std::string &name, const FileFacts &facts, Input *in, std::string *why);

// As inputBegin, for a reader of the header alone: an input that must be
// copied is copied on to the first '{' (at most INPUT_HEADER_LIMIT bytes),
// so that an endless stream still gets an answer.
bool inputBeginHeader(const std::string &name, Input *in, std::string *why);
const uint64_t INPUT_HEADER_LIMIT = 64 * 1024;

// For a copy of the first part: copies on to the next '{'. False when there
// is nothing more (the input ended, the limit was reached) or the copy
// failed (with the reason in *why).
bool inputMore(Input *in, std::string *why);

// True when the input of that name, with those facts, is read as it is (a
// file, or a name whose open then reports on it), not copied first.
bool inputReadAsIs(const std::string &name, const FileFacts &facts);

// Removes the copy, if one was made.
void inputEnd(Input *in);

// The one door through which every command reads a file. The module and the
// PBM reader need a file they can read twice and seek in: a regular file is
// used as it is; standard input ("-"), a pipe, a FIFO, a terminal or a
// character device is copied once into a file of the run's own, removed
// again when the input is done with.
#pragma once

#include <string>

struct Input {
    std::string name;    // as named; "-" is standard input
    std::string path;    // the file to read
    std::string folder;  // the run's folder holding the copy, when there is one

    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    // As inputEnd, for a path that skipped it (an exception).
    ~Input();
};

// Makes name readable as a file; false with the reason in *why (a folder,
// a missing file, a failed copy).
bool inputBegin(const std::string &name, Input *in, std::string *why);

// True when name can be read twice without copying it.
bool inputIsFile(const std::string &name);

// Removes the copy, if one was made.
void inputEnd(Input *in);

// Safe outputs: a file is made under its own base name in a fresh folder
// beside the target, and takes the target's place only once it is complete.
// A failure leaves the target as it was, whether it existed or not.
#pragma once

#include <string>

struct SafeOutput {
    std::string target;  // where the file goes on success
    std::string folder;  // the fresh folder beside the target
    std::string temp;    // folder + the target's base name: what is written
};

// Makes the folder; false with the reason in *why.
bool safeBegin(const std::string &target, SafeOutput *out, std::string *why);
// Puts the finished file in the target's place and removes the folder.
bool safeCommit(SafeOutput *out, std::string *why);
// Removes whatever was written, and the folder.
void safeAbandon(SafeOutput *out);

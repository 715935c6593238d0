// Writing a complete output into an existing file in place, as a redo log
// does: the target's room is set aside first, then a record of the copy is
// put on the disk beside the complete output in the run's folder, then the
// bytes go in. A run that ends in the middle leaves the folder with both, and
// the next run that meets it copies the output in again (inPlaceFinish).
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

struct InPlace {
    std::string complete;     // the complete output
    uint64_t size = 0;        // its bytes
    std::FILE *to = nullptr;  // the target, opened without cutting it
};

// Opens the target and sets aside its room for the whole of complete;
// false with the reason, the target untouched.
bool inPlaceOpen(const std::string &complete, const std::string &target, InPlace *copy,
                 std::string *why);

// Records in the complete output's folder, on the disk, that it is being
// copied into target (the file of facts); false with the reason, nothing
// copied. The output keeps a fixed name from here on (copy->complete).
bool inPlaceRecord(InPlace *copy, const std::string &target, const FileFacts &facts,
                   std::string *why);

// Copies every byte, cuts the target to the output's size and forces it to
// the disk. Not stopped by an interrupt. false with the reason; one from
// reading the complete output sets *readFailed.
bool inPlaceCopy(InPlace *copy, std::string *why, bool *readFailed);

// Closes the target.
void inPlaceClose(InPlace *copy);

// For the folder of a run that has ended: when it holds a record whose
// target is still the file recorded, copies the output in again. True when
// the folder may go (finished, or nothing to finish); *said names what was
// done, for the user.
bool inPlaceFinish(const std::string &folder, std::string *said);

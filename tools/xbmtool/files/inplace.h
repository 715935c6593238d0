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
    std::FILE *from = nullptr;  // the complete output
    std::FILE *to = nullptr;    // the target, opened without cutting it
    uint64_t size = 0;
    std::string target;         // as messages name it
};

// Opens both and sets aside the target's room for the whole output; false
// with the reason, the target untouched. A reason from reading the
// complete output sets *readFailed.
bool inPlaceOpen(const std::string &complete, const std::string &target, const std::string &name,
                 InPlace *copy, std::string *why, bool *readFailed);

// Records in complete's folder, on the disk, that complete is being copied
// into target (the file of facts); false with the reason, nothing copied.
bool inPlaceRecord(const std::string &complete, const std::string &target, const FileFacts &facts,
                   std::string *why);

// Copies every byte, cuts the target to the output's size and forces it to
// the disk. Not stopped by an interrupt. false with the reason.
bool inPlaceCopy(InPlace *copy, std::string *why, bool *readFailed);

// Closes what inPlaceOpen opened.
void inPlaceClose(InPlace *copy);

// For the folder of a run that has ended: when it holds a record whose
// target is still the file recorded, copies the output in again. True when
// the folder may go (finished, or nothing to finish); *said names what was
// done, for the user.
bool inPlaceFinish(const std::string &folder, std::string *said);

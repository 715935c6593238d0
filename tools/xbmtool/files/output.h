// The one door through which every command writes a file. What happens to
// a target:
//   "-", and a target that is no regular file (device, FIFO, socket,
//   terminal; NUL or CON on Win32): written in place, as a shell redirect
//   writes it;
//   a regular file, existing or new: made complete in a fresh folder beside
//   it, given the old file's permission bits, owner, group and extended
//   attributes (its attributes on Win32), flushed to the disk, then renamed
//   over it;
//   a symbolic link: followed, and the file it names is replaced;
//   a file with more than one name (hard links), one whose properties a
//   rename would lose (another user's file, a sticky folder), one in a
//   folder where nothing may be made: rewritten in place once the complete
//   output is on the disk (inplace.h), so that every name sees the new
//   content and the file keeps what it carries;
//   an existing file the user may not write: refused with the OS's reason;
//   a folder: refused.
// A failure or an interrupt leaves the target as it was.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform.h"

enum OutputWay {
    OUTPUT_RENAME,   // complete beside the file, then renamed over it
    OUTPUT_REWRITE,  // complete in the run's folder, then copied into it
    OUTPUT_STREAM,   // the target itself is written
};

struct Output {
    std::string target;       // as named; "-" is standard output
    std::string source;       // the input it is made from, for messages
    std::string path;         // the file written: target with its links followed
    std::string tempName;     // base name of the complete output before it is put in place
    OutputWay way = OUTPUT_STREAM;
    FileFacts old;            // the target before the run
    std::string folder;       // the run's folder for the complete output, once made
    std::string temp;         // folder + tempName, once made
    std::FILE *stream = nullptr;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // As outputAbandon, for a path that skipped it (an exception).
    ~Output();
};

// Decides how target is written and refuses what must not be written.
// tempName is the base name the output has while it is made (the module
// takes the identifier from it); empty for the target's own.
bool outputBegin(const std::string &target, const std::string &source, const std::string &tempName,
                 Output *out, std::string *why);

// For a writer of bytes: the stream to write (the target itself when it is
// written in place, else the output being made).
std::FILE *outputStream(Output *out, std::string *why);

// For a writer that creates the file by name, as the module does: the
// name to create, always in the run's folder.
bool outputFile(Output *out, std::string *name, std::string *why);

// Puts the complete output in place; false with the reason in *why, the
// target then as it was (a stream target holds what reached it).
bool outputCommit(Output *out, std::string *why);

// Removes whatever was made; the target stays as it was.
void outputAbandon(Output *out);

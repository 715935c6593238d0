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

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

enum OutputWay {
    OUTPUT_RENAME,   // complete beside the file, then renamed over it
    OUTPUT_REWRITE,  // complete in the run's folder, then copied into it
    OUTPUT_STREAM,   // the target itself is written
};

struct OutputGroup;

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
    // A batch's outputs: the group this one joins; shared when it is made in
    // the batch's run folder.
    OutputGroup *group = nullptr;
    bool shared = false;

    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    // As outputAbandon, for a path that skipped it (an exception).
    ~Output();
};

// Decides how target is written and refuses what must not be written.
// tempName is the base name the output has while it is made (the module
// takes the identifier from it); empty for the target's own. Its facts were
// taken before (factsOfTarget): path is the file it names, facts the file's.
bool outputBeginKnown(const std::string &target, const std::string &source, const std::string &tempName,
                      const std::string &path, const FileFacts &facts, Output *out, std::string *why);

// For a writer of bytes: the stream to write (the target itself when it is
// written in place, else the output being made).
std::FILE *outputStream(Output *out, std::string *why);

// For a writer that creates the file by name, as the module does: the
// name to create, always in the run's folder.
bool outputFile(Output *out, std::string *name, std::string *why);

// Puts the complete output in place; false with the reason in *why, the
// target then as it was (a stream target holds what reached it). An output
// of a group is staged in it instead: it is put in place, or fails,
// when its group commits.
bool outputCommit(Output *out, std::string *why);

// The outputs of a batch into one folder, made durable together as a
// database commits a group: every output is made complete in one run folder
// there (made and locked once; a folder in it for each worker, so that the
// workers' files are made without waiting on each other's), then a group of
// them is forced to the disk
// (one call for the file system where that is as strong as a flush of each,
// else each file), renamed into place, and the folder forced once. Until its
// rename a target stays as it was; one file's failure fails that file alone.
// An output whose target lies elsewhere, or that must be written in place,
// goes the way of a single output.
struct OutputBatch {
    std::string folder;            // where the outputs go, as named
    std::mutex lock;               // guards what follows
    bool tried = false;            // the run folder was tried
    std::string runFolder;         // empty when it could not be made
    int fileSystem = -1;           // openFileSystem of the folder
    int workers = 0;               // worker folders made in it
    std::atomic<bool> syncAll{true};  // syncFileSystem stands for each file's flush
    // One flush of the file system serves every group whose files were
    // complete when it began: the flushes begun and ended, whether one is
    // under way, and the number of the last that failed.
    std::mutex syncLock;
    std::condition_variable synced;
    uint64_t syncsBegun = 0, syncsEnded = 0, syncFailed = 0;
    bool syncing = false;
    std::string syncFailure;

    explicit OutputBatch(const std::string &outFolder);
    OutputBatch(const OutputBatch &) = delete;
    OutputBatch &operator=(const OutputBatch &) = delete;
    ~OutputBatch();  // removes the run folder
};

// A complete output waiting in its group.
struct StagedOutput {
    std::string target, source, path, temp;
    FileFacts old;       // the target before the run
    FileFacts made;      // the complete output
    size_t owner = 0;    // the job it belongs to
};

// One worker's group.
struct OutputGroup {
    OutputBatch *batch = nullptr;
    std::string folder;  // its own in the run folder, once made
    size_t current = 0;  // the job being worked on, for its staged output
    std::vector<StagedOutput> staged;
    uint64_t bytes = 0;
    // The committed outputs' jobs, each with its failure (empty: in place),
    // for the batch to report.
    std::vector<std::pair<size_t, std::string>> settled;
};

// True when the group should commit before it takes more.
bool outputGroupFull(const OutputGroup &group);

// Forces, renames and forces the folder of every staged output, and adds
// their outcomes to group->settled; nothing is staged afterwards. An output
// of the group that goes its own way commits the group first, so that the
// worker's outputs are put in place in the order of their jobs.
void outputGroupCommit(OutputGroup *group);

// Removes whatever was made; the target stays as it was.
void outputAbandon(Output *out);

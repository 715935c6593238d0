#include "output.h"

#include <map>
#include <utility>

#include "inplace.h"
#include "tempfiles.h"

namespace {

struct Written {
    std::string source;  // the input it came from
    std::string path;    // the name it was put in place as
};

// The files this run has put in place, by identity: a later output that
// lands on one of them (two names that a case-insensitive file system takes
// for one) is refused, not lost. Guarded by withoutInterrupts, which every
// commit holds.
std::map<std::pair<uint64_t, uint64_t>, Written> &written() {
    static std::map<std::pair<uint64_t, uint64_t>, Written> files;
    return files;
}

// True (with the reason) when the file at path is one this run put in place
// for another input.
bool clashesAt(const std::string &path, const std::string &target, const std::string &source,
               std::string *why) {
    FileFacts now = factsOf(path);
    if (!now.exists || !now.regular) return false;
    auto it = written().find({now.volume, now.id});
    if (it == written().end()) return false;
    // Another process may have replaced what this run wrote there, and its
    // number gone over to a new file: one file only while the name this run
    // wrote still leads to it.
    if (!sameFile(factsOf(it->second.path), now)) {
        written().erase(it);
        return false;
    }
    *why = "both " + it->second.source + " and " + source + " would be written to " + target +
           " (the file system takes their names for one); " + source + " is not written";
    return true;
}

void rememberAs(const FileFacts &made, const std::string &source, const std::string &path) {
    if (made.exists && made.regular) written()[{made.volume, made.id}] = Written{source, path};
}

void remember(const Output &out) { rememberAs(factsOf(out.path), out.source, out.path); }

// Takes the batch's run folder for an output that is renamed into the
// batch's folder, making it the first time; false where the output goes its
// own way (elsewhere, in place, no run folder, a name already taken there).
bool joinRunFolder(Output *out) {
    OutputGroup *group = out->group;
    if (!group || out->way != OUTPUT_RENAME || folderOf(out->path) != group->batch->folder) return false;
    OutputBatch *batch = group->batch;
    std::lock_guard<std::mutex> guard(batch->lock);
    if (!batch->tried) {
        batch->tried = true;
        // Opened before any output is written: a failure to write one back
        // after this is reported through it.
        batch->fileSystem = openFileSystem(batch->folder);
        std::string reason;
        if (!tempFolderMake(batch->folder, &batch->runFolder, &reason)) batch->runFolder.clear();
    }
    if (batch->runFolder.empty()) return false;
    if (group->folder.empty()) {
        const std::string own = joinPath(batch->runFolder, std::to_string(batch->workers));
        if (!makeFolder(own)) return false;
        batch->workers++;
        group->folder = own;
    }
    // Only this worker makes files in its folder, and a staged one waits
    // there under its name: one that the file system takes for this one
    // (its case folded, whatever the letters) sends this output its own way.
    const std::string temp = joinPath(group->folder, out->tempName);
    if (factsOf(temp).exists) return false;
    out->folder = group->folder;
    out->temp = temp;
    out->shared = true;
    return true;
}

// Moves an output made in the run folder into a folder of its own, for the
// way of a single output (a copy in place).
bool leaveRunFolder(Output *out, std::string *why) {
    std::string own, reason;
    if (!tempFolderMake(folderOf(out->path), &own, &reason) && !tempFolderMake(tempFolder(), &own, &reason)) {
        *why = "cannot write " + out->target + ": " + reason;
        return false;
    }
    const std::string moved = joinPath(own, out->tempName);
    if (!replaceFile(out->temp, moved, &reason)) {
        tempFolderRemove(own);
        *why = "cannot write " + out->target + ": " + reason;
        return false;
    }
    out->shared = false;
    out->folder = own;
    out->temp = moved;
    return true;
}

bool makeTemp(Output *out, std::string *why) {
    if (!out->temp.empty() || joinRunFolder(out)) return true;
    std::string where = out->way == OUTPUT_STREAM ? tempFolder() : folderOf(out->path);
    std::string reason;
    bool denied = false;
    bool made = tempFolderMake(where, &out->folder, &reason, &denied);
    if (!made && denied && out->way != OUTPUT_STREAM && out->old.exists) {
        // A file the user may write in a folder where nothing new may be
        // made: written in place once complete, as cp would write it. Any
        // other reason (a full disk, no inodes left) is the run's error.
        out->way = OUTPUT_REWRITE;
        where = tempFolder();
        made = tempFolderMake(where, &out->folder, &reason);
    }
    if (!made) {
        *why = "cannot create " + (out->way == OUTPUT_STREAM ? "a temporary file in " + tempFolderName()
                                                             : out->target) +
               ": " + reason;
        return false;
    }
    out->temp = joinPath(out->folder, out->tempName);
    return true;
}

// Closes the stream of the output being made and forces it to the disk,
// except one copied to a stream target, which is read again at once.
bool finishTemp(Output *out, std::string *why) {
    // One in the run folder is forced with its group.
    const bool durable = out->way != OUTPUT_STREAM && !out->shared;
    std::string reason;
    bool ok = true;
    if (out->stream) {
        ok = durable ? syncStream(out->stream, &reason) : std::fflush(out->stream) == 0;
        ok = std::fclose(out->stream) == 0 && ok;
        out->stream = nullptr;
        if (!ok && reason.empty()) reason = lastErrorText();
    } else if (durable) {
        ok = syncFile(out->temp, &reason);
    }
    if (!ok) *why = "cannot write " + out->target + ": " + reason;
    return ok;
}

// Copies the complete output to a stream target (a device, standard output).
bool copyInto(Output *out, std::string *why) {
    std::FILE *from = openFile(out->temp.c_str(), "rb");
    if (!from) {
        *why = "cannot read back the output for " + out->target + ": " + lastErrorText();
        return false;
    }
    const bool toStdout = out->target == "-";
    std::FILE *to = toStdout ? stdout : openFile(out->path.c_str(), "wb");
    if (!to) {
        *why = "cannot write " + out->target + ": " + lastErrorText();
        std::fclose(from);
        return false;
    }
    if (toStdout) setBinary(stdout);
    std::string reason;
    bool readFailed = false;
    bool ok = copyStream(from, to, nullptr, &reason, &readFailed);
    std::fclose(from);
    if (!toStdout && std::fclose(to) != 0 && ok) {
        ok = false;
        reason = lastErrorText();
    }
    if (!ok)
        *why = (readFailed ? "cannot read back the output for " : "cannot write ") +
               (toStdout ? std::string("to standard output") : out->target) + ": " + reason;
    return ok;
}

// Copies the complete output into the target in place: its room set aside
// and the copy recorded before the first byte changes. A copy that fails
// in the middle keeps the folder, for the next run to finish.
bool rewrite(Output *out, std::string *why) {
    InPlace copy;
    std::string reason;
    if (!inPlaceOpen(out->temp, out->path, &copy, &reason) ||
        !inPlaceRecord(&copy, out->path, factsOf(out->path), &reason)) {
        inPlaceClose(&copy);
        *why = "cannot write " + out->target + ": " + reason;
        return false;
    }
    bool readFailed = false;
    bool ok = inPlaceCopy(&copy, &reason, &readFailed);
    inPlaceClose(&copy);
    if (!ok) {
        *why = (readFailed ? "cannot read back the output for " : "cannot write ") + out->target + ": " +
               reason + "; its new content stays in " + out->folder +
               ", and the next run that writes there finishes the copy";
        tempFolderKeep(out->folder);
        out->folder.clear();
        out->temp.clear();
    }
    return ok;
}

}  // namespace

bool outputBeginKnown(const std::string &target, const std::string &source, const std::string &tempName,
                      const std::string &path, const FileFacts &facts, Output *out, std::string *why) {
    outputAbandon(out);
    out->target = target;
    out->source = source;
    out->path.clear();
    out->tempName.clear();
    out->way = OUTPUT_STREAM;
    out->old = FileFacts();
    if (target == "-") {
        out->way = OUTPUT_STREAM;
        out->tempName = tempName.empty() ? "stdout" : tempName;
        return true;
    }
    out->path = path;
    std::string base = baseNameOf(out->path);
    if (base.empty() || base == "." || base == "..") {
        *why = "the output name '" + target + "' names no file";
        return false;
    }
    // A device's own name (NUL, CON on Win32) would name the device again.
    out->tempName = !tempName.empty() ? tempName : isDeviceName(base) ? "device" : base;
    out->old = facts;
    if (out->old.folder) {
        *why = "the output '" + target + "' is a folder";
        return false;
    }
    if (out->old.exists && (!out->old.regular || namesOpenFile(out->path))) {
        out->way = OUTPUT_STREAM;
        return true;
    }
    out->way = out->old.exists && out->old.links > 1 ? OUTPUT_REWRITE : OUTPUT_RENAME;
    std::string reason;
    if (out->old.exists && !mayWrite(out->path, &reason)) {
        *why = "cannot write " + target + ": " + reason;
        return false;
    }
    return true;
}

std::FILE *outputStream(Output *out, std::string *why) {
    if (out->stream) return out->stream;
    if (out->way == OUTPUT_STREAM) {
        if (out->target == "-") {
            setBinary(stdout);
            out->stream = stdout;
        } else {
            out->stream = openFile(out->path.c_str(), "wb");
            if (!out->stream) *why = "cannot write " + out->target + ": " + lastErrorText();
        }
        return out->stream;
    }
    if (!makeTemp(out, why)) return nullptr;
    out->stream = openFile(out->temp.c_str(), "wb");
    if (!out->stream) *why = "cannot create " + out->target + ": " + lastErrorText();
    return out->stream;
}

bool outputFile(Output *out, std::string *name, std::string *why) {
    if (!makeTemp(out, why)) return false;
    *name = out->temp;
    return true;
}

bool outputCommit(Output *out, std::string *why) {
    if (out->way == OUTPUT_STREAM && out->temp.empty()) {
        // Written in place as the bytes came.
        bool ok = out->stream != nullptr && std::fflush(out->stream) == 0;
        if (!ok)
            *why = "cannot write " +
                   (out->target == "-" ? std::string("to standard output") : out->target) + ": " +
                   lastErrorText();
        if (out->stream && out->stream != stdout && std::fclose(out->stream) != 0 && ok) {
            *why = "cannot write " + out->target + ": " + lastErrorText();
            ok = false;
        }
        out->stream = nullptr;
        return ok;
    }
    // Set before the file is forced to the disk, so that they are there with
    // it. What a rename cannot keep (the owner for a user who is not root,
    // an attribute, a sticky folder's rule) the file in place keeps.
    if (out->way == OUTPUT_RENAME && out->old.exists &&
        (renameRefused(out->path, out->old) || !keepProperties(out->temp, out->old) ||
         !keepAttributes(out->path, out->temp)))
        out->way = OUTPUT_REWRITE;
    // One that goes its own way lands after the outputs staged before it.
    if (out->group && !(out->shared && out->way == OUTPUT_RENAME)) outputGroupCommit(out->group);
    if (out->shared && out->way != OUTPUT_RENAME && !leaveRunFolder(out, why)) {
        outputAbandon(out);
        return false;
    }
    if (!finishTemp(out, why)) {
        outputAbandon(out);
        return false;
    }
    if (out->shared) {
        // Put in place with its group.
        StagedOutput staged;
        staged.target = out->target;
        staged.source = out->source;
        staged.path = out->path;
        staged.temp = out->temp;
        staged.old = out->old;
        staged.made = factsOf(out->temp);
        staged.owner = out->group->current;
        out->group->staged.push_back(std::move(staged));
        out->group->bytes += out->group->staged.back().made.size;
        out->temp.clear();
        out->shared = false;
        out->folder.clear();
        return true;
    }
    bool ok;
    if (out->way == OUTPUT_STREAM) {
        ok = copyInto(out, why);
    } else {
        ok = withoutInterrupts([&] {
            if (clashesAt(out->path, out->target, out->source, why)) return false;
            bool done;
            if (out->way == OUTPUT_RENAME) {
                std::string reason;
                done = replaceFile(out->temp, out->path, &reason);
                if (!done) *why = "cannot put the output in place as " + out->target + ": " + reason;
            } else {
                done = rewrite(out, why);
            }
            if (done) remember(*out);
            return done;
        });
        std::string reason;
        if (ok && out->way == OUTPUT_RENAME && !syncFolder(folderOf(out->path), &reason)) {
            *why = "cannot write " + out->target + ": " + reason;
            ok = false;
        }
    }
    outputAbandon(out);
    return ok;
}

void outputAbandon(Output *out) {
    if (out->stream && out->stream != stdout) std::fclose(out->stream);
    out->stream = nullptr;
    // The run folder is the batch's: only this output's file goes.
    if (out->shared && !out->temp.empty()) removeFile(out->temp);
    else tempFolderRemove(out->folder);
    out->shared = false;
    out->folder.clear();
    out->temp.clear();
}

Output::~Output() {
    // Removing the folder lists its files, which takes memory; a destructor
    // must not throw.
    try {
        outputAbandon(this);
    } catch (...) {
    }
}

// ---- Groups ----

namespace {

// Puts a complete, forced output in place; false with the reason, the target
// as it was.
bool place(const StagedOutput &s, std::string *why) {
    std::string reason;
    if (!s.old.exists) {
        // No file there when the batch looked: none this run wrote can be
        // there either unless the rename finds one.
        bool taken = false;
        if (putIfAbsent(s.temp, s.path, &reason, &taken)) {
            rememberAs(s.made, s.source, s.path);
            return true;
        }
        if (!taken) {
            *why = "cannot put the output in place as " + s.target + ": " + reason;
            return false;
        }
    }
    if (clashesAt(s.path, s.target, s.source, why)) return false;
    if (!replaceFile(s.temp, s.path, &reason)) {
        *why = "cannot put the output in place as " + s.target + ": " + reason;
        return false;
    }
    rememberAs(s.made, s.source, s.path);
    return true;
}

// Forces everything written on the batch's file system up to now, sharing
// a flush with the other workers: only one begun after this call came
// counts, and a failure of any of those the call waited for is its failure.
// False with why empty where one flush cannot stand for the files' own.
bool forceFileSystem(OutputBatch *batch, std::string *why) {
    std::unique_lock<std::mutex> guard(batch->syncLock);
    const uint64_t need = batch->syncsBegun + 1;
    while (batch->syncsEnded < need) {
        if (batch->syncing) {
            batch->synced.wait(guard);
            continue;
        }
        batch->syncing = true;
        const uint64_t mine = ++batch->syncsBegun;
        guard.unlock();
        std::string reason;
        bool ok = syncFileSystem(batch->fileSystem, &reason);
        guard.lock();
        if (!ok) {
            batch->syncFailed = mine;
            batch->syncFailure = reason;
        }
        batch->syncsEnded = mine;
        batch->syncing = false;
        batch->synced.notify_all();
    }
    if (batch->syncFailed < need) return true;
    *why = batch->syncFailure;
    return false;
}

}  // namespace

// The folder as folderOf gives it for the outputs' paths.
OutputBatch::OutputBatch(const std::string &outFolder) : folder(folderOf(joinPath(outFolder, "x"))) {}

OutputBatch::~OutputBatch() {
    try {
        tempFolderRemove(runFolder);
    } catch (...) {
    }
    closeFileSystem(fileSystem);
}

bool outputGroupFull(const OutputGroup &group) {
    // Bounded so that reports follow the work closely and a group's files
    // stay few next to the memory and the disk's cache.
    return group.staged.size() >= 1024 || group.bytes >= (64u << 20);
}

void outputGroupCommit(OutputGroup *group) {
    std::vector<StagedOutput> &all = group->staged;
    if (all.empty()) return;
    std::vector<std::string> reasons(all.size());  // empty where the output is in place
    // Room for the outcomes first: once an output is in place, nothing may fail to report it.
    group->settled.reserve(group->settled.size() + all.size());
    OutputBatch *batch = group->batch;
    std::string reason;
    bool forced = batch->syncAll && forceFileSystem(batch, &reason);
    if (!forced && reason.empty()) batch->syncAll = false;
    if (!forced) {
        // Each file on its own: where one call cannot stand for them, or it
        // failed and the files that reached the disk must be told from those
        // that did not (each file's failure is reported to its own flush).
        for (size_t k = 0; k < all.size(); ++k) {
            if (syncFile(all[k].temp, &reason)) continue;
            reasons[k] = "cannot write " + all[k].target + ": " + reason;
            removeFile(all[k].temp);
        }
    }
    std::vector<size_t> placed;
    placed.reserve(all.size());
    // One at a time, so that another worker's renames (and the freeing of
    // the files they replace) go on between them.
    for (size_t k = 0; k < all.size(); ++k) {
        if (!reasons[k].empty()) continue;
        if (withoutInterrupts([&] { return place(all[k], &reasons[k]); })) placed.push_back(k);
        else removeFile(all[k].temp);
    }
    if (!placed.empty() && !syncFolder(batch->folder, &reason))
        for (size_t k : placed) reasons[k] = "cannot write " + all[k].target + ": " + reason;
    for (size_t k = 0; k < all.size(); ++k) group->settled.emplace_back(all[k].owner, std::move(reasons[k]));
    all.clear();
    group->bytes = 0;
}

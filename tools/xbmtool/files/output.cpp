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

bool clashes(const Output &out, std::string *why) {
    FileFacts now = factsOf(out.path);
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
    *why = "both " + it->second.source + " and " + out.source + " would be written to " + out.target +
           " (the file system takes their names for one); " + out.source + " is not written";
    return true;
}

void remember(const Output &out) {
    FileFacts now = factsOf(out.path);
    if (now.exists && now.regular) written()[{now.volume, now.id}] = Written{out.source, out.path};
}

bool makeTemp(Output *out, std::string *why) {
    if (!out->temp.empty()) return true;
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
    const bool durable = out->way != OUTPUT_STREAM;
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

bool outputBegin(const std::string &target, const std::string &source, const std::string &tempName,
                 Output *out, std::string *why) {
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
    out->path = followLinks(target);
    std::string base = baseNameOf(out->path);
    if (base.empty() || base == "." || base == "..") {
        *why = "the output name '" + target + "' names no file";
        return false;
    }
    // A device's own name (NUL, CON on Win32) would name the device again.
    out->tempName = !tempName.empty() ? tempName : isDeviceName(base) ? "device" : base;
    out->old = factsOf(out->path);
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
    if (!finishTemp(out, why)) {
        outputAbandon(out);
        return false;
    }
    bool ok;
    if (out->way == OUTPUT_STREAM) {
        ok = copyInto(out, why);
    } else {
        ok = withoutInterrupts([&] {
            if (clashes(*out, why)) return false;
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
    tempFolderRemove(out->folder);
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

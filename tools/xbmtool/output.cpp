/*
 * Writes an output in a folder of its own beside the target, then moves it into place. safeBegin
 * sets the paths, the caller fills temp, and safeCommit or safeAbandon ends the work; the commit
 * cleans up even when the move fails.
 */
#include "output.h"

#include "platform.h"

bool safeBegin(const std::string &target, SafeOutput *out, std::string *why) {
    *out = SafeOutput();
    out->target = target;
    std::string base = baseNameOf(target);
    if (base.empty() || base == "." || base == "..") {
        *why = "the output name '" + target + "' names no file";
        return false;
    }
    if (isFolder(target)) {
        *why = "the output '" + target + "' is a folder";
        return false;
    }
    std::string reason;
    if (!makeUniqueFolder(folderOf(target), ".xbmtool-", &out->folder, &reason)) {
        *why = "cannot make a folder beside " + target + ": " + reason;
        return false;
    }
    out->temp = joinPath(out->folder, base);
    return true;
}

bool safeCommit(SafeOutput *out, std::string *why) {
    std::string reason;
    bool ok = replaceFile(out->temp, out->target, &reason);
    if (!ok) *why = "cannot put the output in place as " + out->target + ": " + reason;
    safeAbandon(out);
    return ok;
}

// Empty paths are skipped and both are cleared afterwards, so a second call does nothing.
void safeAbandon(SafeOutput *out) {
    if (!out->temp.empty()) removeFile(out->temp);
    if (!out->folder.empty()) removeFolder(out->folder);
    out->temp.clear();
    out->folder.clear();
}

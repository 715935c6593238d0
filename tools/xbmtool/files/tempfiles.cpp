#include "tempfiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "inplace.h"
#include "platform/platform.h"

namespace {

// Guards the list, the making of a folder and every step that must not be
// cut short. Recursive: such a step may remove its own folder.
std::recursive_mutex &lock() {
    static std::recursive_mutex m;
    return m;
}

std::vector<std::string> &tracked() {
    static std::vector<std::string> folders;
    return folders;
}

// The lock each tracked folder is held by (holdFolder), while it is tracked.
std::map<std::string, int> &holds() {
    static std::map<std::string, int> locks;
    return locks;
}

void untrack(const std::string &folder) {
    std::vector<std::string> &all = tracked();
    all.erase(std::remove(all.begin(), all.end(), folder), all.end());
    auto held = holds().find(folder);
    if (held == holds().end()) return;
    releaseFolder(held->second);
    holds().erase(held);
}

std::atomic<bool> interrupted{false};

// Every folder's name tells its run: ".xbmtool-" TAG "-" and a unique rest.
const std::string PREFIX = ".xbmtool-";

// The places already looked through for folders of ended runs.
std::set<std::string> &swept() {
    static std::set<std::string> places;
    return places;
}

// Takes over, finishes and removes the folders in place whose runs have
// ended; another live run's are left alone. With the lock held.
void sweep(const std::string &place) {
    if (!swept().insert(fileNameKey(absolutePath(place))).second) return;
    int removed = 0;
    for (const std::string &name : folderEntries(place)) {
        if (name.compare(0, PREFIX.size(), PREFIX) != 0) continue;
        size_t end = name.find('-', PREFIX.size());
        // Only this user's own: another's folder (or a link dressed as one)
        // could hold a record that points this run's copy anywhere.
        if (end == std::string::npos || !runHasEnded(name.substr(PREFIX.size(), end - PREFIX.size())) ||
            !isOwnFolder(joinPath(place, name)) || folderIsHeld(joinPath(place, name)))
            continue;
        // Renamed into this run's own name first: of two runs that meet the
        // folder, one gets it, and the other then sees a live run's folder.
        std::string why, claimed = joinPath(place, PREFIX + runTag() + "-r" + name.substr(end + 1));
        if (!replaceFile(joinPath(place, name), claimed, &why) || !isOwnFolder(claimed)) continue;
        tracked().push_back(claimed);
        std::string said;
        bool done = inPlaceFinish(claimed, &said);
        if (done) done = removeFolderAndFiles(claimed);
        tracked().pop_back();
        if (!said.empty()) writeErr("xbmtool: " + said + "\n");
        else if (done) ++removed;
    }
    if (removed > 0)
        writeErr("xbmtool: removed " + std::to_string(removed) + " temporary folder" +
                 (removed > 1 ? "s" : "") + " of ended runs in " + place + "\n");
}

// Removes the tracked folders for an interrupt: those that can go now, or,
// last, all of them with the lock taken for good, as the caller ends the
// process right after and no thread may make anything new. True when none
// is left.
bool removeForInterrupt(bool last) {
    if (last) {
        lock().lock();
        // The work runs on while this runs: a file it creates in a folder
        // between the listing and the folder's removal keeps the folder
        // (not empty), so the removal goes again. Once a folder is gone
        // nothing more can be created in it, and no new one can be made.
        // Two seconds at most in all: where a removal itself waits for files
        // whose deletion is pending (Win32), a file another process holds
        // open would otherwise hold the end for every round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (const std::string &folder : tracked())
            for (int round = 0; round < 100 && !removeFolderAndFiles(folder) &&
                                std::chrono::steady_clock::now() < until;
                 ++round) {
            }
        tracked().clear();
        return true;
    }
    std::lock_guard<std::recursive_mutex> guard(lock());
    std::vector<std::string> &all = tracked();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::string &f) { return removeFolderAndFiles(f); }),
              all.end());
    return all.empty();
}

}  // namespace

void interruptsInstall() {
    static std::once_flag once;
    std::call_once(once, [] { catchInterrupts(&interrupted, removeForInterrupt); });
}

bool interruptRequested() { return interrupted.load(std::memory_order_relaxed); }

void interruptWait() {
    while (interruptRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

const std::atomic<bool> *interruptFlag() { return &interrupted; }

bool tempFolderMake(const std::string &folder, std::string *made, std::string *why, bool *denied) {
    interruptsInstall();
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (interruptRequested()) {
        *why = "interrupted";
        return false;
    }
    bool refused = false, madeOne = false;
    try {
        sweep(folder);
        tracked().reserve(tracked().size() + 1);
        if (!makeUniqueFolder(folder, PREFIX + runTag() + "-", made, why, &refused)) {
            if (denied) *denied = refused;
            return false;
        }
        madeOne = true;
        int hold = holdFolder(*made);
        try {
            holds()[*made] = hold;
        } catch (...) {
            releaseFolder(hold);
            throw;
        }
        // Within the guard: the name's copy may fail for memory too.
        tracked().push_back(*made);
    } catch (...) {
        if (madeOne) {
            removeFolderAndFiles(*made);
            untrack(*made);
        }
        *why = "out of memory";
        return false;
    }
    return true;
}

void tempFolderRemove(const std::string &folder) {
    if (folder.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(lock());
    removeFolderAndFiles(folder);
    untrack(folder);
}

void tempFoldersSweep(const std::string &place) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    try {
        sweep(place);
    } catch (...) {
    }
}

void tempFolderKeep(const std::string &folder) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    untrack(folder);
}

bool withoutInterrupts(const std::function<bool()> &step) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    return step();
}

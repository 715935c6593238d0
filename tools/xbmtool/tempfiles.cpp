#include "tempfiles.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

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

std::atomic<bool> interrupted{false};

// Takes the lock for good and removes every tracked folder; the caller ends
// the process right after, so no thread makes anything new.
void removeAllForExit() {
    lock().lock();
    for (const std::string &folder : tracked()) removeFolderAndFiles(folder);
    tracked().clear();
}

#if defined(_WIN32)

BOOL WINAPI onConsoleEvent(DWORD) {
    // Every event ends the process (Ctrl-C, Ctrl-Break, close, logoff,
    // shutdown): clean up first, then end as an interrupted program does.
    // A file still open cannot go, and its folder with it: the work sees
    // the request at its next row and closes its files, so the folders are
    // tried again until they are gone (for a few seconds at most, within
    // the time the system gives a closing console).
    interrupted.store(true);
    for (int attempt = 0; attempt < 60; ++attempt) {
        {
            std::lock_guard<std::recursive_mutex> guard(lock());
            std::vector<std::string> &all = tracked();
            all.erase(std::remove_if(all.begin(), all.end(),
                                     [](const std::string &f) { return removeFolderAndFiles(f); }),
                      all.end());
            if (all.empty()) break;
        }
        Sleep(50);
    }
    removeAllForExit();
    TerminateProcess(GetCurrentProcess(), 0xC000013A);  // STATUS_CONTROL_C_EXIT
    return TRUE;
}

#else

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The interrupts are blocked in every thread and taken here, on a plain
// thread, so the clean-up may lock and list folders like any other code.
void waitForInterrupt() {
    sigset_t set = interruptSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // Open files go with their names here; nothing need wait for the work.
    interrupted.store(true);
    removeAllForExit();
    // End as the signal ends a program, so the shell sees what happened.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

#endif

}  // namespace

void interruptsInstall() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // A reader that goes away makes writes fail with EPIPE, which the
    // commands report and clean up after, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = interruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(waitForInterrupt).detach();
    } catch (...) {
        // No thread for the clean-up: interrupts end the process as before.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
#endif
}

bool interruptRequested() { return interrupted.load(std::memory_order_relaxed); }

bool tempFolderMake(const std::string &folder, std::string *made, std::string *why) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (interruptRequested()) {
        *why = "interrupted";
        return false;
    }
    try {
        tracked().reserve(tracked().size() + 1);
    } catch (...) {
        *why = "out of memory";
        return false;
    }
    if (!makeUniqueFolder(folder, ".xbmtool-", made, why)) return false;
    tracked().push_back(*made);
    return true;
}

void tempFolderRemove(const std::string &folder) {
    if (folder.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(lock());
    removeFolderAndFiles(folder);
    std::vector<std::string> &all = tracked();
    all.erase(std::remove(all.begin(), all.end(), folder), all.end());
}

bool withoutInterrupts(const std::function<bool()> &step) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    return step();
}

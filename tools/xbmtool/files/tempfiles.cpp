#include "tempfiles.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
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

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only hands the signal over: a byte down a pipe is all that is
// safe in it. It may run on any thread, also one the tool did not start.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t put = write(interruptPipe[1], &byte, 1);
    (void)put;
    errno = saved;
}

// Takes the signal from the pipe on a plain thread, so the clean-up may lock
// and list folders like any other code.
void waitForInterrupt() {
    unsigned char byte = 0;
    while (read(interruptPipe[0], &byte, 1) != 1) {
    }
    const int sig = byte;
    // Open files go with their names here; nothing need wait for the work.
    interrupted.store(true);
    removeAllForExit();
    // End as the signal ends a program, so the shell sees what happened.
    signal(sig, SIG_DFL);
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
    if (pipe(interruptPipe) != 0) return;  // no clean-up: interrupts end the process as before
    fcntl(interruptPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(interruptPipe[1], F_SETFD, FD_CLOEXEC);
    try {
        std::thread(waitForInterrupt).detach();
    } catch (...) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    for (int sig : INTERRUPTS) sigaction(sig, &action, nullptr);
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

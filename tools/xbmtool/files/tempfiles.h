// The run's temporary folders: every file the tool writes before it is
// complete lives in one of them, so that an interrupt (SIGINT, SIGTERM,
// SIGHUP; Ctrl-C, Ctrl-Break or a closed console on Win32) can take away
// everything the run made before the process ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// Once, at the start of main and before any other thread: routes the
// interrupts to the clean-up. Later threads inherit it.
void interruptsInstall();

// True once an interrupt has come: long work stops at its next step.
bool interruptRequested();
// Once an interrupt has come, waits for its clean-up to end the process,
// so that a run that saw the interrupt and stopped still ends the one way
// an interrupt ends it (by the signal; 0xC000013A on Win32), never with its
// own status; returns at once otherwise.
void interruptWait();
// The flag behind it, for the platform calls that stop at an interrupt.
const std::atomic<bool> *interruptFlag();

// Makes a fresh folder inside `folder` whose name starts with ".xbmtool-"
// and tracks it; its path in *made, or false with the OS's reason in *why.
bool tempFolderMake(const std::string &folder, std::string *made, std::string *why);

// Removes a tracked folder with whatever is in it, and stops tracking it.
void tempFolderRemove(const std::string &folder);

// Runs step while no interrupt can clean up: a rename that puts a finished
// file in place, or the copy into a file that is rewritten in place, is
// either not begun or complete when the process ends.
bool withoutInterrupts(const std::function<bool()> &step);

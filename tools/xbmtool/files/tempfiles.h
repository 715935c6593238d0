// The run's temporary folders: every file the tool writes before it is
// complete lives in one of them, so that an interrupt (SIGINT, SIGTERM,
// SIGHUP; Ctrl-C, Ctrl-Break or a closed console on Win32) can take away
// everything the run made before the process ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// Routes the interrupts to the clean-up; once, later calls do nothing.
// tempFolderMake calls it before a run's first folder, so that a run which
// makes none (info on files, --version) starts no thread for it and is
// ended by an interrupt as any program is, with nothing to take away.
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
// and this run's tag (runTag) and tracks it; its path in *made, or false with
// the OS's reason in *why (and *denied when the user may create nothing
// there). The first time in a run, the folders there of ended runs are
// finished (a copy in place under way) and removed, as tempFoldersSweep does.
bool tempFolderMake(const std::string &folder, std::string *made, std::string *why,
                    bool *denied = nullptr);

// Finishes and removes the folders in place whose runs have ended, once a
// run, saying so on standard error; a live run's are left alone.
void tempFoldersSweep(const std::string &place);

// Stops tracking a folder and leaves it on the disk: its copy into a target
// failed in the middle, and the next run finishes it.
void tempFolderKeep(const std::string &folder);

// Removes a tracked folder with whatever is in it, and stops tracking it.
void tempFolderRemove(const std::string &folder);

// Runs step while no interrupt can clean up: a rename that puts a finished
// file in place, or the copy into a file that is rewritten in place, is
// either not begun or complete when the process ends.
bool withoutInterrupts(const std::function<bool()> &step);

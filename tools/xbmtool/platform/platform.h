// The little the tool needs from the operating system beyond the kernel
// stand-in: folders and renames for safe outputs, terminals and byte streams.
// posix.cpp and win32.cpp each implement it for one system, common.cpp in
// their terms; the layer calls nothing of the tool above it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The character that joins a folder and a name ('\' on Win32, '/'
// elsewhere), and whether c separates them ('/' does on Win32 too).
extern const char PATH_SEPARATOR;
bool isPathSeparator(char c);

// The folder of path ("." when it has none) and the name after it.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);
// folder joined with name by the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);

// The name to give the module for path: on Win32 forward slashes become
// backslashes, since the module takes the identifier after the last backslash.
std::string moduleFileName(const std::string &path);

// A file name as the file system compares names: byte for byte, or
// regardless of case and of the kind of slash on Win32. Two names with one
// key name the same file.
std::string fileNameKey(const std::string &name);

// Opens a file as std::fopen does, the name taken as UTF-8 (through the wide
// API and the long-path form on Win32).
std::FILE *openFile(const std::string &path, const char *mode);
// The position in a stream and a seek to one, past 2 GiB too.
int64_t tellFile(std::FILE *stream);
int seekFile(std::FILE *stream, int64_t at, int whence);

bool isFolder(const std::string &path);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path);
// Creates path and every missing folder above it, as mkdir -p does; false
// with the folder that could not be made in *failed and its reason in
// lastErrorText().
bool makeFolders(const std::string &path, std::string *failed);
// A new, empty folder inside folder whose name starts with prefix; its path
// in *made. False (with the reason in *why, and *denied when the user may
// not create anything there) when none can be created.
bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why, bool *denied);
// The names in folder (not "." and ".."); empty when it cannot be listed.
std::vector<std::string> folderEntries(const std::string &folder);
// path made absolute against the working folder, so that another process
// finds the same file by it.
std::string absolutePath(const std::string &path);

// What tells this process from every other, now and later: its id and
// start time, as a short word of letters, digits and dots.
std::string runTag();
// True only when the process that runTag gave tag has surely ended.
bool runHasEnded(const std::string &tag);
// Marks folder as in use by this process for as long as it lives, or until
// releaseFolder: a lock that other processes see whatever process ids mean
// where they run (another PID namespace). A handle, or -1 where none is
// taken (Win32, a file system without locks).
int holdFolder(const std::string &folder);
void releaseFolder(int held);
// True when a live process holds folder (holdFolder).
bool folderIsHeld(const std::string &folder);
// True when path is itself a folder (no link to one) that this user made
// and only this user may change: one a run of this user may take over.
bool isOwnFolder(const std::string &path);
// Renames from over to, replacing a file already there, in one step. On
// Win32 a replaced file's attributes and security go over to the new one.
bool replaceFile(const std::string &from, const std::string &to, std::string *why);
// Removes the files in folder and in the folders right below it, those
// folders, then the folder; true when the folder is gone.
bool removeFolderAndFiles(const std::string &folder);
// Removes one file; true when it is gone.
bool removeFile(const std::string &path);
// Gives the file from the name to where no file has it yet, in one step,
// then drops the name from (a link, then an unlink, which takes no lock
// across folders; a rename where links are not kept); false with *taken
// set where a file is there or the system cannot tell (then the caller
// looks), else false with the reason in *why.
bool putIfAbsent(const std::string &from, const std::string &to, std::string *why, bool *taken);

// What the tool must know of a file before it writes or reads one.
struct FileFacts {
    bool exists = false;
    bool folder = false;
    bool regular = false;          // a plain file; not a folder, device, FIFO, socket or terminal
    uint64_t volume = 0, id = 0;   // device and inode; volume serial and file ID on Win32
    uint32_t links = 1;            // names of the file in the file system
    uint64_t size = 0;             // bytes, for a regular file
    uint32_t mode = 0;             // permission bits (POSIX)
    uint32_t owner = 0, group = 0; // (POSIX)
};

// The facts of path with symbolic links followed; of a standard stream
// (0 input, 1 output).
FileFacts factsOf(const std::string &path);
// The file that path names with the links at its end followed (as
// followLinks) in *followed, and its facts, in one look for a name that is
// no link.
FileFacts factsOfTarget(const std::string &path, std::string *followed);
FileFacts factsOfStream(int stream);
// Two names of one regular file: the same volume and file ID.
bool sameFile(const FileFacts &a, const FileFacts &b);
// True when the volume holding folder has no room left for the user.
bool diskIsFull(const std::string &folder);
// True when path names whatever standard output is (a file, pipe or device).
bool isStandardOutput(const std::string &path);

// The file that path names when the symbolic links at its end are followed
// (path itself when it is no link); relative links count from their folder.
// Links into the process's open files (/proc/self/fd/N, /dev/fd/N) are not
// followed: they name an open file, not a place in a folder.
std::string followLinks(const std::string &path);
// True for a base name that names a device in every folder (NUL, CON, COM1
// and the like on Win32, with any suffix); false elsewhere.
bool isDeviceName(const std::string &base);
// The device ("AUX") that such a base name names only by its stem, with a
// suffix after it ("aux.xbm", "nul.txt", "con .pbm"): a name that is almost
// never meant as the device. Empty for the device's own name ("NUL",
// "CON"), for every other name, and everywhere but on Win32.
std::string deviceByStem(const std::string &base);
// For a path whose base name is such a name: why the tool neither reads nor
// writes it ("names the device AUX ..."); empty for every other path.
std::string deviceNameRefusal(const std::string &path);
// True for such a name of an open file.
bool namesOpenFile(const std::string &path);

// True when the file at path may be opened for writing now, as a shell
// redirect would open it; else false with the OS's reason in *why.
bool mayWrite(const std::string &path, std::string *why);

// Gives path the permission bits, owner and group of facts, as far as the
// process may set them (special bits only where the owner is kept); false
// when any of them could not be kept.
bool keepProperties(const std::string &path, const FileFacts &facts);
// Gives path the extended attributes of the file `from` (its access control
// list among them); false when any could not be kept. Where a replacement
// keeps them itself (Win32), true.
bool keepAttributes(const std::string &from, const std::string &path);
// True when the folder's rules refuse to let this user rename over path
// (a sticky folder, the file and the folder another user's), though the
// file itself may be written.
bool renameRefused(const std::string &path, const FileFacts &facts);

// Opens an existing file for writing in place: nothing is cut.
std::FILE *openInPlace(const std::string &path);
// Makes sure size bytes fit in the file behind stream before any is
// written (the disk's blocks set aside, its size unchanged); false with the
// reason (a full disk) otherwise.
bool reserveSpace(std::FILE *stream, uint64_t size, std::string *why);
// Flushes stream and cuts its file to size bytes.
bool cutFile(std::FILE *stream, uint64_t size, std::string *why);

// Forces the data of the file at path to the disk; false with the reason.
bool syncFile(const std::string &path, std::string *why);
// Forces the data written through an open stream to the disk.
bool syncStream(std::FILE *stream, std::string *why);
// Forces a folder's entries (a rename into it) to the disk, where the OS
// can; false with the reason when the OS reports a failure.
bool syncFolder(const std::string &folder, std::string *why);
// A handle on the file system that holds folder, opened before the files
// that syncFileSystem is to force are written; -1 where there is none.
int openFileSystem(const std::string &folder);
void closeFileSystem(int handle);
// Forces to the disk everything written on that file system, in one call,
// where that call is exactly as strong for each file as a flush of the file:
// true when done; false with the reason in *why when it failed (some file's
// data may not have reached the disk); false with *why empty where one call
// cannot stand for the flushes (see posix.cpp), and the caller flushes each.
bool syncFileSystem(int handle, std::string *why);

// Writes every byte of stream `from` to `to` from where each stands; false
// with the reason in *why, naming neither. With stop, the copy ends early
// once *stop is set (by an interrupt); without it the copy runs to its end,
// as a target rewritten in place must hold all of the new content or none.
bool copyStream(std::FILE *from, std::FILE *to, const std::atomic<bool> *stop, std::string *why,
                bool *readFailed);
// Reads what the stream has, up to size bytes, in one read of the system
// (a terminal's line, a pipe's write come back at once); the stream's own
// buffer is passed by, so a stream read this way is read this way alone.
// The count, 0 at the end, or -1 with the reason in errno. With stop, a
// wait for a pipe or a terminal ends once *stop is set (-1, EINTR), also on
// Win32, where such a read cannot be called off.
long readSome(std::FILE *from, void *buffer, size_t size, const std::atomic<bool> *stop);
// The name by which standard input's file opens again, when standard input
// is a regular file standing at its start (a shell's "< file"); empty
// otherwise (a pipe, a terminal, a file read part of the way).
std::string standardInputFile();
// Gives a stream that is read or written in order 64 KiB transfers instead
// of the default 4 KiB; *buffer holds them and must outlive the stream.
void bufferStream(std::FILE *stream, std::vector<char> *buffer);
// The system's folder for temporary files.
std::string tempFolder();
// That folder as a message names it, with the variable that sets it:
// "TMPDIR (/tmp)"; "TEMP (C:\...\Temp\)" on Win32.
std::string tempFolderName();

// The last error of the C library or the system, as a sentence.
std::string lastErrorText();

// Why a file would not open for reading, as the OS tells it: "cannot open
// the file: REASON".
std::string openFailure(const std::string &path);

// Files the process may hold open at once.
int openFileLimit();

// Threads made from now on get stacks of this size instead of the system's
// default (8 MiB on Linux): in a 32-bit address space under a limit, default
// stacks for many workers leave no room for the work itself.
void setThreadStackSize(size_t bytes);

bool isTerminal(std::FILE *stream);

// Writes UTF-8 text to standard output or error as the reader sees it: on a
// Win32 console as UTF-16 (so that names and block characters show), else
// the bytes unchanged. Standard output stays buffered; errors are flushed.
void writeOut(const char *data, size_t size);
inline void writeOut(const std::string &text) { writeOut(text.data(), text.size()); }
void writeErr(const std::string &text);

// The command line as UTF-8 with wildcards expanded, where the system does
// not do it for the program (Win32: taken as UTF-16, '*' and '?' in operands
// matched as the C runtime's globbing matches them, an operand that matches
// nothing kept as it is). False where argv already is that.
bool commandLineUtf8(int argc, char **argv, std::vector<std::string> *args);
// Columns of the terminal behind standard output, 0 when it is not one.
int terminalColumns();
// Columns of the terminal behind a standard stream, 0 when it is not one.
int terminalColumnsOf(std::FILE *stream);
// Makes a standard stream carry bytes unchanged (no CR LF translation).
void setBinary(std::FILE *stream);
// Lets a console show UTF-8 text; a no-op where that is the default.
void useUtf8Console();
// True when text beyond ASCII reaches the reader: the locale's character set
// is UTF-8 (POSIX), or always (Win32, where a console is written in UTF-16).
bool speaksUtf8();

// True for an argument that asks for help in the system's own way ("/?" on
// Win32; nothing elsewhere, where "/?" may name a file).
bool isSystemHelpSwitch(const char *arg);
// True where command names match regardless of case, as the system's own
// commands and programs do (Win32).
bool commandNamesIgnoreCase();

// Once, at the start of main and before any other thread: catches the
// interrupts (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or a closed console
// on Win32). On one, *flag is set, then cleanUp runs on a thread where it may
// take locks, and the process ends as the interrupt ends a program. Where an
// open file blocks the removal of its name (Win32), cleanUp(false) is called
// again while it returns false, for a few seconds at most, as the work sees
// the flag and closes its files; cleanUp(true) comes last and takes away
// what it can for good. A write to a reader that went away (SIGPIPE) ends
// the process quietly by that signal after the same clean-up, as filters in
// a pipeline end; on Win32 such a write fails and is reported.
void catchInterrupts(std::atomic<bool> *flag, bool (*cleanUp)(bool last));

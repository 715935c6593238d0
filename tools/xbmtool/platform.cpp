/*
 * Splits and joins paths, makes, renames and removes files and folders, and asks about terminals,
 * with one Win32 and one POSIX body for each call that needs the system. The path helpers at the
 * top work on the text alone and never look at the disk; makeUniqueFolder builds on them in both
 * halves. Failures come back as false, with the reason in *why where the call has one, while the
 * removals report nothing. lastErrorText reads errno, so it has to run before another C library
 * call changes it.
 */
#include "platform.h"

#include "module.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// i stays one above the index it tests, so the unsigned counter can stop at zero without wrapping;
// "a/b/c" gives 3 and an empty path gives npos.
size_t lastSeparator(const std::string &path) {
    for (size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

std::string folderOf(const std::string &path) {
    size_t at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    // The root is its own folder: "/x" gives "/", where the general case below would give an empty
    // string.
    if (at == 0) return path.substr(0, 1);
    return path.substr(0, at);
}

std::string baseNameOf(const std::string &path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string joinPath(const std::string &folder, const std::string &name) {
    // Dropping "." lets a bare name survive a split and a join: "x" comes back as "x", not "./x".
    if (folder.empty() || folder == ".") return name;
    if (isSeparator(folder.back())) return folder + name;
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

std::string moduleFileName(const std::string &path) {
    std::string name = path;
#if defined(_WIN32)
    for (char &c : name)
        if (c == '/') c = '\\';
#endif
    return name;
}

#if defined(_WIN32)


bool isFolder(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolder(const std::string &path) {
    // Creation also fails when the name is taken, so the second test decides: an existing folder
    // is a success, a file of that name is not.
    return CreateDirectoryA(path.c_str(), nullptr) || isFolder(path);
}

bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[48];
        std::snprintf(tail, sizeof tail, "%lx-%lx-%x", GetCurrentProcessId(), GetTickCount(),
                      counter++);
        std::string path = joinPath(folder, prefix + tail);
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            *made = path;
            return true;
        }
        // Only a taken name is worth another try with a new counter value; a missing parent or
        // denied access would fail all 100 times.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *why = systemMessage(GetLastError());
    return false;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *why = systemMessage(GetLastError());
    return false;
}

void removeFile(const std::string &path) { DeleteFileA(path.c_str()); }
void removeFolder(const std::string &path) { RemoveDirectoryA(path.c_str()); }

std::string tempFolder() {
    char path[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof path, path);
    // On success n is the length without the null; a larger n is the size the buffer would have
    // needed, and path then holds no usable text.
    if (n == 0 || n > MAX_PATH) return ".";
    return std::string(path, n);
}

std::string lastErrorText() { return std::strerror(errno); }

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // Both edges are inclusive: columns 0 to 79 make 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void setBinary(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

void useUtf8Console() {
    if (isTerminal(stdout)) SetConsoleOutputCP(CP_UTF8);
}

#else

bool isFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool makeFolder(const std::string &path) {
    return mkdir(path.c_str(), 0777) == 0 || isFolder(path);
}

bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why) {
    // mkdtemp writes the name it chose over the six X in place, so it needs a string of its own
    // that can be changed.
    std::string pattern = joinPath(folder, prefix + "XXXXXX");
    if (!mkdtemp(&pattern[0])) {
        *why = std::strerror(errno);
        return false;
    }
    *made = pattern;
    return true;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

void removeFile(const std::string &path) { unlink(path.c_str()); }
void removeFolder(const std::string &path) { rmdir(path.c_str()); }

std::string tempFolder() {
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string lastErrorText() { return std::strerror(errno); }

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

int terminalColumns() {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

void setBinary(std::FILE *) {}
void useUtf8Console() {}

#endif

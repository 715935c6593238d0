/*
 * Gives the tool one set of calls for paths, files, folders, streams, consoles and the command
 * line, with the system-dependent ones written once for Win32 and once for POSIX. Paths travel as
 * UTF-8; on Win32 wide() converts them just before a system call. factsOf and factsOfStream
 * collect what is known of a file in a FileFacts, from which sameFile, isStandardOutput and the
 * POSIX keepProperties work. A failure's reason goes to *why or stays in errno for lastErrorText,
 * so it has to be read before a later call overwrites it.
 */
#include "platform.h"

#include "files/tempfiles.h"
#include "hostlib/win32_text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Counts down from one past the end so that the unsigned index never wraps; npos means the path is
// a bare name or empty.
size_t lastSeparator(const std::string &path) {
    for (size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

std::string folderOf(const std::string &path) {
    size_t at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    // Keeps the root as it is: "/x" gives "/", not an empty folder.
    if (at == 0) return path.substr(0, 1);
    return path.substr(0, at);
}

std::string baseNameOf(const std::string &path) {
    size_t at = lastSeparator(path);
    // A path that ends in a separator has an empty name: "a/" gives "".
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string joinPath(const std::string &folder, const std::string &name) {
    // With "." dropped, folderOf and baseNameOf followed by joinPath give a bare name back
    // unchanged.
    if (folder.empty() || folder == ".") return name;
    if (isSeparator(folder.back())) return folder + name;
#if defined(_WIN32)
    return folder + "\\" + name;
#else
    return folder + "/" + name;
#endif
}

// Volume and id have to match together, since each volume numbers its own files. Two hard links to
// one file compare equal, and so do a symbolic link and its target, because factsOf follows links.
bool sameFile(const FileFacts &a, const FileFacts &b) {
    return a.exists && b.exists && a.regular && b.regular && a.volume == b.volume && a.id == b.id;
}

// Explains a failed open after the fact by trying again. Folders are tested first because fopen
// can succeed on one for reading on POSIX. The last text is for a file that does open this time,
// when there is no error left to quote.
std::string openFailure(const std::string &path) {
    if (isFolder(path)) return "is a folder, not a file";
    std::FILE *f = openFile(path, "rb");
    if (!f) return "cannot open the file: " + lastErrorText();
    std::fclose(f);
    return "cannot open the file";
}

// Both forms count only the space this user may take, so blocks reserved for the superuser do not
// make a disk less full. A query that fails gives false: true means the system did report zero.
bool diskIsFull(const std::string &folder) {
#if defined(_WIN32)
    ULARGE_INTEGER free;
    return GetDiskFreeSpaceExW(wide(folder).c_str(), &free, nullptr, nullptr) && free.QuadPart == 0;
#else
    struct statvfs st;
    return statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
#endif
}

bool isStandardOutput(const std::string &path) {
    FileFacts a = factsOf(path), b = factsOfStream(1);
    // Consoles and pipes get no volume or id from the Win32 factsOfHandle, so any two of them
    // would look alike; asking for a nonzero number rules that out. Unlike sameFile this does not
    // ask for a regular file, so on POSIX the path of a terminal device can match too.
    return a.exists && b.exists && (a.volume != 0 || a.id != 0) && a.volume == b.volume && a.id == b.id;
}

// *readFailed tells the caller which side broke: it is true only for a read error, and false for a
// write error or an interruption. After a failure the target keeps whatever was already written.
// Both streams stay open.
bool copyStream(std::FILE *from, std::FILE *to, bool mayStop, std::string *why, bool *readFailed) {
    // On the stack: nothing can fail to be allocated once the target is cut.
    static const size_t BLOCK = 64 * 1024;
    char buffer[BLOCK];
    *readFailed = false;
    for (;;) {
        // Asked once for each block, so an interruption waits for at most the block in progress.
        if (mayStop && interruptRequested()) {
            *why = "interrupted";
            return false;
        }
        size_t n = std::fread(buffer, 1, BLOCK, from);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) {
            *why = lastErrorText();
            return false;
        }
        // fread comes back short only at the end or on an error, and ferror below tells the two
        // apart. A file of exactly 128 KB takes a third read, which returns 0.
        if (n < BLOCK) break;
    }
    if (std::ferror(from)) {
        *why = lastErrorText();
        *readFailed = true;
        return false;
    }
    // Bytes may still sit in the stream's own buffer, so a full disk can show up only here.
    if (std::fflush(to) != 0) {
        *why = lastErrorText();
        return false;
    }
    return true;
}

std::string lastErrorText() { return std::strerror(errno); }

int terminalColumns() { return terminalColumnsOf(stdout); }

// The stream keeps a pointer into *buffer, so the vector must neither be resized nor destroyed
// while the stream is in use. The call has to come before any other operation on the stream.
void bufferStream(std::FILE *stream, std::vector<char> *buffer) {
    // The C library takes a size only together with a buffer.
    buffer->assign(64 * 1024, '\0');
    std::setvbuf(stream, buffer->data(), _IOFBF, buffer->size());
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
std::wstring longPathOf(const std::wstring &path) {
    // Short names stay as they are, so NUL, CON and relative names keep
    // their meaning; long ones get the extended-length form (\\?\), which
    // lifts the 260-character limit.
    if (path.size() < 240 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    // Asked without a buffer, the call returns the size including the null; the second call
    // returns the length without it, so the resize cuts the null off. The full path is needed
    // because the extended form is taken literally: relative parts, ".." and forward slashes would
    // not be resolved.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    // A share needs its own prefix in place of its two leading backslashes: \\server\share\x
    // becomes \\?\UNC\server\share\x.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring wide(const std::string &path) { return longPathOf(wideOf(path)); }

std::FILE *openFile(const std::string &path, const char *mode) {
    return _wfopen(wide(path).c_str(), wideOf(mode).c_str());
}



bool isFolder(const std::string &path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const std::string &path) {
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makeFolder(const std::string &path) {
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return true;
    // Saved at once, because isFolder makes a system call of its own that can change the last
    // error.
    DWORD e = GetLastError();
    if (isFolder(path)) return true;
    // Translated into errno so that lastErrorText can name the reason, as it does after the POSIX
    // version. Codes without a match here become EIO.
    errno = e == ERROR_ACCESS_DENIED ? EACCES : e == ERROR_PATH_NOT_FOUND ? ENOENT
          : e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? EEXIST : EIO;
    return false;
}

bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why) {
    // Process id and tick count tell processes apart; the counter tells calls within one process
    // apart, and being atomic it also serves calls from several threads within the same tick.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[48];
        std::snprintf(tail, sizeof tail, "%lx-%lx-%x", GetCurrentProcessId(), GetTickCount(),
                      counter++);
        std::string path = joinPath(folder, prefix + tail);
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            *made = path;
            return true;
        }
        // Only a name already taken is worth another try; any other error ends the loop and
        // becomes the reason.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *why = systemMessage(GetLastError());
    return false;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    // ReplaceFile keeps the replaced file's attributes and security; a new
    // target has none to keep.
    if (pathExists(to) &&
        ReplaceFileW(wide(to).c_str(), wide(from).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
        return true;
    // Reached for a new target and also when ReplaceFileW refused an existing one; the reason
    // given is then the move's, not the first call's.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = systemMessage(GetLastError());
    return false;
}


// Goes one level deep. A subfolder is left alone, which makes the removal of the folder itself
// fail and the result false; a folder that is already gone counts as removed.
bool removeFolderAndFiles(const std::string &folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(wide(joinPath(folder, utf8Of(entry.cFileName))).c_str());
        } while (FindNextFileW(find, &entry));
        // Closed before the removal, since an open search handle would keep the folder from going
        // away.
        FindClose(find);
    }
    return RemoveDirectoryW(wide(folder).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
}

namespace {

FileFacts factsOfHandle(HANDLE h) {
    FileFacts f;
    f.exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    // Only disk files have a volume, an index and a size to ask for; for a console or a pipe
    // exists is the one fact set.
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        f.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        f.regular = !f.folder;
        f.volume = info.dwVolumeSerialNumber;
        // The index comes in two halves: high 1 and low 2 make 0x100000002.
        f.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        f.links = info.nNumberOfLinks;
        f.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return f;
}

}  // namespace

// The backup flag is what lets CreateFileW open a folder, and sharing everything avoids getting in
// the way of others who have the file open.
FileFacts factsOf(const std::string &path) {
    // Opened for no access at all: devices, pipes and folders open too.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FileFacts f;
        DWORD e = GetLastError();
        // A name that exists but will not open (locked, denied) is still there.
        f.exists = e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND &&
                   e != ERROR_INVALID_NAME && e != ERROR_BAD_NETPATH;
        // Attributes can often be read by name even where the open was refused. The error code was
        // taken above, before this call could change it.
        f.folder = isFolder(path);
        f.regular = f.exists && !f.folder;
        return f;
    }
    FileFacts f = factsOfHandle(h);
    CloseHandle(h);
    return f;
}

FileFacts factsOfStream(int stream) {
    // Any number but 0 means standard output. The handle belongs to the process, so it is not
    // closed here.
    HANDLE h = GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return FileFacts();
    return factsOfHandle(h);
}

bool namesOpenFile(const std::string &) { return false; }

// Expects a bare name without its folder. The stem ends at the first dot and loses trailing
// spaces, so "nul .txt" and "Com1.tar.gz" are devices, while "COM0" and "COM10" are not.
bool isDeviceName(const std::string &base) {
    std::string stem = base.substr(0, base.find('.'));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char *const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *n : names)
        if (stem == n) return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::string followLinks(const std::string &path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return path;
    std::vector<wchar_t> final(32768);
    DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
    CloseHandle(h);
    // A result that does not fit returns the size needed instead of a length, so n is checked
    // against the buffer as well as for zero.
    if (n == 0 || n >= final.size()) return path;
    return utf8Of(std::wstring(final.data(), n));
}

// Opens for writing without creating or truncating, so the content stays as it is; a missing file
// gives false.
bool mayWrite(const std::string &path, std::string *why) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = systemMessage(GetLastError());
        return false;
    }
    CloseHandle(h);
    return true;
}

void keepProperties(const std::string &, const FileFacts &) {
    // ReplaceFile carries the replaced file's attributes and security over.
}

bool syncFile(const std::string &path, std::string *why) {
    // FlushFileBuffers needs a handle with write access, even though nothing is written.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        *why = systemMessage(GetLastError());
        // Closed only after the reason is stored, since CloseHandle could replace the last error.
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool syncStream(std::FILE *stream, std::string *why) {
    // The C library's buffer has to reach the system first, or the flush below would miss those
    // bytes.
    if (std::fflush(stream) != 0) {
        *why = lastErrorText();
        return false;
    }
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) {
        *why = systemMessage(GetLastError());
        return false;
    }
    return true;
}

void syncFolder(const std::string &) {
    // MOVEFILE_WRITE_THROUGH and ReplaceFile finish the rename on the disk.
}

std::string tempFolder() {
    wchar_t path[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    // Success gives the length without the null; a larger value is the size that would have been
    // needed.
    if (n == 0 || n > MAX_PATH + 1) return ".";
    return utf8Of(std::wstring(path, n));
}

int openFileLimit() { return 8192; }

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

// The console behind a standard handle, or null when it is a file or pipe.
HANDLE consoleOf(DWORD which) {
    HANDLE h = GetStdHandle(which);
    DWORD mode;
    // GetConsoleMode succeeds only for a console, so the call itself is the test and mode goes
    // unused.
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) ? h : nullptr;
}

// A file or pipe gets the UTF-8 bytes as they are; a console gets UTF-16, so what it shows does
// not depend on its code page.
void writeTo(std::FILE *stream, DWORD which, const std::string &text) {
    HANDLE console = consoleOf(which);
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // WriteConsoleW bypasses the stream, so text still buffered there would otherwise appear after
    // this one.
    std::fflush(stream);
    std::wstring wide = wideOf(text);
    // In pieces: old consoles refuse very long writes.
    for (size_t at = 0; at < wide.size();) {
        // 20000 units go out as 8192, 8192 and 3616. The position moves by what was really
        // written, and a write that makes no progress ends the loop.
        DWORD n = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
        DWORD put = 0;
        if (!WriteConsoleW(console, wide.data() + at, n, &put, nullptr) || put == 0) break;
        at += put;
    }
}

bool hasWildcard(const std::wstring &a) { return a.find_first_of(L"*?") != std::wstring::npos; }

}  // namespace

void writeOut(const std::string &text) { writeTo(stdout, STD_OUTPUT_HANDLE, text); }

void writeErr(const std::string &text) {
    // Keeps the order when both streams end up in the same place: earlier output comes out before
    // the message.
    std::fflush(stdout);
    writeTo(stderr, STD_ERROR_HANDLE, text);
    std::fflush(stderr);
}

// Ignores the arguments of main, takes the command line from the system as UTF-16 and expands
// wildcards, which Windows shells pass on unexpanded. The program name stays first in *args. On
// false *args is untouched.
bool commandLineUtf8(int, char **, std::vector<std::string> *args) {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return false;
    args->clear();
    bool optionsDone = false;
    for (int i = 0; i < n; ++i) {
        std::wstring a = wide[i];
        if (a == L"--") optionsDone = true;
        // The program name and options are never expanded. After "--" a word such as "-*.xbm" is
        // an operand too.
        bool operand = i > 0 && (optionsDone || a.empty() || a[0] != L'-');
        if (!operand || !hasWildcard(a)) {
            args->push_back(utf8Of(a));
            continue;
        }
        // The folder part is kept as written; only the last part has wildcards.
        size_t slash = a.find_last_of(L"\\/");
        // The search returns bare names, so the folder is put back in front of each match; it
        // keeps its separator, as in "pics\" for "pics\*.xbm".
        std::wstring folder = slash == std::wstring::npos ? L"" : a.substr(0, slash + 1);
        std::vector<std::string> matches;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(longPathOf(a).c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                // Hidden files match only a pattern that names them, as in the shells.
                if (name[0] == L'.' && a.substr(folder.size())[0] != L'.') continue;
                matches.push_back(utf8Of(folder + name));
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        if (matches.empty()) {
            // A pattern without matches goes through as typed, as POSIX shells do by default.
            args->push_back(utf8Of(a));
        } else {
            // The search order depends on the file system. Sorting within one pattern makes it
            // repeatable and leaves the order of the arguments alone.
            std::sort(matches.begin(), matches.end());
            args->insert(args->end(), matches.begin(), matches.end());
        }
    }
    LocalFree(wide);
    return true;
}

int terminalColumnsOf(std::FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
    // The visible window counts, not the wider scroll buffer; both edges are inclusive, so 0 to 79
    // is 80.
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

bool makeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) == 0) return true;
    int e = errno;  // mkdir's reason, not the look that follows
    if (isFolder(path)) return true;
    errno = e;
    return false;
}

bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why) {
    // mkdtemp replaces the six X in this string with the name it chose, and creates the folder in
    // the same call.
    std::string pattern = joinPath(folder, prefix + "XXXXXX");
    if (!mkdtemp(&pattern[0])) {
        *why = std::strerror(errno);
        return false;
    }
    *made = pattern;
    return true;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    // rename swaps the target in one step but cannot cross file systems, so from has to lie on the
    // same one as to.
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

std::FILE *openFile(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }


bool removeFolderAndFiles(const std::string &folder) {
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink(joinPath(folder, entry->d_name).c_str());
        }
        closedir(dir);
    }
    // rmdir fails while a subfolder is left, and that gives false; a folder that is already gone
    // counts as removed.
    return rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

namespace {

FileFacts factsOfStat(const struct stat &st) {
    FileFacts f;
    f.exists = true;
    f.folder = S_ISDIR(st.st_mode);
    f.regular = S_ISREG(st.st_mode);
    f.volume = static_cast<uint64_t>(st.st_dev);
    f.id = static_cast<uint64_t>(st.st_ino);
    f.links = static_cast<uint32_t>(st.st_nlink);
    f.size = static_cast<uint64_t>(st.st_size);
    // The mask drops the file type and keeps the permissions with the set-user, set-group and
    // sticky bits: 0100644 becomes 0644.
    f.mode = static_cast<uint32_t>(st.st_mode & 07777);
    f.owner = static_cast<uint32_t>(st.st_uid);
    f.group = static_cast<uint32_t>(st.st_gid);
    return f;
}

}  // namespace

FileFacts factsOf(const std::string &path) {
    struct stat st;
    // stat follows links, so the facts are those of the target, and a link to nothing counts as
    // missing.
    if (stat(path.c_str(), &st) != 0) {
        FileFacts f;
        // A name that is there but cannot be looked at still exists.
        f.exists = errno != ENOENT && errno != ENOTDIR;
        return f;
    }
    return factsOfStat(st);
}

FileFacts factsOfStream(int stream) {
    struct stat st;
    if (fstat(stream == 0 ? STDIN_FILENO : STDOUT_FILENO, &st) != 0) return FileFacts();
    return factsOfStat(st);
}

bool isDeviceName(const std::string &) { return false; }

// Matches names that stand for a descriptor already open, such as "/dev/fd/3" or
// "/proc/self/fd/3". followLinks stops at these, because the link text behind one can be something
// like "pipe:[123]", which is no path.
bool namesOpenFile(const std::string &path) {
    return path.compare(0, 8, "/dev/fd/") == 0 ||
           (path.compare(0, 6, "/proc/") == 0 && path.find("/fd/") != std::string::npos);
}

std::string followLinks(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40 && !namesOpenFile(at); ++hops) {
        char link[PATH_MAX];
        // readlink fails on anything that is not a link, which is how the walk normally ends. It
        // adds no null, so the string is built from the count.
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) return at;
        std::string next(link, static_cast<size_t>(n));
        if (next[0] != '/') {
            std::string folder = folderOf(at);
            // A relative target counts from the link's own folder: link "a/b" to "c" gives "a/c",
            // while a bare link "x" to "y" gives "y".
            next = folder == "." && at.find('/') == std::string::npos ? next : joinPath(folder, next);
        }
        at = next;
    }
    return at;  // a loop: the open that follows reports it
}

bool mayWrite(const std::string &path, std::string *why) {
    // Opened as a redirect opens it, without truncation and without waiting
    // for a FIFO's reader.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

void keepProperties(const std::string &path, const FileFacts &facts) {
    uint32_t mode = facts.mode;
    // Only the owner's own file keeps the set-user and set-group bits.
    if (chown(path.c_str(), facts.owner, facts.group) != 0) {
        mode &= ~06000u;
        // The owner value -1 leaves the owner alone; a user without privileges may still hand the
        // file to a group they belong to.
        if (chown(path.c_str(), static_cast<uid_t>(-1), facts.group) != 0) mode &= ~02000u;
    }
    // Comes after chown, because changing the owner or group can clear the set-user and set-group
    // bits.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool syncFile(const std::string &path, std::string *why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

bool syncStream(std::FILE *stream, std::string *why) {
    // Buffered bytes have to reach the system before fsync can put them on the disk.
    if (std::fflush(stream) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    int fd = fileno(stream);
    // Devices and pipes have nothing to flush; some refuse fsync.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// A rename changes the folder, not the file, so syncing the file alone may not make the new name
// last through a crash. Nothing is reported when this fails.
void syncFolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string tempFolder() {
    const char *dir = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    return dir && *dir ? dir : "/tmp";
}

int openFileLimit() {
    struct rlimit limit;
    // A failed query, no limit and a very high limit all end at 1048576, which keeps the value
    // within an int.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

void writeOut(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void writeErr(const std::string &text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// False leaves *args untouched; on POSIX the shell has already expanded the wildcards.
bool commandLineUtf8(int, char **, std::vector<std::string> *) { return false; }

int terminalColumnsOf(std::FILE *stream) {
    struct winsize ws;
    // The request fails for anything but a terminal, which gives 0.
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

void setBinary(std::FILE *) {}
void useUtf8Console() {}

#endif

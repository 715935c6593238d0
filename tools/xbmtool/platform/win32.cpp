// The platform layer on Win32: names as UTF-8 inside, the wide API outside.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hostlib/command_line.h"
#include "hostlib/win32_text.h"

const char PATH_SEPARATOR = '\\';

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

std::string moduleFileName(const std::string &path) {
    // The module takes the identifier after the last backslash.
    std::string name = path;
    for (char &c : name)
        if (c == '/') c = '\\';
    return name;
}

std::string fileNameKey(const std::string &name) {
    std::string key(name);
    for (char &c : key) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

int64_t tellFile(std::FILE *f) { return _ftelli64(f); }
int seekFile(std::FILE *f, int64_t at, int whence) { return _fseeki64(f, at, whence); }

namespace {

// The name of the file the handle holds, as the system gives it (in the
// extended-length form); empty where it gives none.
std::wstring finalPathOf(HANDLE h) {
    std::vector<wchar_t> name(32768);  // the longest path there is
    const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), 0);
    return n == 0 || n >= name.size() ? std::wstring() : std::wstring(name.data(), n);
}

// A path as the wide API takes it (long ones in the extended-length form).
std::wstring longPathOf(const std::wstring &path) {
    // Short names stay as they are, so NUL, CON and relative names keep
    // their meaning; long ones get the extended-length form (\\?\), which
    // lifts the 260-character limit.
    if (path.size() < 240 || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring wide(const std::string &path) { return longPathOf(wideOf(path)); }

}  // namespace

bool diskIsFull(const std::string &folder) {
    ULARGE_INTEGER free;
    return GetDiskFreeSpaceExW(wide(folder).c_str(), &free, nullptr, nullptr) && free.QuadPart == 0;
}

std::FILE *openFile(const std::string &path, const char *mode) {
    // Cleared, so that a failure's system code is this open's (see lastErrorText).
    _doserrno = 0;
    return _wfopen(wide(path).c_str(), wideOf(mode).c_str());
}

namespace {

// The system's code nearest to an errno of the C runtime's own.
unsigned long systemCodeOf(int error) {
    switch (error) {
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EPIPE: return ERROR_NO_DATA;
    default: return 0;
    }
}

}  // namespace

std::string lastErrorText() {
    // The C runtime keeps the system's code of its last failed call in
    // _doserrno, and Windows has words for it; errno's table speaks of
    // POSIX ("Invalid argument" for a name the file system refuses).
    unsigned long code = _doserrno;
    if (code == 0) code = systemCodeOf(errno);
    return code != 0 ? systemMessage(code) : std::strerror(errno);
}

bool isFolder(const std::string &path) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeFolder(const std::string &path) {
    if (CreateDirectoryW(wide(path).c_str(), nullptr)) return true;
    DWORD e = GetLastError();
    if (isFolder(path)) return true;
    errno = e == ERROR_ACCESS_DENIED ? EACCES : e == ERROR_PATH_NOT_FOUND ? ENOENT
          : e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? EEXIST : EIO;
    _doserrno = e;  // for lastErrorText
    return false;
}

bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why, bool *denied) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[48];
        std::snprintf(tail, sizeof tail, "%lx-%x", GetTickCount(), counter++);
        std::string path = joinPath(folder, prefix + tail);
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            *made = path;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *denied = GetLastError() == ERROR_ACCESS_DENIED;
    *why = systemMessage(GetLastError());
    return false;
}

std::vector<std::string> folderEntries(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = utf8Of(entry.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::string absolutePath(const std::string &path) {
    std::wstring name = wideOf(path);
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return utf8Of(full);
}

namespace {

uint64_t startOf(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::string runTag() {
    char tag[48];
    std::snprintf(tag, sizeof tag, "%lu.%llx", GetCurrentProcessId(),
                  static_cast<unsigned long long>(startOf(GetCurrentProcess())));
    return tag;
}

bool runHasEnded(const std::string &tag) {
    unsigned long pid = 0;
    unsigned long long start = 0;
    if (std::sscanf(tag.c_str(), "%lu.%llx", &pid, &start) != 2 || tag == runTag()) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    bool ended = (GetExitCodeProcess(h, &code) && code != STILL_ACTIVE) || startOf(h) != start;
    CloseHandle(h);
    return ended;
}

namespace {

// Calls attempt until it succeeds, or fails (its system code in *error)
// for a reason that passing says does not end by itself, pausing 1, 2, 4
// ... 64 ms between tries for about two seconds: another process's brief
// hold on a file (a look at it, its own replacement halfway done) ends
// within that, a lasting refusal is reported after it.
template <class Attempt, class Passing>
bool tryAWhile(Attempt attempt, Passing passing, DWORD *error) {
    for (DWORD pause = 1, waited = 0;; waited += pause, pause = pause < 64 ? pause * 2 : 64) {
        if (attempt(error)) return true;
        if (!passing(*error) || waited >= 2000) return false;
        Sleep(pause);
    }
}

// The attributes that the tool sets on a new file itself, as the old one
// had them, and those that only ReplaceFile carries over.
const DWORD SETTABLE_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
const DWORD MERGED_ATTRIBUTES = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED;

// A file's access control list as bytes, with whether it is protected from
// its folder's; empty when it has none or cannot be read.
std::string accessListOf(const std::wstring &path) {
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::string bytes;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) ==
        ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        bytes = (control & SE_DACL_PROTECTED) ? "p" : "i";
        if (dacl) bytes.append(reinterpret_cast<const char *>(dacl), dacl->AclSize);
    }
    if (sd) LocalFree(sd);
    CloseHandle(h);
    return bytes;
}

// Whether the file has a named stream, which ReplaceFile carries over.
bool hasNamedStream(const std::wstring &path) {
    WIN32_FIND_STREAM_DATA stream;
    HANDLE find = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (find == INVALID_HANDLE_VALUE) return false;  // none, or a file system without them
    bool named = false;
    do named = std::wcscmp(stream.cStreamName, L"::$DATA") != 0;
    while (!named && FindNextStreamW(find, &stream));
    FindClose(find);
    return named;
}

// Whether the new file, given the old one's settable attributes, would
// carry all that ReplaceFile keeps: the old file's access control list,
// the attributes only it merges, its named streams (was and now: the old
// and the new file's attributes).
bool keepsAll(const std::wstring &from, const std::wstring &target, DWORD was, DWORD now) {
    if (now == INVALID_FILE_ATTRIBUTES || ((now ^ was) & MERGED_ATTRIBUTES) || hasNamedStream(target))
        return false;
    std::string list = accessListOf(target);
    return !list.empty() && list == accessListOf(from);
}

// One try at putting from in place as target. A rename (MoveFileEx) where
// the old file has nothing that the new one lacks; ReplaceFile, which keeps
// its access control list and more, where it has. The replaced file goes
// to backup, in the run's own folder, which is removed with it: given no
// name, ReplaceFile may make one beside the target (wine's does, and
// leaves it when the target is gone in between).
bool replaceOnce(const std::wstring &from, const std::wstring &target, const std::wstring &backup,
                 DWORD *error) {
    const DWORD rename = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD was = GetFileAttributesW(target.c_str()), now = GetFileAttributesW(from.c_str());
    // Windows renames over no read-only file: one takes ReplaceFile's way,
    // with the attribute lifted for it.
    if (was == INVALID_FILE_ATTRIBUTES || (!(was & FILE_ATTRIBUTE_READONLY) && keepsAll(from, target, was, now))) {
        // The attributes set before the rename, so that the name never
        // shows the new file without them.
        if (was != INVALID_FILE_ATTRIBUTES && now != INVALID_FILE_ATTRIBUTES &&
            (now & SETTABLE_ATTRIBUTES) != (was & SETTABLE_ATTRIBUTES))
            SetFileAttributesW(from.c_str(), (now & ~SETTABLE_ATTRIBUTES) | (was & SETTABLE_ATTRIBUTES));
        if (MoveFileExW(from.c_str(), target.c_str(), rename)) return true;
        *error = GetLastError();
        return false;
    }
    // ReplaceFile refuses a read-only file; the attribute is set again
    // below, or given back when the replacement fails.
    const bool readOnly = was & FILE_ATTRIBUTE_READONLY;
    if (readOnly) SetFileAttributesW(target.c_str(), was & ~FILE_ATTRIBUTE_READONLY);
    bool done = ReplaceFileW(target.c_str(), from.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                             nullptr, nullptr);
    *error = done ? 0 : GetLastError();
    // Moved aside, but the new file not in place: the old one goes back
    // (unless another process has put a file there meanwhile).
    if (*error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(backup.c_str(), target.c_str(), 0);
    const DWORD after = GetFileAttributesW(target.c_str());
    if (readOnly && after != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target.c_str(), after | FILE_ATTRIBUTE_READONLY);
    if (done) DeleteFileW(backup.c_str());
    return done;
}

// A refusal that another process's hold on the target causes; a target
// gone in between is no refusal while the new file is still there.
bool passingRefusal(DWORD error, const std::wstring &from) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           ((error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
             error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
            GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES);
}

}  // namespace

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    // Until the new file is in place, the target stays as it was: each
    // failed try leaves both names as found.
    const std::wstring target = wide(to), source = wide(from), backup = wide(from + ".replaced");
    DWORD error = 0;
    if (!tryAWhile([&](DWORD *e) { return replaceOnce(source, target, backup, e); },
                   [&](DWORD e) { return passingRefusal(e, source); }, &error)) {
        *why = systemMessage(error);
        return false;
    }
    return true;
}

namespace {

// A deleted file that another process holds open stays until it is closed
// (wine's delete, and Windows' before POSIX semantics), and the folder with
// it: other runs' looks at a replaced file, and the system's closing of a
// killed run's files, end within a moment (half a second at most is waited
// for), and the folder goes then. With below, the folders one level down
// (a batch's workers') go first.
bool removeWithin(const std::string &folder, bool below) {
    const std::wstring name = wide(folder);
    for (DWORD pause = 1;; pause *= 2) {
        bool pending = true;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(wide(joinPath(folder, "*")).c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string leaf = utf8Of(entry.cFileName);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    if (below && leaf != "." && leaf != ".." &&
                        !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                        pending = removeWithin(joinPath(folder, leaf), false) && pending;
                    continue;
                }
                const std::wstring file = wide(joinPath(folder, leaf));
                // A new file made read-only for its rename, which then failed.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(file.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                pending = DeleteFileW(file.c_str()) && pending;
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        if (RemoveDirectoryW(name.c_str())) return true;
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
        if (e != ERROR_DIR_NOT_EMPTY || !pending || pause > 256) return false;
        Sleep(pause);
    }
}

}  // namespace

bool removeFolderAndFiles(const std::string &folder) {
    return removeWithin(folder, true);
}

namespace {

FileFacts factsOfHandle(HANDLE h) {
    FileFacts f;
    f.exists = true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
        f.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        f.regular = !f.folder;
        f.volume = info.dwVolumeSerialNumber;
        f.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        f.links = info.nNumberOfLinks;
        f.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return f;
}

}  // namespace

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
        f.folder = isFolder(path);
        f.regular = f.exists && !f.folder;
        return f;
    }
    FileFacts f = factsOfHandle(h);
    CloseHandle(h);
    return f;
}

FileFacts factsOfStream(int stream) {
    HANDLE h = GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return FileFacts();
    return factsOfHandle(h);
}

bool namesOpenFile(const std::string &) { return false; }

namespace {

// The part of a base name that the system compares with the devices' names:
// up to the first dot, without the blanks at its end, in capitals.
std::string deviceStemOf(const std::string &base) {
    std::string stem = base.substr(0, base.find('.'));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

}  // namespace

std::string deviceByStem(const std::string &base) {
    std::string stem = deviceStemOf(base);
    return isDeviceName(base) && stem.size() != base.size() ? stem : std::string();
}

bool isDeviceName(const std::string &base) {
    std::string stem = deviceStemOf(base);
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
    const std::wstring final = finalPathOf(h);
    CloseHandle(h);
    return final.empty() ? path : utf8Of(final);
}

bool mayWrite(const std::string &path, std::string *why) {
    const std::wstring name = wide(path);
    DWORD error = 0;
    auto opens = [&](DWORD *e) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return *e = GetLastError(), false;
        CloseHandle(h);
        return true;
    };
    // Held for a moment by another process's replacement, tried again.
    if (tryAWhile(opens, [](DWORD e) { return e == ERROR_SHARING_VIOLATION; }, &error)) return true;
    // Gone in between (another process replacing it): a redirect would
    // make it anew, and so does the output.
    if (error == ERROR_FILE_NOT_FOUND) return true;
    *why = systemMessage(error);
    return false;
}

bool keepProperties(const std::string &, const FileFacts &) {
    // The replacement keeps the old file's attributes and security (see
    // replaceOnce).
    return true;
}

bool keepAttributes(const std::string &, const std::string &) { return true; }

bool renameRefused(const std::string &, const FileFacts &) { return false; }

int holdFolder(const std::string &) { return -1; }

void releaseFolder(int) {}

bool folderIsHeld(const std::string &) { return false; }

bool isOwnFolder(const std::string &path) {
    // A folder, not a reparse point to one; who may change it is the
    // business of its security, which the user's own folders keep.
    DWORD a = GetFileAttributesW(wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// For the tests: XBMTOOL_END_AT names a step of a copy in place at which
// the process ends at once, as a killed one does ("reserve": its room set
// aside, before the record of the copy is made; "cut": every byte copied,
// before the old file's tail is cut off).
void endAtForTests(const char *step) {
    const char *at = std::getenv("XBMTOOL_END_AT");
    if (at && std::strcmp(at, step) == 0) TerminateProcess(GetCurrentProcess(), 9);
}

}  // namespace

std::FILE *openInPlace(const std::string &path) {
    int fd = _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return nullptr;
    std::FILE *stream = _fdopen(fd, "wb");
    if (!stream) _close(fd);
    return stream;
}

bool reserveSpace(std::FILE *stream, uint64_t size, std::string *why) {
    endAtForTests("reserve");
    // The allocation, not the end of the file: the size stays as it is.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    FILE_ALLOCATION_INFO info;
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    FILE_STANDARD_INFO now{};
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &now, sizeof now) &&
        now.AllocationSize.QuadPart >= info.AllocationSize.QuadPart)
        return true;
    if (SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        // A system that sets nothing aside (wine): at least the room must
        // be free on the file's volume.
        ULARGE_INTEGER free;
        std::wstring folder = finalPathOf(h);
        if (folder.empty()) return true;
        folder.resize(folder.find_last_of(L'\\') + 1);
        uint64_t more = size > static_cast<uint64_t>(now.EndOfFile.QuadPart) ? size - now.EndOfFile.QuadPart : 0;
        if (!GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) || free.QuadPart >= more) return true;
        error = ERROR_DISK_FULL;
    }
    *why = systemMessage(error);
    return false;
}

bool cutFile(std::FILE *stream, uint64_t size, std::string *why) {
    endAtForTests("cut");
    if (std::fflush(stream) != 0 || _chsize_s(_fileno(stream), static_cast<__int64>(size)) != 0) {
        *why = lastErrorText();
        return false;
    }
    return true;
}

bool syncFile(const std::string &path, std::string *why) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        *why = systemMessage(GetLastError());
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return false;
    }
    CloseHandle(h);
    return true;
}

bool syncStream(std::FILE *stream, std::string *why) {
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

bool syncFolder(const std::string &, std::string *) {
    // MOVEFILE_WRITE_THROUGH and ReplaceFile finish the rename on the disk.
    return true;
}

// A batch's outputs: each file is flushed on its own, and each new name is
// put in place as replaceFile puts it, after the caller's look.
int openFileSystem(const std::string &) { return -1; }
void closeFileSystem(int) {}
bool syncFileSystem(int, std::string *why) {
    why->clear();
    return false;
}
bool putIfAbsent(const std::string &, const std::string &, std::string *, bool *taken) {
    *taken = true;
    return false;
}
bool removeFile(const std::string &path) {
    return DeleteFileW(wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}
FileFacts factsOfTarget(const std::string &path, std::string *followed) {
    *followed = followLinks(path);
    return factsOf(*followed);
}

namespace {

// One read of a pipe or console on a thread of its own, which an interrupt
// need not wait for: such a read cannot be called off (wine's pipes cannot
// even be asked whether bytes are waiting). Whichever side is done last
// frees it.
struct StreamRead {
    HANDLE from;
    std::vector<char> bytes;
    DWORD got = 0, error = 0;
    BOOL ok = FALSE;
    HANDLE done = nullptr;
    std::atomic<int> owners{2};
};

void release(StreamRead *r) {
    if (--r->owners > 0) return;
    if (r->done) CloseHandle(r->done);
    delete r;
}

DWORD WINAPI readStream(void *param) {
    StreamRead *r = static_cast<StreamRead *>(param);
    r->ok = ReadFile(r->from, r->bytes.data(), static_cast<DWORD>(r->bytes.size()), &r->got, nullptr);
    r->error = GetLastError();
    SetEvent(r->done);
    release(r);
    return 0;
}

}  // namespace

long readSome(std::FILE *from, void *buffer, size_t size, const std::atomic<bool> *stop) {
    int fd = _fileno(from);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    const unsigned most = static_cast<unsigned>(size < 0x40000000u ? size : 0x40000000u);
    if (!stop || GetFileType(h) == FILE_TYPE_DISK) return _read(fd, buffer, most);
    StreamRead *r = new (std::nothrow) StreamRead;
    if (!r) return _read(fd, buffer, most);
    r->from = h;
    HANDLE thread = nullptr;
    try {
        r->bytes.resize(most);
        r->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (r->done) thread = CreateThread(nullptr, 0, readStream, r, 0, nullptr);
    } catch (...) {
    }
    if (!thread) {
        r->owners = 1;
        release(r);
        return _read(fd, buffer, most);
    }
    CloseHandle(thread);
    while (WaitForSingleObject(r->done, 20) == WAIT_TIMEOUT) {
        if (stop->load()) {
            release(r);
            errno = EINTR;
            return -1;
        }
    }
    long n = 0;
    if (r->ok) {
        std::memcpy(buffer, r->bytes.data(), r->got);
        n = static_cast<long>(r->got);
    } else if (r->error != ERROR_BROKEN_PIPE && r->error != ERROR_HANDLE_EOF) {
        errno = r->error == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : EIO;
        n = -1;
    }
    release(r);
    return n;
}

std::string standardInputFile() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    LARGE_INTEGER zero{}, at{};
    if (h == INVALID_HANDLE_VALUE || h == nullptr || GetFileType(h) != FILE_TYPE_DISK ||
        !SetFilePointerEx(h, zero, &at, FILE_CURRENT) || at.QuadPart != 0)
        return std::string();
    FileFacts facts = factsOfHandle(h);
    if (!facts.regular) return std::string();
    std::wstring path = finalPathOf(h);
    if (path.empty()) return std::string();
    // Short names without the extended-length form, as the user writes them.
    if (path.compare(0, 4, L"\\\\?\\") == 0 && path.size() < 244 && path[5] == L':') path = path.substr(4);
    std::string utf8 = utf8Of(path);
    FileFacts again = factsOf(utf8);
    return sameFile(facts, again) ? utf8 : std::string();
}

std::string tempFolder() {
    wchar_t path[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, path);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    return utf8Of(std::wstring(path, n));
}

std::string tempFolderName() { return "TEMP (" + tempFolder() + ")"; }

int openFileLimit() { return 8192; }

// A thread's stack is what the program's header reserves (2 MiB), which 256
// workers fit in a 2 GiB address space.
void setThreadStackSize(size_t) {}

bool isTerminal(std::FILE *stream) { return _isatty(_fileno(stream)) != 0; }

namespace {

// The console behind a standard handle, or null when it is a file or pipe.
HANDLE consoleOf(DWORD which) {
    HANDLE h = GetStdHandle(which);
    DWORD mode;
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) ? h : nullptr;
}

void writeTo(std::FILE *stream, DWORD which, const char *data, size_t size) {
    HANDLE console = consoleOf(which);
    if (!console) {
        std::fwrite(data, 1, size, stream);
        return;
    }
    std::fflush(stream);
    std::wstring wide = wideOf(std::string(data, size));
    // In pieces: old consoles refuse very long writes.
    for (size_t at = 0; at < wide.size();) {
        DWORD n = static_cast<DWORD>(wide.size() - at < 8192 ? wide.size() - at : 8192);
        DWORD put = 0;
        if (!WriteConsoleW(console, wide.data() + at, n, &put, nullptr) || put == 0) break;
        at += put;
    }
}

bool hasWildcard(const std::wstring &a) { return a.find_first_of(L"*?") != std::wstring::npos; }

}  // namespace

void writeOut(const char *data, size_t size) { writeTo(stdout, STD_OUTPUT_HANDLE, data, size); }

void writeErr(const std::string &text) {
    std::fflush(stdout);
    writeTo(stderr, STD_ERROR_HANDLE, text.data(), text.size());
    std::fflush(stderr);
}

bool commandLineUtf8(int, char **, std::vector<std::string> *args) {
    const std::vector<std::wstring> wide = commandLineArguments(GetCommandLineW());
    args->clear();
    bool optionsDone = false;
    for (size_t i = 0; i < wide.size(); ++i) {
        const std::wstring &a = wide[i];
        if (a == L"--") optionsDone = true;
        // "/?" asks for help; it is no pattern of one-letter names in the root.
        bool operand = i > 0 && (optionsDone || a.empty() || a[0] != L'-') && a != L"/?";
        if (!operand || !hasWildcard(a)) {
            args->push_back(utf8Of(a));
            continue;
        }
        // The folder part is kept as written; only the last part has wildcards.
        size_t slash = a.find_last_of(L"\\/");
        std::wstring folder = slash == std::wstring::npos ? L"" : a.substr(0, slash + 1);
        std::vector<std::wstring> matches;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(longPathOf(a).c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                // Hidden files match only a pattern that names them, as in the shells.
                if (name[0] == L'.' && a.substr(folder.size())[0] != L'.') continue;
                matches.push_back(folder + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        if (matches.empty()) {
            args->push_back(utf8Of(a));
        } else {
            // As dir lists a folder: regardless of case, by code unit
            // (Banana.xbm before _under.xbm); names alike but for case by
            // code unit, so the order never depends on the search's.
            std::sort(matches.begin(), matches.end(), [](const std::wstring &x, const std::wstring &y) {
                int byCase = CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE);
                return byCase != CSTR_EQUAL ? byCase == CSTR_LESS_THAN : x < y;
            });
            for (const std::wstring &m : matches) args->push_back(utf8Of(m));
        }
    }
    return true;
}

int terminalColumnsOf(std::FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void setBinary(std::FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

bool isSystemHelpSwitch(const char *arg) { return std::strcmp(arg, "/?") == 0; }
bool commandNamesIgnoreCase() { return true; }

namespace {

// The console's output code page before the tool changed it; 0 while it
// is as found.
std::atomic<UINT> foundCodePage{0};

void restoreConsole() {
    if (UINT page = foundCodePage.exchange(0)) SetConsoleOutputCP(page);
}

}  // namespace

void useUtf8Console() {
    if (!isTerminal(stdout) || foundCodePage.load()) return;
    UINT page = GetConsoleOutputCP();
    if (page == 0 || page == CP_UTF8) return;
    // The console is the user's: it gets its code page back however the
    // tool ends (an interrupt restores it too).
    foundCodePage = page;
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restoreConsole);
}

bool speaksUtf8() { return true; }

namespace {

std::atomic<bool> *interruptFlag = nullptr;
bool (*interruptCleanUp)(bool last) = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
    // Every event ends the process (Ctrl-C, Ctrl-Break, close, logoff,
    // shutdown): clean up first, then end as an interrupted program does.
    // A file still open cannot go, and its folder with it: the work sees
    // the request at its next row and closes its files, so the clean-up is
    // tried again until it is done (for a few seconds at most, within the
    // time the system gives a closing console).
    interruptFlag->store(true);
    for (int attempt = 0; attempt < 60 && !interruptCleanUp(false); ++attempt) Sleep(50);
    interruptCleanUp(true);
    restoreConsole();
    TerminateProcess(GetCurrentProcess(), 0xC000013A);  // STATUS_CONTROL_C_EXIT
    return TRUE;
}

}  // namespace

void catchInterrupts(std::atomic<bool> *flag, bool (*cleanUp)(bool last)) {
    interruptFlag = flag;
    interruptCleanUp = cleanUp;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

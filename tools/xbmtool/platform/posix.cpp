// The platform layer on POSIX systems.
#include "platform.h"

#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

const char PATH_SEPARATOR = '/';

bool isPathSeparator(char c) { return c == '/'; }

std::string moduleFileName(const std::string &path) { return path; }

std::string fileNameKey(const std::string &name) { return name; }

bool diskIsFull(const std::string &folder) {
    struct statvfs st;
    return statvfs(folder.c_str(), &st) == 0 && st.f_bavail == 0;
}

// Offsets in files past 2 GiB: a long holds 32 bits on both 32-bit systems.
static_assert(sizeof(off_t) == 8, "the tool is built with 64-bit file offsets");
int64_t tellFile(std::FILE *f) { return ftello(f); }
int seekFile(std::FILE *f, int64_t at, int whence) { return fseeko(f, static_cast<off_t>(at), whence); }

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
                      std::string *why, bool *denied) {
    std::string pattern = joinPath(folder, prefix + "XXXXXX");
    if (!mkdtemp(&pattern[0])) {
        *denied = errno == EACCES || errno == EPERM;
        *why = std::strerror(errno);
        return false;
    }
    *made = pattern;
    return true;
}

std::vector<std::string> folderEntries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

std::string absolutePath(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? joinPath(here, path) : path;
}

namespace {

// The start of process pid in clock ticks since boot, field 22 of its stat
// line; empty where /proc does not tell.
std::string startOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::string();
    size_t at = line.rfind(')');  // the name before it may hold blanks
    if (at == std::string::npos) return std::string();
    std::istringstream fields(line.substr(at + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return fields ? field : std::string();
}

}  // namespace

std::string runTag() {
    static const std::string tag = [] {
        std::string start = startOf(getpid());
        return std::to_string(getpid()) + "." + (start.empty() ? "0" : start);
    }();
    return tag;
}

bool runHasEnded(const std::string &tag) {
    size_t dot = tag.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    char *end = nullptr;
    long pid = std::strtol(tag.c_str(), &end, 10);
    if (end != tag.c_str() + dot || pid <= 0) return false;
    if (tag == runTag()) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // The id may have gone over to a later process.
    std::string start = startOf(pid), was = tag.substr(dot + 1);
    return !start.empty() && was != "0" && start != was;
}

bool replaceFile(const std::string &from, const std::string &to, std::string *why) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

std::FILE *openFile(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

bool putIfAbsent(const std::string &from, const std::string &to, std::string *why, bool *taken) {
    *taken = false;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());  // else it goes with the run's folder
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        *taken = errno == EEXIST;
        *why = std::strerror(errno);
        return false;
    }
    // A file system without links: renamed.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL, ENOSYS: a file system or kernel without the flag.
    *taken = errno == EEXIST || errno == EINVAL || errno == ENOSYS;
    *why = std::strerror(errno);
    return false;
}

namespace {

// Removes the files in folder, and with below the folders there with theirs.
bool removeWithin(const std::string &folder, bool below) {
    if (DIR *dir = opendir(folder.c_str())) {
        while (struct dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            const std::string path = joinPath(folder, entry->d_name);
            // A link is removed, never followed.
            if (unlink(path.c_str()) != 0 && errno == EISDIR && below) removeWithin(path, false);
        }
        closedir(dir);
    }
    return rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool removeFolderAndFiles(const std::string &folder) { return removeWithin(folder, true); }

bool removeFile(const std::string &path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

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
    f.mode = static_cast<uint32_t>(st.st_mode & 07777);
    f.owner = static_cast<uint32_t>(st.st_uid);
    f.group = static_cast<uint32_t>(st.st_gid);
    return f;
}

}  // namespace

FileFacts factsOf(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        FileFacts f;
        // A name that is there but cannot be looked at still exists.
        f.exists = errno != ENOENT && errno != ENOTDIR;
        return f;
    }
    return factsOfStat(st);
}

FileFacts factsOfTarget(const std::string &path, std::string *followed) {
    *followed = path;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        FileFacts f;
        f.exists = errno != ENOENT && errno != ENOTDIR;
        return f;
    }
    if (!S_ISLNK(st.st_mode)) return factsOfStat(st);
    *followed = followLinks(path);
    return factsOf(*followed);
}

FileFacts factsOfStream(int stream) {
    struct stat st;
    if (fstat(stream == 0 ? STDIN_FILENO : STDOUT_FILENO, &st) != 0) return FileFacts();
    return factsOfStat(st);
}

bool isDeviceName(const std::string &) { return false; }

std::string deviceByStem(const std::string &) { return std::string(); }

bool namesOpenFile(const std::string &path) {
    return path.compare(0, 8, "/dev/fd/") == 0 ||
           (path.compare(0, 6, "/proc/") == 0 && path.find("/fd/") != std::string::npos);
}

std::string followLinks(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40 && !namesOpenFile(at); ++hops) {
        char link[PATH_MAX];
        ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) return at;
        std::string next(link, static_cast<size_t>(n));
        if (next[0] != '/') {
            std::string folder = folderOf(at);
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

bool keepProperties(const std::string &path, const FileFacts &facts) {
    uint32_t mode = facts.mode;
    bool kept = true;
    // Only the owner's own file keeps the set-user and set-group bits.
    if (chown(path.c_str(), facts.owner, facts.group) != 0) {
        kept = false;
        mode &= ~06000u;
        if (chown(path.c_str(), static_cast<uid_t>(-1), facts.group) != 0) mode &= ~02000u;
    }
    return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 && kept;
}

bool keepAttributes(const std::string &from, const std::string &path) {
    ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them has none to keep
    std::vector<char> names(static_cast<size_t>(size) + 1, '\0');
    size = listxattr(from.c_str(), names.data(), names.size());
    if (size < 0) return false;
    bool kept = true;
    for (size_t at = 0; at < static_cast<size_t>(size); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        ssize_t n = getxattr(from.c_str(), name, nullptr, 0);
        std::vector<char> value(n > 0 ? static_cast<size_t>(n) : 1);
        n = n < 0 ? n : getxattr(from.c_str(), name, value.data(), value.size());
        if (n < 0 || setxattr(path.c_str(), name, value.data(), static_cast<size_t>(n), 0) != 0)
            kept = false;
    }
    return kept;
}

bool renameRefused(const std::string &path, const FileFacts &facts) {
    struct stat folder;
    if (stat(folderOf(path).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return false;
    // The owner of the file or of the folder may rename; so may root.
    uid_t me = geteuid();
    return me != 0 && me != facts.owner && me != folder.st_uid;
}

int holdFolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void releaseFolder(int held) {
    if (held >= 0) close(held);
}

bool folderIsHeld(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

bool isOwnFolder(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

std::FILE *openInPlace(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    std::FILE *stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

bool reserveSpace(std::FILE *stream, uint64_t size, std::string *why) {
    if (size == 0) return true;
    int fd = fileno(stream);
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        *why = std::strerror(errno);
        return false;
    }
    // A file system that sets nothing aside: at least the room must be free.
    struct stat st;
    struct statvfs vfs;
    if (fstat(fd, &st) != 0 || fstatvfs(fd, &vfs) != 0) return true;
    uint64_t more = size > static_cast<uint64_t>(st.st_size) ? size - st.st_size : 0;
    if (static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize >= more) return true;
    *why = std::strerror(ENOSPC);
    return false;
}

bool cutFile(std::FILE *stream, uint64_t size, std::string *why) {
    if (std::fflush(stream) != 0 || ftruncate(fileno(stream), static_cast<off_t>(size)) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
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

bool syncFolder(const std::string &folder, std::string *why) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed (EINVAL: the file system
    // has no way to) has nothing this process can force.
    bool ok = fd < 0 || fsync(fd) == 0 || errno == EINVAL;
    if (!ok) *why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return ok;
}

int openFileSystem(const std::string &folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void closeFileSystem(int handle) {
    if (handle >= 0) close(handle);
}

namespace {

// syncfs stands for an fsync of each file written on the file system only
// where it forces every file's data and entries the way fsync does and
// reports each write-back failure since the handle was opened (Linux 5.8 and
// later), on the local file systems whose syncfs is a full flush. A network
// or user-space file system may flush nothing on syncfs (FUSE) or keep a
// failure with the file alone; there each file is flushed.
bool syncfsCounts(int handle) {
    static const bool recent = [] {
        struct utsname u;
        int major = 0, minor = 0;
        return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    struct statfs fs;
    if (!recent || fstatfs(handle, &fs) != 0) return false;
    const unsigned long EXT = 0xEF53, XFS = 0x58465342, BTRFS = 0x9123683E, TMPFS = 0x01021994;
    const unsigned long kind = static_cast<unsigned long>(fs.f_type);
    return kind == EXT || kind == XFS || kind == BTRFS || kind == TMPFS;
}

}  // namespace

bool syncFileSystem(int handle, std::string *why) {
    why->clear();
    if (handle < 0 || !syncfsCounts(handle)) return false;
    if (syncfs(handle) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

long readSome(std::FILE *from, void *buffer, size_t size, const std::atomic<bool> *stop) {
    for (;;) {
        ssize_t n = read(fileno(from), buffer, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
        if (stop && stop->load()) return -1;
    }
}

std::string standardInputFile() {
    struct stat st, again;
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || lseek(STDIN_FILENO, 0, SEEK_CUR) != 0)
        return std::string();
    // The name opens the file itself, not the descriptor: readers get
    // positions of their own.
    const char *name = "/proc/self/fd/0";
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string();
    bool same = fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino;
    close(fd);
    return same ? name : std::string();
}

std::string tempFolder() {
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

std::string tempFolderName() { return "TMPDIR (" + tempFolder() + ")"; }

int openFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

void setThreadStackSize(size_t bytes) {
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, bytes) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

bool isTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

void writeOut(const char *data, size_t size) { std::fwrite(data, 1, size, stdout); }

void writeErr(const std::string &text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool commandLineUtf8(int, char **, std::vector<std::string> *) { return false; }

int terminalColumnsOf(std::FILE *stream) {
    struct winsize ws;
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

void setBinary(std::FILE *) {}
void useUtf8Console() {}

bool isSystemHelpSwitch(const char *) { return false; }
bool commandNamesIgnoreCase() { return false; }

std::string lastErrorText() { return std::strerror(errno); }

bool speaksUtf8() {
    // The environment's LC_CTYPE for a moment; the tool otherwise runs in
    // the C locale.
    const char *previous = setlocale(LC_CTYPE, nullptr);
    std::string saved = previous ? previous : "C";
    bool utf8;
    if (setlocale(LC_CTYPE, "")) {
        const char *set = nl_langinfo(CODESET);
        utf8 = set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0);
    } else {
        // A locale that is not installed: its name still says its character set.
        const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
        const char *name = "";
        for (const char *n : names)
            if (getenv(n) && *getenv(n)) {
                name = getenv(n);
                break;
            }
        utf8 = strcasestr(name, "utf-8") || strcasestr(name, "utf8");
    }
    setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

namespace {

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only hands the signal over: a byte down a pipe is all that is
// safe in it. It may run on any thread, also one the tool did not start.
int interruptPipe[2] = {-1, -1};
std::atomic<bool> *interruptFlag = nullptr;
bool (*interruptCleanUp)(bool last) = nullptr;

void onInterrupt(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t put = write(interruptPipe[1], &byte, 1);
    (void)put;
    errno = saved;
}

// A write to a reader that went away: the writing thread hands the signal
// over and waits there (every signal is blocked in the handler) while the
// clean-up runs, so that it reports no failed write before the end.
void onBrokenPipe(int sig) {
    onInterrupt(sig);
    for (;;) pause();
}

// Takes the signal from the pipe on a plain thread, so the clean-up may lock
// and list folders like any other code.
void waitForInterrupt() {
    unsigned char byte = 0;
    while (read(interruptPipe[0], &byte, 1) != 1) {
    }
    const int sig = byte;
    // Open files go with their names here; nothing need wait for the work,
    // and after a closed pipe the work need not even stop to say so.
    if (sig != SIGPIPE) interruptFlag->store(true);
    interruptCleanUp(true);
    // End as the signal ends a program, so the shell sees what happened.
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

void catchInterrupts(std::atomic<bool> *flag, bool (*cleanUp)(bool last)) {
    interruptFlag = flag;
    interruptCleanUp = cleanUp;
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
    action.sa_handler = onBrokenPipe;
    sigaction(SIGPIPE, &action, nullptr);
}

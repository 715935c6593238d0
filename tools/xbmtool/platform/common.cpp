// What the platform layer does the same way on every system, in terms of
// the calls that posix.cpp or win32.cpp make.
#include "platform.h"

#include <cstring>

namespace {

size_t lastSeparator(const std::string &path) {
    for (size_t i = path.size(); i > 0; --i)
        if (isPathSeparator(path[i - 1])) return i - 1;
    return std::string::npos;
}

}  // namespace

std::string folderOf(const std::string &path) {
    size_t at = lastSeparator(path);
    if (at == std::string::npos) return ".";
    if (at == 0) return path.substr(0, 1);
    return path.substr(0, at);
}

std::string baseNameOf(const std::string &path) {
    size_t at = lastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string joinPath(const std::string &folder, const std::string &name) {
    if (folder.empty() || folder == ".") return name;
    if (isPathSeparator(folder.back())) return folder + name;
    return folder + PATH_SEPARATOR + name;
}

bool makeFolders(const std::string &path, std::string *failed) {
    // Each folder above path in turn; one that cannot be made (a share's
    // server in a UNC name) may still hold the next, so a failure counts
    // only when path's own fails too, and then the first is named.
    failed->clear();
    int firstError = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        if (!isPathSeparator(path[i]) || isPathSeparator(path[i - 1])) continue;
        std::string above = path.substr(0, i);
        if (!isFolder(above) && !makeFolder(above) && failed->empty()) {
            *failed = above;
            firstError = errno;
        }
    }
    if (makeFolder(path)) return true;
    if (failed->empty()) *failed = path;
    else errno = firstError;
    return false;
}

bool sameFile(const FileFacts &a, const FileFacts &b) {
    return a.exists && b.exists && a.regular && b.regular && a.volume == b.volume && a.id == b.id;
}

std::string openFailure(const std::string &path) {
    if (isFolder(path)) return "is a folder, not a file";
    std::FILE *f = openFile(path, "rb");
    if (!f) return "cannot open the file: " + lastErrorText();
    std::fclose(f);
    return "cannot open the file";
}

std::string deviceNameRefusal(const std::string &path) {
    std::string device = deviceByStem(baseNameOf(path));
    if (device.empty()) return device;
    return "names the device " + device +
           " (whatever follows its dot), which the tool neither reads nor writes; give the file another name";
}

bool isStandardOutput(const std::string &path) {
    FileFacts a = factsOf(path), b = factsOfStream(1);
    return a.exists && b.exists && (a.volume != 0 || a.id != 0) && a.volume == b.volume && a.id == b.id;
}

bool copyStream(std::FILE *from, std::FILE *to, const std::atomic<bool> *stop, std::string *why,
                bool *readFailed) {
    // On the stack: nothing can fail to be allocated once the target is cut.
    static const size_t BLOCK = 64 * 1024;
    char buffer[BLOCK];
    *readFailed = false;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            *why = "interrupted";
            return false;
        }
        size_t n = std::fread(buffer, 1, BLOCK, from);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) {
            *why = lastErrorText();
            return false;
        }
        if (n < BLOCK) break;
    }
    if (std::ferror(from)) {
        *why = lastErrorText();
        *readFailed = true;
        return false;
    }
    if (std::fflush(to) != 0) {
        *why = lastErrorText();
        return false;
    }
    return true;
}

int terminalColumns() { return terminalColumnsOf(stdout); }

void bufferStream(std::FILE *stream, std::vector<char> *buffer) {
    // The C library takes a size only together with a buffer.
    buffer->assign(64 * 1024, '\0');
    std::setvbuf(stream, buffer->data(), _IOFBF, buffer->size());
}

// The floor an encode is measured against: write-through writes to a new
// file, one OS call each and nothing else: at an offset of its own
// (`pwrite`; on Win32 `WriteFile` with an OVERLAPPED offset), or with
// --pointer through the file's own position (`write`, `WriteFile` alone).
//   write_floor [--durable] [--pointer] [--blocks] FILE COUNT   COUNT writes of 1023 bytes
//   write_floor [--durable] [--pointer] [--blocks] --rows WIDTH HEIGHT FILE [NAME]
// --rows makes the writes the row writer's contract makes for a picture of
// 8-bit items whose identifier is NAME (enc_xbm): one for the header, then
// per row its line feed and items of seven characters in writes of 1023,
// then 1022 bytes, and the rest; the last row ends in the closing instead
// of its comma, in a write of its own when the block is full. With
// --durable the file is made under a temporary name, flushed to the disk
// and renamed over FILE, and the folder is flushed, as the tool's output
// door does with every file it makes (on Win32 the folder is not flushed:
// the rename is made write-through instead). With --blocks the same bytes
// are gathered into blocks of 64 KiB before they are written, with space
// reserved 4 MiB ahead and the rest given back at the end (on Linux): what a
// writer that holds its writes back (as Qt's does) pays, which the kernel
// stand-in may not do, since each write must reach the file at its call.
// Files past 2 GiB on the 32-bit build.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace {

enum { FIRST = 1023, LATER = 1022, ITEM = 7, CLOSING_MORE = 3, CLOSING = 4 };

// "#define N_width W \n#define N_height H \nstatic unsigned char N_bits[] = {"
long headerBytes(const std::string &name, long width, long height) {
    return 68 + 3 * static_cast<long>(name.size()) +
           static_cast<long>(std::to_string(width).size() + std::to_string(height).size());
}

// The sizes of every write, in order.
std::vector<unsigned> contractWrites(long width, long height, const std::string &name) {
    std::vector<unsigned> sizes{static_cast<unsigned>(headerBytes(name, width, height))};
    const long items = (width + 7) / 8;
    for (long y = 0; y < height; y++) {
        long rest = 1 + ITEM * items;  // line feed and items
        unsigned piece = FIRST;
        while (rest > 0) {
            unsigned size = rest > piece ? piece : static_cast<unsigned>(rest);
            sizes.push_back(size);
            rest -= size;
            if (rest == 0 && y + 1 == height) {
                // The closing takes the last comma's place and three bytes
                // more; a full block goes out without that comma first.
                if (size == piece) {
                    sizes.back() = size - 1;
                    sizes.push_back(CLOSING);
                } else {
                    sizes.back() = size + CLOSING_MORE;
                }
            }
            piece = LATER;
        }
    }
    return sizes;
}

#if defined(_WIN32)
typedef HANDLE File;
const File NO_FILE = INVALID_HANDLE_VALUE;

File create(const std::string &name) {
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool writeAt(File f, const char *bytes, unsigned size, long long at, bool pointer) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    return WriteFile(f, bytes, size, &put, pointer ? nullptr : &where) && put == size;
}

// Wine has no allocation call, so the blocks alone.
bool reserve(File, long long, long long) { return true; }
bool trimReserve(File, long long) { return true; }

bool flush(File f) { return FlushFileBuffers(f) != 0; }
bool closeFile(File f) { return CloseHandle(f) != 0; }
bool removeFile(const std::string &name) { return DeleteFileA(name.c_str()) != 0; }
bool replace(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
void complain(const char *what) { fprintf(stderr, "%s: error %lu\n", what, GetLastError()); }
#else
typedef int File;
const File NO_FILE = -1;

File create(const std::string &name) {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool writeAt(File f, const char *bytes, unsigned size, long long at, bool pointer) {
    ssize_t put = pointer ? write(f, bytes, size) : pwrite(f, bytes, size, at);
    return put == static_cast<ssize_t>(size);
}

// The space of from .. to reserved, the size kept, as a writer that holds its writes back reserves it.
bool reserve(File f, long long from, long long to) {
    return fallocate(f, FALLOC_FL_KEEP_SIZE, from, to - from) == 0;
}
bool trimReserve(File f, long long size) { return ftruncate(f, size) == 0; }

bool flush(File f) { return fsync(f) == 0; }
bool closeFile(File f) { return close(f) == 0; }
bool removeFile(const std::string &name) { return unlink(name.c_str()) == 0; }
bool replace(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}
void complain(const char *what) { perror(what); }
#endif

}  // namespace

int main(int argc, char **argv) {
    bool durable = false, pointer = false, blocks = false;
    for (; argc > 1; argv++, argc--) {
        if (strcmp(argv[1], "--durable") == 0)
            durable = true;
        else if (strcmp(argv[1], "--pointer") == 0)
            pointer = true;
        else if (strcmp(argv[1], "--blocks") == 0)
            blocks = true;
        else
            break;
    }
    std::vector<unsigned> sizes;
    std::string target;
    // The header is written from one block of FIRST bytes: a NAME that makes it longer is refused.
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "--rows") == 0 && atol(argv[2]) > 0 &&
        atol(argv[3]) > 0 && headerBytes(argc == 6 ? argv[5] : "enc_xbm", atol(argv[2]), atol(argv[3])) <= FIRST) {
        sizes = contractWrites(atol(argv[2]), atol(argv[3]), argc == 6 ? argv[5] : "enc_xbm");
        target = argv[4];
    } else if (argc == 3 && atol(argv[2]) >= 0) {
        sizes.assign(static_cast<size_t>(atol(argv[2])), FIRST);
        target = argv[1];
    } else {
        fprintf(stderr, "usage: write_floor [--durable] [--pointer] [--blocks] FILE COUNT\n"
                        "       write_floor [--durable] [--pointer] [--blocks] --rows WIDTH HEIGHT FILE [NAME]\n");
        return 2;
    }
    const std::string made = durable ? target + ".floor-tmp" : target;
    File fd = create(made);
    // A failed floor says why and leaves no temporary file.
    auto fail = [&](const char *what) {
        complain(what);
        if (fd != NO_FILE) closeFile(fd);
        if (durable) removeFile(made);
        return 1;
    };
    if (fd == NO_FILE) return fail(made.c_str());
    static char block[FIRST];
    memset(block, ',', sizeof block);
    long long at = 0;
    if (blocks) {
        const unsigned BLOCK = 64 * 1024;
        const long long AHEAD = 4 * 1024 * 1024;
        static char gathered[BLOCK];
        unsigned held = 0;
        long long reserved = 0;
        for (unsigned size : sizes) {
            if (held + size > BLOCK) {
                if (!writeAt(fd, gathered, held, at - held, pointer)) return fail("write");
                held = 0;
            }
            if (held == 0 && at + BLOCK > reserved) {
                if (!reserve(fd, reserved, at + BLOCK + AHEAD)) return fail("reserve");
                reserved = at + BLOCK + AHEAD;
            }
            memcpy(gathered + held, block, size);
            held += size;
            at += size;
        }
        if (held && !writeAt(fd, gathered, held, at - held, pointer)) return fail("write");
        if (!trimReserve(fd, at)) return fail("trim");
    } else {
        for (unsigned size : sizes) {
            if (!writeAt(fd, block, size, at, pointer)) return fail("write");
            at += size;
        }
    }
    if (durable && !flush(fd)) return fail("flush");
    bool closed = closeFile(fd);
    fd = NO_FILE;
    if (!closed) return fail("close");
    if (!durable) return 0;
    if (!replace(made, target)) return fail("rename");
#if !defined(_WIN32)
    // The rename itself reaches the disk with its folder.
    std::string::size_type slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) {
        perror(folder.c_str());
        if (dir >= 0) close(dir);
        return 1;
    }
    close(dir);
#endif
    return 0;
}

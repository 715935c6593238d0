// The floor a batch of small files is measured against: the least work any
// program must do to make the same outputs from the same inputs. Each input
// is opened, read to its end and closed; each output is made new, given its
// byte count in one write and closed. Nothing is decoded.
//   batch_floor [--flat | --linked] [--durable] [-j THREADS] LIST FOLDER
// LIST holds a line "INPUT<tab>SIZE<tab>NAME" per output, FOLDER/NAME, which
// must not exist. --flat makes each output in FOLDER itself; --linked (the
// default) makes it in a folder of its thread inside a run folder in
// FOLDER, then links it to its name and unlinks the first, as the tool does
// so that a name only ever shows a complete file. --durable holds every
// link back until one syncfs has flushed all the outputs, then flushes
// FOLDER once: the tool's group commit with a single group.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Output {
    std::string input, name;
    size_t size;
    int maker;  // the thread whose folder holds it, -1 when flat
};

struct Batch {
    std::vector<Output> outputs;
    std::vector<int> folders;  // a folder per thread when linked
    int target = -1;
    bool linked = true, durable = false;
    size_t largest = 0;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
};

void fail(Batch *b, const char *what, const std::string &name) {
    fprintf(stderr, "batch_floor: %s %s: %s\n", what, name.c_str(), strerror(errno));
    b->failed = true;
}

bool readList(const char *path, std::vector<Output> *outputs) {
    FILE *f = fopen(path, "r");
    if (!f) return false;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char *size = strchr(line, '\t');
        char *name = size ? strchr(size + 1, '\t') : nullptr;
        if (!name) break;
        *size++ = *name++ = '\0';
        name[strcspn(name, "\n")] = '\0';
        // Each worker holds its largest file whole: a list of more is refused.
        const unsigned long bytes = strtoul(size, nullptr, 10);
        if (bytes > (64ul << 20)) break;
        outputs->push_back({line, name, bytes, -1});
    }
    bool read = !ferror(f) && feof(f);
    fclose(f);
    return read;
}

void linkInPlace(Batch *b, const Output &o) {
    if (linkat(b->folders[o.maker], o.name.c_str(), b->target, o.name.c_str(), 0) != 0)
        return fail(b, "link", o.name);
    if (unlinkat(b->folders[o.maker], o.name.c_str(), 0) != 0) fail(b, "unlink", o.name);
}

void make(Batch *b, int thread) {
    std::vector<char> bytes(b->largest > 65536 ? b->largest : 65536);
    const int at = b->linked ? b->folders[thread] : b->target;
    for (size_t i; !b->failed && (i = b->next++) < b->outputs.size();) {
        Output &o = b->outputs[i];
        int in = open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail(b, "open", o.input);
        ssize_t got;
        while ((got = read(in, bytes.data(), bytes.size())) == static_cast<ssize_t>(bytes.size())) {
        }
        close(in);
        if (got < 0) return fail(b, "read", o.input);
        int out = openat(at, o.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) return fail(b, "make", o.name);
        if (b->linked) o.maker = thread;
        bool wrote = write(out, bytes.data(), o.size) == static_cast<ssize_t>(o.size);
        if (close(out) != 0 || !wrote) return fail(b, "write", o.name);
        if (b->linked && !b->durable) linkInPlace(b, o);
    }
}

void linkAll(Batch *b) {
    for (size_t i; !b->failed && (i = b->next++) < b->outputs.size();) linkInPlace(b, b->outputs[i]);
}

template <typename Work>
void onThreads(Batch *b, int threads, Work work) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++) running.emplace_back(work, b, t);
    for (std::thread &t : running) t.join();
}

}  // namespace

int main(int argc, char **argv) {
    Batch b;
    int threads = 1;
    for (; argc > 1 && argv[1][0] == '-'; argv++, argc--) {
        if (strcmp(argv[1], "--flat") == 0) {
            b.linked = false;
        } else if (strcmp(argv[1], "--linked") == 0) {
            b.linked = true;
        } else if (strcmp(argv[1], "--durable") == 0) {
            b.durable = true;
        } else if (strcmp(argv[1], "-j") == 0 && argc > 2 && atoi(argv[2]) > 0 && atoi(argv[2]) <= 256) {
            threads = atoi(argv[2]);
            argv++, argc--;
        } else {
            break;
        }
    }
    if (argc != 3) {
        fprintf(stderr, "usage: batch_floor [--flat | --linked] [--durable] [-j THREADS] LIST FOLDER\n");
        return 2;
    }
    if (!readList(argv[1], &b.outputs)) {
        perror(argv[1]);
        return 1;
    }
    for (const Output &o : b.outputs)
        if (o.size > b.largest) b.largest = o.size;
    const std::string folder = argv[2];
    b.target = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (b.target < 0) {
        perror(folder.c_str());
        return 1;
    }
    const std::string run = ".floor-" + std::to_string(getpid());
    if (b.linked) {
        if (mkdirat(b.target, run.c_str(), 0700) != 0) fail(&b, "make", run);
        for (int t = 0; t < threads && !b.failed; t++) {
            const std::string mine = run + "/" + std::to_string(t);
            int made = mkdirat(b.target, mine.c_str(), 0700) == 0
                           ? openat(b.target, mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
            if (made < 0) fail(&b, "make", mine);
            b.folders.push_back(made);
        }
    }
    if (!b.failed) onThreads(&b, threads, make);
    if (b.durable && !b.failed) {
        if (syncfs(b.target) != 0) fail(&b, "syncfs", folder);
        b.next = 0;
        if (b.linked && !b.failed) onThreads(&b, threads, [](Batch *b, int) { linkAll(b); });
        if (!b.failed && fsync(b.target) != 0) fail(&b, "fsync", folder);
    }
    // The run folder goes whatever happened; an output left in it goes too.
    for (size_t t = 0; t < b.folders.size(); t++) {
        if (b.folders[t] < 0) continue;
        if (b.failed)
            for (const Output &o : b.outputs)
                if (o.maker == static_cast<int>(t)) unlinkat(b.folders[t], o.name.c_str(), 0);
        close(b.folders[t]);
        unlinkat(b.target, (run + "/" + std::to_string(t)).c_str(), AT_REMOVEDIR);
    }
    if (b.linked) unlinkat(b.target, run.c_str(), AT_REMOVEDIR);
    close(b.target);
    return b.failed ? 1 : 0;
}

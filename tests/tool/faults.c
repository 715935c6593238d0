/* Faults for the tool's tests, put between the tool and the C library with
 * LD_PRELOAD. XBMTOOL_FAULT holds up to four rules joined by ';', each
 * CALL:ACTION[:MATCH[:SKIP]]:
 *   CALL    fsync, syncfs, rename, link, fallocate, ftruncate, fwrite, write
 *           (pwrite too) or mkdtemp;
 *   ACTION  an errno name (EIO, ENOSPC, EPERM) the call fails with, or KILL:
 *           the process ends at once by SIGKILL, as a kill -9 ends it;
 *   MATCH   a text the call's file name holds ("!TEXT": does not hold;
 *           "@dir": the file is a folder); every file when empty;
 *   SKIP    how many matching calls go through first (default 0).
 * The file name of a call on a descriptor is its /proc/self/fd link; of a
 * rename or a link, the new name. The first rule that takes a call decides. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define RULES 4

struct rule {
    int skip_left, action;
    char call[32], match[512];
};

static int rule_count;
static struct rule rules[RULES];

static void read_rule(struct rule *r, char *text) {
    char act[32] = "";
    char *parts[4] = {0};
    char *at = text;
    for (int i = 0; i < 4 && at; ++i) {
        parts[i] = at;
        at = strchr(at, ':');
        if (at) *at++ = '\0';
    }
    snprintf(r->call, sizeof r->call, "%s", parts[0] ? parts[0] : "");
    snprintf(act, sizeof act, "%s", parts[1] ? parts[1] : "");
    snprintf(r->match, sizeof r->match, "%s", parts[2] ? parts[2] : "");
    r->skip_left = parts[3] ? atoi(parts[3]) : 0;
    r->action = !strcmp(act, "KILL") ? -1 : !strcmp(act, "EIO") ? EIO : !strcmp(act, "ENOSPC") ? ENOSPC
              : !strcmp(act, "EPERM") ? EPERM : 0;
}

/* Once, as the library is loaded and before any thread: the workers of a
   batch then only read the rules. */
__attribute__((constructor)) static void read_rules(void) {
    const char *all = getenv("XBMTOOL_FAULT");
    if (!all) return;
    char copy[2400];
    snprintf(copy, sizeof copy, "%s", all);
    for (char *text = copy, *next; text && rule_count < RULES; text = next) {
        next = strchr(text, ';');
        if (next) *next++ = '\0';
        read_rule(&rules[rule_count++], text);
    }
}

static int matches(const struct rule *r, const char *name, int is_dir) {
    if (!strcmp(r->match, "@dir")) return is_dir;
    if (r->match[0] == '!') return !strstr(name, r->match + 1);
    return strstr(name, r->match) != NULL;
}

/* 0 to let the call go through; else the errno it fails with. */
static int fault(const char *call, const char *name, int is_dir) {
    for (int i = 0; i < rule_count; ++i) {
        struct rule *r = &rules[i];
        if (!r->action || strcmp(call, r->call) || !matches(r, name, is_dir)) continue;
        if (__atomic_fetch_sub(&r->skip_left, 1, __ATOMIC_SEQ_CST) > 0) return 0;
        if (r->action < 0) kill(getpid(), SIGKILL);
        return r->action;
    }
    return 0;
}

static int fault_fd(const char *call, int fd) {
    char link[64], name[1024];
    struct stat st;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    return fault(call, name, fstat(fd, &st) == 0 && S_ISDIR(st.st_mode));
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fsync(int fd) {
    int e = fault_fd("fsync", fd);
    if (e) return errno = e, -1;
    return NEXT(fsync)(fd);
}

int rename(const char *from, const char *to) {
    int e = fault("rename", to, 0);
    if (e) return errno = e, -1;
    return NEXT(rename)(from, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    int e = fault("rename", to, 0);
    if (e) return errno = e, -1;
    return NEXT(renameat2)(from_dir, from, to_dir, to, flags);
}

int link(const char *from, const char *to) {
    int e = fault("link", to, 0);
    if (e) return errno = e, -1;
    return NEXT(link)(from, to);
}

int syncfs(int fd) {
    int e = fault_fd("syncfs", fd);
    if (e) return errno = e, -1;
    return NEXT(syncfs)(fd);
}

int fallocate64(int fd, int mode, off64_t at, off64_t len) {
    int e = fault_fd("fallocate", fd);
    if (e) return errno = e, -1;
    return NEXT(fallocate64)(fd, mode, at, len);
}

int ftruncate64(int fd, off64_t len) {
    int e = fault_fd("ftruncate", fd);
    if (e) return errno = e, -1;
    return NEXT(ftruncate64)(fd, len);
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    int e = fault_fd("fwrite", fileno(stream));
    if (e) return errno = e, 0;
    return NEXT(fwrite)(data, size, count, stream);
}

ssize_t write(int fd, const void *data, size_t size) {
    int e = fd > 2 ? fault_fd("write", fd) : 0;
    if (e) return errno = e, -1;
    return NEXT(write)(fd, data, size);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off64_t at) {
    int e = fault_fd("write", fd);
    if (e) return errno = e, -1;
    return NEXT(pwrite64)(fd, data, size, at);
}

char *mkdtemp(char *pattern) {
    int e = fault("mkdtemp", pattern, 0);
    if (e) return errno = e, (char *)0;
    return NEXT(mkdtemp)(pattern);
}

// Cost per call of the writable-range probe: the stack path that the line
// readers take, the operating system's path for every other range, and on
// Linux the pipe that answers where a sandbox refuses process_vm_readv.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "host/host.h"
#include "hostlib/sandbox.h"

namespace {

typedef int (*Probe)(const void *, u32);

// Nanoseconds per call, over enough calls to last a fair fraction of a second.
double nsPerCall(Probe probe, const void *p, u32 size) {
    long calls = 1000;
    for (;;) {
        int sum = 0;
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; i++) sum += probe(p, size);
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        if (sum != calls) {
            fprintf(stderr, "probe refused a writable range\n");
            exit(1);
        }
        if (took.count() > 2e8 || calls > 100000000) return took.count() / static_cast<double>(calls);
        calls *= 4;
    }
}

}  // namespace

int main() {
    char line[256];
    void *heap = malloc(256);
    printf("%-44s %10s\n", "probe of a 256-byte buffer", "ns/call");
    printf("%-44s %10.1f\n", "caller's stack (stack path)", nsPerCall(hostRangeWritable, line, sizeof line));
    printf("%-44s %10.1f\n", "heap (operating system)", nsPerCall(hostRangeWritable, heap, 256));
    printf("%-44s %10.1f\n", "caller's stack, operating system forced",
           nsPerCall(hostRangeWritableSlow, line, sizeof line));
#if defined(__linux__)
    // On a thread of its own: the filter stays with the thread.
    std::thread([heap] {
        if (refuseCrossMemoryCalls(EPERM))
            printf("%-44s %10.1f\n", "heap, process_vm_readv refused (pipe)",
                   nsPerCall(hostRangeWritable, heap, 256));
        else
            printf("%-44s %10s\n", "heap, process_vm_readv refused (pipe)", "no filter");
    }).join();
#endif
    free(heap);
    return 0;
}

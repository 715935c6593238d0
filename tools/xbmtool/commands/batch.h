// Many files at once: each file on its own thread with its own calls of the
// module, results reported per file in the order given, and a progress line
// on a terminal when the work takes a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Job {
    std::string input;
    std::string output;
};

// Counters that the jobs advance and the progress line shows.
struct Progress {
    std::atomic<int64_t> rowsDone{0};
    std::atomic<int64_t> rowsTotal{0};
    std::atomic<int> filesDone{0};
    int filesTotal = 0;
};

// One file's work: true with a line for standard output in *report (empty
// for none), or false with the reason in *why.
using JobWork = std::function<bool(const Job &job, Progress *progress, std::string *report,
                                   std::string *why)>;

// Rows of a job as far as they can be known before it runs, 0 otherwise.
using JobMeasure = std::function<int64_t(const Job &job)>;

// Runs every job on up to `threads` threads (0: one per core); returns true
// when all succeeded. Failures go to standard error as "xbmtool: INPUT: REASON".
bool runBatch(const std::vector<Job> &jobs, int threads, const JobMeasure &measure,
              const JobWork &work);

// How long a batch runs before its progress line shows (a second unless
// set); tests shorten it so that they need not wait.
void setProgressDelay(int milliseconds);

// The number of threads that -j 0 or no -j means.
int defaultThreads();
// The most workers a batch starts, whatever -j asks for.
int workerLimit();

// Many files at once: each file on its own thread with its own calls of the
// module, results reported per file in the order given, and a progress line
// on a terminal when the work takes a while.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/output.h"
#include "platform/platform.h"

struct Job {
    std::string input;
    std::string output;
    // Taken once as the batch is planned: the input's facts, the file the
    // output names (its links followed) and that file's facts.
    FileFacts inputFacts;
    std::string outputPath;
    FileFacts outputFacts;
};

// Counters that the jobs advance and the progress line shows.
struct Progress {
    std::atomic<int64_t> rowsDone{0};
    std::atomic<int64_t> rowsTotal{0};
    std::atomic<int> filesDone{0};
    int filesTotal = 0;
};

// One file's work: true with a line for standard output in *report (empty
// for none), or false with the reason in *why. Its output joins group where
// there is one (outputCommit stages it there); its outcome then waits for
// the group's commit.
using JobWork = std::function<bool(const Job &job, Progress *progress, OutputGroup *group,
                                   std::string *report, std::string *why)>;

// Rows of a job as far as they can be known before it runs, 0 otherwise.
using JobMeasure = std::function<int64_t(const Job &job)>;

// Runs every job on up to `threads` threads (0: one per core); returns true
// when all succeeded. Failures go to standard error as "xbmtool: INPUT: REASON".
// With batch, each worker gathers its outputs in a group of its own and
// commits it when it is full and when the worker is done.
bool runBatch(const std::vector<Job> &jobs, int threads, const JobMeasure &measure,
              const JobWork &work, OutputBatch *batch = nullptr);

// How long a batch runs before its progress line shows (a second unless
// set); tests shorten it so that they need not wait.
void setProgressDelay(int milliseconds);

// The number of threads that -j 0 or no -j means.
int defaultThreads();
// The most workers a batch starts, whatever -j asks for.
int workerLimit();

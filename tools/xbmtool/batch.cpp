#include "batch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "platform.h"
#include "tempfiles.h"

namespace {

struct Outcome {
    bool done = false;
    bool ok = false;
    std::string text;
};

// Shared by the workers and the progress line; `lock` guards the streams,
// the outcomes and the line's state.
struct Board {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Outcome> outcomes;
    size_t nextToPrint = 0;
    bool finished = false;
    bool lineShown = false;
    Progress progress;
};

void eraseLine(Board *board) {
    if (!board->lineShown) return;
    std::fprintf(stderr, "\r%*s\r", 72, "");
    std::fflush(stderr);
    board->lineShown = false;
}

// Prints the outcomes that are ready, in input order; the lock is held.
void printReady(Board *board, const std::vector<Job> &jobs) {
    while (board->nextToPrint < board->outcomes.size() &&
           board->outcomes[board->nextToPrint].done) {
        eraseLine(board);
        const Outcome &o = board->outcomes[board->nextToPrint];
        if (!o.ok) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", jobs[board->nextToPrint].input.c_str(), o.text.c_str());
            std::fflush(stderr);
        } else if (!o.text.empty()) {
            std::printf("%s\n", o.text.c_str());
            std::fflush(stdout);
        }
        board->nextToPrint++;
    }
}

// Draws "rows R of T, files F of N" from about a second on, a few times a second.
void showProgress(Board *board) {
    std::unique_lock<std::mutex> guard(board->lock);
    if (board->wake.wait_for(guard, std::chrono::seconds(1), [&] { return board->finished; }))
        return;
    while (!board->finished) {
        const Progress &p = board->progress;
        std::fprintf(stderr, "\rxbmtool: rows %lld of %lld, files %d of %d ",
                     static_cast<long long>(p.rowsDone.load()),
                     static_cast<long long>(p.rowsTotal.load()), p.filesDone.load(), p.filesTotal);
        std::fflush(stderr);
        board->lineShown = true;
        board->wake.wait_for(guard, std::chrono::milliseconds(250), [&] { return board->finished; });
    }
    eraseLine(board);
}

}  // namespace

int workerLimit() {
    // Each worker holds up to three files at once (the input or its copy,
    // the output, the module's own); the kernel's handle table and the
    // 32-bit address space (a stack per thread) bound it too.
    int limit = (openFileLimit() - 16) / 3;
    if (limit > 256) limit = 256;
    return limit < 1 ? 1 : limit;
}

int defaultThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

bool runBatch(const std::vector<Job> &jobs, int threads, const JobMeasure &measure,
              const JobWork &work) {
    Board board;
    board.outcomes.resize(jobs.size());
    board.progress.filesTotal = static_cast<int>(jobs.size());
    for (const Job &job : jobs) board.progress.rowsTotal += measure(job);

    std::thread progressLine;
    if (isTerminal(stderr)) {
        try {
            progressLine = std::thread(showProgress, &board);
        } catch (...) {
            // No thread for it: the work goes on without a progress line.
        }
    }

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < jobs.size() && !interruptRequested(); i = next++) {
            std::string report, why;
            bool ok;
            try {
                ok = work(jobs[i], &board.progress, &report, &why);
            } catch (const std::exception &e) {  // out of memory, mostly: this file fails, the rest go on
                ok = false;
                why = e.what();
            }
            board.progress.filesDone++;
            std::lock_guard<std::mutex> guard(board.lock);
            board.outcomes[i].done = true;
            board.outcomes[i].ok = ok;
            board.outcomes[i].text = ok ? report : why;
            printReady(&board, jobs);
        }
    };
    if (threads <= 0) threads = defaultThreads();
    size_t count = static_cast<size_t>(threads);
    if (count > jobs.size()) count = jobs.size();
    if (count > static_cast<size_t>(workerLimit())) count = static_cast<size_t>(workerLimit());
    // As many workers as the system gives: when a thread cannot be made, the
    // ones there are do the rest.
    std::vector<std::thread> workers;
    try {
        workers.reserve(count);
        for (size_t t = 1; t < count; ++t) workers.emplace_back(worker);
    } catch (...) {
    }
    worker();  // the calling thread works too
    for (std::thread &t : workers) t.join();

    {
        std::lock_guard<std::mutex> guard(board.lock);
        board.finished = true;
    }
    board.wake.notify_all();
    if (progressLine.joinable()) progressLine.join();

    bool allOk = true;
    for (const Outcome &o : board.outcomes) allOk = allOk && o.ok;
    return allOk;
}

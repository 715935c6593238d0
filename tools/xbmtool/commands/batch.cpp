#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "commands.h"
#include "files/tempfiles.h"
#include "platform/platform.h"

namespace {

// Set once by main before any batch starts.
int progressDelayMs = 1000;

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
    size_t lineLength = 0;  // columns the progress line takes
    Progress progress;
};

void eraseLine(Board *board) {
    if (!board->lineShown) return;
    writeErr("\r" + std::string(board->lineLength, ' ') + "\r");
    board->lineShown = false;
}

// Prints the outcomes that are ready, in input order; the lock is held.
// The lines of a run of successes go out in one write (a group's outcomes
// come at once), each failure's after them.
void printReady(Board *board, const std::vector<Job> &jobs) {
    std::string lines;
    auto flushLines = [&] {
        if (lines.empty()) return;
        writeOut(lines);
        std::fflush(stdout);
        lines.clear();
    };
    while (board->nextToPrint < board->outcomes.size() &&
           board->outcomes[board->nextToPrint].done) {
        eraseLine(board);
        const Outcome &o = board->outcomes[board->nextToPrint];
        if (!o.ok) {
            flushLines();
            reportFailure(jobs[board->nextToPrint].input, o.text.empty() ? "failed" : o.text);
        } else if (!o.text.empty()) {
            lines += o.text;
            lines += '\n';
        }
        board->nextToPrint++;
    }
    flushLines();
}

// The progress text that fits in `room` columns: the longest of a few
// forms, the shortest cut to size.
std::string progressText(const Progress &p, size_t room) {
    const std::string rows = std::to_string(p.rowsDone.load());
    const int64_t total = p.rowsTotal.load();
    const std::string of = total > 0 ? std::to_string(total) : std::string("?");
    const std::string files = std::to_string(p.filesDone.load()), all = std::to_string(p.filesTotal);
    const std::string forms[] = {
        "xbmtool: rows " + rows + " of " + of + ", files " + files + " of " + all,
        "rows " + rows + " of " + of + ", files " + files + " of " + all,
        rows + "/" + of + " rows, " + files + "/" + all + " files",
        files + "/" + all + " files",
    };
    for (const std::string &f : forms)
        if (f.size() <= room) return f;
    return forms[3].substr(0, room);
}

// Draws the progress from the delay on (about a second), a few times a second, in place
// and always one column short of the terminal's width, so it never wraps.
// On a thread of its own: a failure (out of memory for the text) ends the
// line, not the process.
void showProgress(Board *board) {
    try {
        std::unique_lock<std::mutex> guard(board->lock);
        if (board->wake.wait_for(guard, std::chrono::milliseconds(progressDelayMs), [&] { return board->finished; }))
            return;
        while (!board->finished) {
            int columns = terminalColumnsOf(stderr);
            size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
            std::string text = progressText(board->progress, room);
            // Pad over what the last one left, within the room.
            size_t pad = board->lineShown && board->lineLength > text.size()
                             ? std::min(board->lineLength, room) - text.size() : 0;
            writeErr("\r" + text + std::string(pad, ' '));
            board->lineShown = true;
            board->lineLength = text.size();
            board->wake.wait_for(guard, std::chrono::milliseconds(250), [&] { return board->finished; });
        }
        eraseLine(board);
    } catch (...) {
    }
}

}  // namespace

void setProgressDelay(int milliseconds) { progressDelayMs = milliseconds; }

int workerLimit() {
    // Each worker holds up to five files at once (the input or its copy,
    // the output, the module's own, the locks on the folders of the copy
    // and the output); the kernel's handle table and the 32-bit address
    // space (a stack per thread) bound it too.
    int limit = (openFileLimit() - 16) / 5;
    if (limit > 256) limit = 256;
    return limit < 1 ? 1 : limit;
}

int defaultThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

bool runBatch(const std::vector<Job> &jobs, int threads, const JobMeasure &measure,
              const JobWork &work, OutputBatch *batch) {
    Board board;
    board.outcomes.resize(jobs.size());
    board.progress.filesTotal = static_cast<int>(jobs.size());
    std::thread progressLine;
    if (isTerminal(stderr)) {
        // Only a progress line that someone sees needs the rows counted.
        for (const Job &job : jobs) board.progress.rowsTotal += measure(job);
        try {
            progressLine = std::thread(showProgress, &board);
        } catch (...) {
            // No thread for it: the work goes on without a progress line.
        }
    }

    std::atomic<size_t> next{0};
    // Nothing may leave a worker: on its own thread that ends the process,
    // on the calling thread it would pass threads not yet joined.
    auto worker = [&] {
        OutputGroup own;
        own.batch = batch;
        OutputGroup *group = batch ? &own : nullptr;
        // Reports the outcomes that waited for the group, committing it
        // first when asked.
        auto settle = [&](bool commit) {
            try {
                if (commit) outputGroupCommit(&own);
            } catch (...) {
                try {
                    for (const StagedOutput &s : own.staged) own.settled.emplace_back(s.owner, "out of memory");
                } catch (...) {  // no room even for that: those files end without their reason
                }
                own.staged.clear();
            }
            if (own.settled.empty()) return;
            try {
                std::lock_guard<std::mutex> guard(board.lock);
                for (auto &settled : own.settled) {
                    Outcome &o = board.outcomes[settled.first];
                    if (!settled.second.empty()) {
                        o.ok = false;
                        o.text.swap(settled.second);
                    }
                    o.done = true;
                }
                printReady(&board, jobs);
            } catch (...) {
            }
            own.settled.clear();
        };
        for (size_t i = next++; i < jobs.size() && !interruptRequested(); i = next++) {
            try {
                std::string report, why;
                bool ok;
                own.current = i;
                try {
                    ok = work(jobs[i], &board.progress, group, &report, &why);
                } catch (const std::exception &e) {  // out of memory, mostly: this file fails, the rest go on
                    ok = false;
                    why = e.what();
                }
                board.progress.filesDone++;
                {
                    std::lock_guard<std::mutex> guard(board.lock);
                    board.outcomes[i].text.swap(ok ? report : why);
                    board.outcomes[i].ok = ok;
                    // A staged output's outcome is its group's.
                    board.outcomes[i].done = own.staged.empty() || own.staged.back().owner != i;
                    printReady(&board, jobs);
                }
                if (group) settle(outputGroupFull(own));
            } catch (...) {
                // Not even the outcome could be kept: the file fails without
                // its reason, and the files after it still get their lines.
                try {
                    std::lock_guard<std::mutex> guard(board.lock);
                    if (!board.outcomes[i].done) {  // else only its printing failed
                        board.outcomes[i].ok = false;
                        board.outcomes[i].done = true;
                    }
                    printReady(&board, jobs);
                } catch (...) {
                }
            }
        }
        // An interrupt's clean-up takes the run folder with what waits there.
        if (group && !interruptRequested()) settle(true);
    };
    if (threads <= 0) threads = defaultThreads();
    size_t count = static_cast<size_t>(threads);
    if (count > jobs.size()) count = jobs.size();
    if (count > static_cast<size_t>(workerLimit())) count = static_cast<size_t>(workerLimit());
    // As many workers as the system gives: when a thread cannot be made, the
    // ones there are do the rest.
    // A worker's deepest call (a PNG row through the module and the kernel,
    // a 64 KiB copy block) needs far less than the system's default stack.
    setThreadStackSize(1u << 20);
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

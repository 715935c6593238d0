// xbmtool decode and encode: XBM to PBM through fltLoad, PBM to XBM through
// fltSave, one file or many on several threads, every output written safely.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "driver.h"
#include "host/host.h"
#include "output.h"
#include "pbm.h"
#include "platform.h"
#include "xbmfilter.h"

namespace {

// Runs both directions of the conversion through one path. runConvert parses the arguments, turns
// them into input/output jobs, opens the module, and hands runBatch two callbacks: one counts a
// job's rows beforehand, the other calls decodeOne or encodeOne. These two write to a temporary
// file and commit it only once everything has succeeded, except that "-" as output goes to
// standard output. The options and the module are shared by all jobs and have to outlive runBatch,
// while readers, streams and temporary files are local to one job.
struct ConvertOptions {
    std::string modulePath;
    std::string outFolder;  // -o DIR; empty for the IN OUT form
    int threads = 0;
    bool invert = false;
    bool bottomUp = false;
    std::vector<std::string> files;
};

// Accepts text only if strtol consumes it to the end: "8" gives 8, while "", "8x", "0" and "1025"
// fail. A number too big for long is clamped by strtol and then fails the upper bound. On failure
// *value keeps its old content.
bool parseCount(const char *text, int *value) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 1024) return false;
    *value = static_cast<int>(v);
    return true;
}

// Parses the options of decode (encode = false) or encode; returns -1 to go
// on, or the exit status to end with.
int parseOptions(int argc, char **argv, bool encode, ConvertOptions *o) {
    const char *command = encode ? "encode" : "decode";
    CommandArgs args;
    // The callback answers with how many arguments it used: 2 for an option with a separate value,
    // 1 for a single one, 0 for one it does not know, -1 after a usage error.
    int status = parseCommandArgs(argc, argv, command, [&](int i, int n, char **v) {
        const char *a = v[i];
        if (std::strcmp(a, "-o") == 0) {
            if (i + 1 >= n) {
                usageError("-o needs a folder");
                return -1;
            }
            o->outFolder = v[i + 1];
            return 2;
        }
        if (std::strcmp(a, "-j") == 0 || std::strcmp(a, "--jobs") == 0) {
            if (i + 1 >= n || !parseCount(v[i + 1], &o->threads)) {
                usageError(std::string(a) + " needs a number of threads from 1 to 1024");
                return -1;
            }
            return 2;
        }
        // The joined form, as in "-j8". It has to follow the exact test for "-j", which this
        // prefix test would also match, leaving an empty count to parse.
        if (std::strncmp(a, "-j", 2) == 0) {
            if (!parseCount(a + 2, &o->threads)) {
                usageError("-j needs a number of threads from 1 to 1024");
                return -1;
            }
            return 1;
        }
        if (encode && std::strcmp(a, "--invert") == 0) {
            o->invert = true;
            return 1;
        }
        if (encode && std::strcmp(a, "--bottom-up") == 0) {
            o->bottomUp = true;
            return 1;
        }
        return 0;
    }, &args);
    if (status >= 0) return status;
    o->modulePath = args.modulePath;
    o->files = args.files;
    // Without a folder the two names are IN and OUT, so exactly two are required; with one, every
    // name is an input. An empty -o value counts as no folder.
    if (o->outFolder.empty()) {
        if (o->files.size() != 2)
            return usageError(std::string(command) + " needs IN and OUT, or -o DIR and one or more IN");
    } else if (o->files.empty()) {
        return usageError(std::string(command) + " -o DIR needs at least one IN");
    }
    return -1;
}

// The base name without its last suffix: "icons/star.xbm" gives "star".
std::string stemOf(const std::string &path) {
    std::string base = baseNameOf(path);
    size_t dot = base.find_last_of('.');
    // A dot in first place is not a suffix, so ".xbm" stays whole, and only the last suffix goes:
    // "a.b.xbm" gives "a.b".
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The jobs of the command line; 0 when they are usable, else the exit status.
int planJobs(const ConvertOptions &o, const char *suffix, std::vector<Job> *jobs) {
    if (o.outFolder.empty()) {
        jobs->push_back({o.files[0], o.files[1]});
        return 0;
    }
    // Dropping folders and suffixes can make different inputs collide: a/star.xbm and b/star.xbm
    // both become star.pbm in the output folder. The clash is refused before the folder is made
    // and before any job could overwrite another's result.
    std::set<std::string> taken;
    for (const std::string &in : o.files) {
        std::string out = joinPath(o.outFolder, (in == "-" ? std::string("stdin") : stemOf(in)) + suffix);
        if (!taken.insert(out).second)
            return usageError("two inputs would both be written to " + out);
        jobs->push_back({in, out});
    }
    if (!makeFolder(o.outFolder)) {
        std::fprintf(stderr, "xbmtool: cannot make the folder %s: %s\n", o.outFolder.c_str(),
                     lastErrorText().c_str());
        return EXIT_SOME_FAILED;
    }
    return 0;
}

// ---- decode ----

// Rows of an XBM file from its info query, for the progress line.
int64_t xbmRows(const FilterModule &module, const std::string &file) {
    FileInfo info;
    bool opened;
    int32_t rc = queryInfo(module, file, &info, &opened);
    // A failed query counts as 0 rows and is not reported here; decodeOne loads the same file
    // later and gives the reason.
    return rc == RC_SUCCESS && info.height > 0 ? info.height : 0;
}

// Streams the picture: loadPicture calls sink.begin with the size, then sink.row for the rows, and
// both write straight to out. A file output appears under its own name only after safeCommit, but
// rows already sent to standard output cannot be taken back if loading fails later.
bool decodeOne(const FilterModule &module, const Job &job, Progress *progress, std::string *report,
               std::string *why) {
    const bool toStdout = job.output == "-";
    SafeOutput safe;
    std::FILE *out = nullptr;
    if (toStdout) {
        // In text mode Windows would expand each 0x0A byte of the picture into two bytes.
        setBinary(stdout);
        out = stdout;
    } else {
        if (!safeBegin(job.output, &safe, why)) return false;
        out = std::fopen(safe.temp.c_str(), "wb");
        if (!out) {
            *why = "cannot create " + safe.temp + ": " + lastErrorText();
            safeAbandon(&safe);
            return false;
        }
        // Rows arrive a few hundred bytes at a time: gather them into large writes.
        std::setvbuf(out, nullptr, _IOFBF, 64 * 1024);
    }

    int32_t width = 0, height = 0;
    size_t rowBytes = 0;
    LoadSink sink;
    // Has to run before the first row, since it writes the header and sets the rowBytes that
    // sink.row relies on.
    sink.begin = [&](int32_t w, int32_t h, std::string *whyBegin) {
        width = w;
        height = h;
        rowBytes = rowBytesOf(w);
        std::string header = pbmHeader(w, h);
        if (std::fwrite(header.data(), 1, header.size(), out) == header.size()) return true;
        *whyBegin = "cannot write " + job.output + ": " + lastErrorText();
        return false;
    };
    // The row number is ignored: rows land in the file in the order they arrive.
    sink.row = [&](const uint8_t *row, int32_t, std::string *whyRow) {
        if (std::fwrite(row, 1, rowBytes, out) != rowBytes) {
            *whyRow = "cannot write " + job.output + ": " + lastErrorText();
            return false;
        }
        progress->rowsDone++;
        return true;
    };
    bool ok = loadPicture(module, job.input, sink, why);

    if (toStdout) {
        // A flush error is reported only when loading succeeded, so that an earlier reason in *why
        // is not overwritten.
        if (std::fflush(stdout) != 0 && ok) {
            *why = "cannot write to standard output: " + lastErrorText();
            ok = false;
        }
        return ok;
    }
    // Closing comes before the commit and happens on failure too. It writes out what is still
    // buffered, so a full disk may show up only here.
    bool closed = std::fclose(out) == 0;
    if (ok && !closed) {
        *why = "cannot write " + job.output + ": " + lastErrorText();
        ok = false;
    }
    if (ok) ok = safeCommit(&safe, why);
    else safeAbandon(&safe);
    if (ok)
        *report = job.input + " -> " + job.output + ": " + std::to_string(width) + " x " +
                  std::to_string(height);
    return ok;
}

// ---- encode ----

int64_t pbmRows(const std::string &file) {
    // Opening standard input just to count rows would use up the header that encodeOne needs, so
    // the count stays 0.
    if (file == "-") return 0;
    PbmReader reader;
    std::string why;
    if (!pbmOpen(file, &reader, &why)) return 0;
    pbmClose(&reader);
    return reader.height;
}

// Copies a finished file to standard output.
bool copyToStdout(const std::string &file, std::string *why) {
    std::FILE *in = std::fopen(file.c_str(), "rb");
    if (!in) {
        *why = "cannot read back " + file + ": " + lastErrorText();
        return false;
    }
    setBinary(stdout);
    char buffer[4096];
    size_t n;
    bool ok = true;
    // A short write ends the loop through ok; otherwise it runs until fread returns nothing.
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = std::fwrite(buffer, 1, n, stdout) == n;
    std::fclose(in);
    if (!ok || std::fflush(stdout) != 0) {
        *why = "cannot write to standard output: " + lastErrorText();
        return false;
    }
    return true;
}

// Works by pull: savePicture asks source.row for rows, which come from the open PBM reader, and
// writes the file named by safe.temp. The reader must therefore stay open until savePicture
// returns. Its width and height are read again for the report after pbmClose, which has to leave
// them as they are.
bool encodeOne(const FilterModule &module, const ConvertOptions &o, const Job &job,
               Progress *progress, std::string *report, std::string *why) {
    PbmReader reader;
    if (!pbmOpen(job.input, &reader, why)) return false;

    SaveSource source;
    source.width = reader.width;
    source.height = reader.height;
    source.invert = o.invert;
    source.bottomUp = o.bottomUp;
    source.row = [&](int32_t row, uint8_t *dest, std::string *whyRow) {
        if (!pbmReadRow(&reader, row, dest, whyRow)) return false;
        progress->rowsDone++;
        return true;
    };

    // Standard output gets a file made in the temporary folder, named after
    // the input so that the identifier says what the picture is.
    const bool toStdout = job.output == "-";
    // For output "-" and input icons/star.pbm the target is star.xbm in the temporary folder.
    std::string target = toStdout
        ? joinPath(tempFolder(), (job.input == "-" ? std::string("stdin") : stemOf(job.input)) + ".xbm")
        : job.output;
    SafeOutput safe;
    if (!safeBegin(target, &safe, why)) {
        pbmClose(&reader);
        return false;
    }
    bool ok = savePicture(module, moduleFileName(safe.temp), source, why);
    // Closed before the commit, so the input is no longer held open should it be the very file
    // being replaced.
    pbmClose(&reader);
    if (ok && toStdout) {
        ok = copyToStdout(safe.temp, why);
        // The temporary file is dropped whether or not the copy worked; nothing is ever committed
        // under the target name in this case.
        safeAbandon(&safe);
        return ok;
    }
    if (ok) ok = safeCommit(&safe, why);
    else safeAbandon(&safe);
    if (ok)
        *report = job.input + " -> " + job.output + ": " + std::to_string(reader.width) + " x " +
                  std::to_string(reader.height);
    return ok;
}

int runConvert(int argc, char **argv, bool encode) {
    ConvertOptions o;
    int status = parseOptions(argc, argv, encode, &o);
    if (status >= 0) return status;
    // In the IN OUT form a "-" in second place means standard output and is allowed; with -o every
    // name is an input, so "-" is refused anywhere.
    if (!encode)
        for (size_t i = 0; i < o.files.size(); ++i)
            if (o.files[i] == "-" && (i == 0 || !o.outFolder.empty()))
                return usageError("decode reads XBM from a file, not from standard input");
    std::vector<Job> jobs;
    status = planJobs(o, encode ? ".xbm" : ".pbm", &jobs);
    if (status != 0) return status;

    FilterModule module;
    // Only the IN OUT form can give "-" as output, and it always makes exactly one job.
    if (!openModule(o.modulePath, &module)) return EXIT_NO_MODULE;
    // Reports would mix with the picture when it goes to standard output.
    const bool quiet = jobs.size() == 1 && jobs[0].output == "-";
    JobMeasure measure = [&](const Job &job) {
        return encode ? pbmRows(job.input) : xbmRows(module, job.input);
    };
    JobWork work = [&](const Job &job, Progress *progress, std::string *report, std::string *why) {
        bool ok = encode ? encodeOne(module, o, job, progress, report, why)
                         : decodeOne(module, job, progress, report, why);
        if (quiet) report->clear();
        return ok;
    };
    bool allOk = runBatch(jobs, o.threads, measure, work);
    // Both callbacks use the module by reference, so it is unloaded only after runBatch has
    // returned.
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

}  // namespace

int cmdDecode(int argc, char **argv) { return runConvert(argc, argv, false); }
int cmdEncode(int argc, char **argv) { return runConvert(argc, argv, true); }

// xbmtool decode and encode: XBM to PBM or PNG through fltLoad, PBM or PNG
// to XBM through fltSave, one file or many on several threads, every output
// written safely.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "driver.h"
#include "files/input.h"
#include "files/output.h"
#include "files/tempfiles.h"
#include "pictures/kinds.h"
#include "pictures/pbm.h"
#include "pictures/png.h"
#include "platform/platform.h"
#include "xbmfilter.h"

namespace {

struct ConvertOptions {
    std::string modulePath;
    std::string outFolder;  // -o DIR; empty for the IN OUT form
    int threads = 0;
    bool invert = false;
    bool bottomUp = false;
    std::string format;     // decode --format: "png", "pbm", or empty to go by OUT's suffix
    std::string name;       // encode --name: the identifier's source; empty for the output's stem
    std::vector<std::string> files;
};

// What -j takes; the manual and the help say the same.
const char JOBS_RANGE[] = "1 to 1024";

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
    int status = parseCommandArgs(argc, argv, command, [&](int i, int n, char **v) {
        const char *a = v[i];
        // "-oDIR", "-j4" and "-j=4" as the short options of other tools take them.
        if (std::strncmp(a, "-o", 2) == 0) {
            const bool joined = a[2] != '\0';
            if (!joined && i + 1 >= n) {
                usageError("-o needs a folder");
                return -1;
            }
            o->outFolder = joined ? a + 2 : v[i + 1];
            if (o->outFolder.empty() || o->outFolder == "-") {
                usageError("-o needs a folder; '" + o->outFolder + "' names none (OUT '-' is standard output)");
                return -1;
            }
            return joined ? 1 : 2;
        }
        if (std::strcmp(a, "-j") == 0 || std::strcmp(a, "--jobs") == 0) {
            if (i + 1 >= n || !parseCount(v[i + 1], &o->threads)) {
                usageError(std::string(a) + " needs a number of threads from " + JOBS_RANGE);
                return -1;
            }
            return 2;
        }
        if (std::strncmp(a, "-j", 2) == 0) {
            if (!parseCount(a + (a[2] == '=' ? 3 : 2), &o->threads)) {
                usageError(std::string("-j needs a number of threads from ") + JOBS_RANGE);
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
        if (encode && std::strcmp(a, "--name") == 0) {
            if (i + 1 >= n || v[i + 1][0] == '\0') {
                usageError("--name needs a NAME for the picture's identifier");
                return -1;
            }
            o->name = v[i + 1];
            return 2;
        }
        if (std::strcmp(a, "--format") == 0 || std::strncmp(a, "--format=", 9) == 0) {
            if (encode) {
                usageError("encode tells PNG from PBM by the input's content; --format is for decode");
                return -1;
            }
            const bool joined = a[8] == '=';
            std::string value = joined ? a + 9 : i + 1 < n ? v[i + 1] : "";
            for (char &c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (value != "png" && value != "pbm") {
                usageError("--format needs png or pbm (any case)");
                return -1;
            }
            o->format = value;
            return joined ? 1 : 2;
        }
        return 0;
    }, &args);
    if (status >= 0) return status;
    o->modulePath = args.modulePath;
    o->files = args.files;
    if (o->outFolder.empty()) {
        if (o->files.size() != 2)
            return usageError(std::string(command) + " needs IN and OUT, or -o DIR and one or more IN");
        // OUT's suffix decides the format where it can; one the command does not write is refused.
        const PictureKind *kind = pictureKindOfName(o->files[1]);
        const bool writable = !kind || (encode ? std::strcmp(kind->name, "XBM") == 0
                                               : !o->format.empty() || std::strcmp(kind->name, "PNG") == 0 ||
                                                     std::strcmp(kind->name, "PBM") == 0 ||
                                                     std::strcmp(kind->name, "PNM") == 0);
        if (!writable)
            return usageError(o->files[1] + " names " + pictureKindText(*kind) + "; " + command + " writes " +
                              (encode ? "XBM (OUT.xbm)" : "PBM or PNG (OUT.pbm, OUT.png, or --format)"));
    } else if (o->files.empty()) {
        return usageError(std::string(command) + " -o DIR needs at least one IN");
    } else if (!o->name.empty() && o->files.size() > 1) {
        return usageError("--name names one picture; -o DIR was given " + std::to_string(o->files.size()) +
                          " inputs");
    }
    return -1;
}

// The base name without its last suffix: "icons/star.xbm" gives "star".
std::string stemOf(const std::string &path) {
    std::string base = baseNameOf(path);
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// What the identifier is made from when --name is not given: the output's
// stem, or for standard output the input's, so that it says what the
// picture is ("stdin" for standard input).
std::string identifierSource(const Job &job) {
    if (job.output != "-") return stemOf(job.output);
    return job.input == "-" ? std::string("stdin") : stemOf(job.input);
}

// The base name of the file the module creates, from which it derives the
// identifier: its own rule turns every byte outside letters, digits and
// underscores into an underscore. Here the bytes that no file name may hold
// or that Win32 reads in its own way (separators, a drive's colon, what
// Win32 forbids, dots, which end a device's name, and trailing blanks)
// become that underscore first, and a name beyond the module's 221 bytes
// is cut to them, so that the identifier is the module's for the whole name.
std::string tempNameFor(const std::string &name) {
    const size_t MODULE_NAME_LIMIT = 221;
    std::string t = name.substr(0, MODULE_NAME_LIMIT);
    // A cut may split a UTF-8 sequence: the module makes its bytes underscores anyway.
    if (t.size() < name.size())
        for (size_t k = t.size(); k > 0 && static_cast<unsigned char>(t[k - 1]) >= 0x80; --k) t[k - 1] = '_';
    for (char &c : t)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::strchr("/\\:<>\"|?*.", c)) c = '_';
    for (size_t k = t.size(); k > 0 && t[k - 1] == ' '; --k) t[k - 1] = '_';
    // NUL, CON and the like name a device in every folder on Win32.
    if (isDeviceName(t)) t += '_';
    return t;
}

// decode's output format: --format's, else PNG for a name ending in .png
// (any case), else PBM; standard output and -o DIR go by --format alone.
bool writesPng(const ConvertOptions &o, const std::string &output) {
    if (!o.format.empty()) return o.format == "png";
    const PictureKind *kind = output == "-" ? nullptr : pictureKindOfName(output);
    return kind && std::strcmp(kind->name, "PNG") == 0;
}

// The reason for an input the command could not read when its first bytes
// show a picture of another kind ("is a PNG picture; decode reads XBM");
// `why` unchanged otherwise.
void nameOtherKind(const std::string &path, const char *command, const char *reads,
                   const char *unlike, std::string *why) {
    const PictureKind *kind = pictureKindOf(path);
    if (!kind || std::strcmp(kind->name, unlike) == 0) return;
    *why = "is " + pictureKindText(*kind) + "; " + command + " reads " + reads;
}

// Prints "xbmtool: MESSAGE" for a command line that asks for harm; returns
// the usage status, as nothing was done.
int refuse(const std::string &message) {
    writeErr("xbmtool: " + message + "\n");
    return EXIT_USAGE;
}

// The jobs of the command line; 0 when they are usable, else the exit status.
// Refused before any work: two inputs for one output name, an output that is
// the same file as an input (through links too), standard input twice.
int planJobs(const ConvertOptions &o, const char *suffix, std::vector<Job> *jobs) {
    if (!o.outFolder.empty() && std::count(o.files.begin(), o.files.end(), "-") > 1)
        return usageError("standard input can be read only once");
    if (!o.outFolder.empty()) {
        FileFacts folder = factsOf(o.outFolder);
        if (folder.exists && !folder.folder)
            return usageError("-o " + o.outFolder + ": is a file, not a folder");
    } else if (o.files[1] != "-" && isFolder(o.files[1])) {
        return usageError("OUT " + o.files[1] + " is a folder; -o DIR writes into a folder");
    }
    if (o.outFolder.empty()) {
        jobs->push_back(Job{o.files[0], o.files[1], FileFacts(), std::string(), FileFacts()});
    } else {
        std::map<std::string, size_t> named;  // output name key -> its job
        for (const std::string &in : o.files) {
            std::string out = joinPath(o.outFolder, (in == "-" ? std::string("stdin") : stemOf(in)) + suffix);
            auto earlier = named.emplace(fileNameKey(out), jobs->size());
            if (!earlier.second)
                return refuse("both " + (*jobs)[earlier.first->second].input + " and " + in +
                              " would be written to " + out + "; nothing was written");
            jobs->push_back(Job{in, out, FileFacts(), std::string(), FileFacts()});
        }
    }
    // A name that names a device by its stem alone is refused before any
    // name is looked at: even a look opens the device.
    for (const Job &job : *jobs) {
        for (const std::string *name : {&job.input, &job.output}) {
            std::string refusal = *name == "-" ? std::string() : deviceNameRefusal(*name);
            if (!refusal.empty()) return refuse(*name + ": " + refusal + "; nothing was written");
        }
    }
    // Each input file by its identity; the first input of a file names it.
    // sameFile(f, f) holds for a file that has one (an existing regular file).
    // The facts stay with the job: each name is looked at once.
    std::map<std::pair<uint64_t, uint64_t>, size_t> inputs;
    for (size_t i = 0; i < jobs->size(); ++i) {
        Job &job = (*jobs)[i];
        FileFacts facts = job.input == "-" ? factsOfStream(0) : factsOf(job.input);
        job.inputFacts = facts;
        if (sameFile(facts, facts)) inputs.emplace(std::make_pair(facts.volume, facts.id), i);
    }
    for (Job &job : *jobs) {
        FileFacts target = job.output == "-" ? factsOfStream(1) : factsOfTarget(job.output, &job.outputPath);
        job.outputFacts = target;
        auto input = sameFile(target, target) ? inputs.find(std::make_pair(target.volume, target.id))
                                              : inputs.end();
        if (input != inputs.end())
            return refuse("the output " + (job.output == "-" ? std::string("(standard output)") : job.output) +
                          " is the same file as the input " + (*jobs)[input->second].input +
                          "; nothing was written");
    }
    std::string failed;
    if (!o.outFolder.empty() && !makeFolders(o.outFolder, &failed)) {
        writeErr("xbmtool: cannot make the folder " + failed + ": " + lastErrorText() + "\n");
        return EXIT_SOME_FAILED;
    }
    return 0;
}

// True when the job's input is read as it is, as the input door decides by its facts.
bool readAsIs(const Job &job) { return inputReadAsIs(job.input, job.inputFacts); }

// The output door for a job, with the facts its plan took.
bool beginOutput(const Job &job, const std::string &tempName, OutputGroup *group, Output *out,
                 std::string *why) {
    out->group = group;
    return outputBeginKnown(job.output, job.input, tempName, job.outputPath, job.outputFacts, out, why);
}

// ---- decode ----

// Rows of an XBM file from its info query, for the progress line.
int64_t xbmRows(const FilterModule &module, const std::string &file) {
    FileInfo info;
    bool opened;
    int32_t rc = queryInfo(module, file, &info, &opened);
    return rc == RC_SUCCESS && info.height > 0 ? info.height : 0;
}

bool decodeOne(const FilterModule &module, const ConvertOptions &o, const Job &job,
               Progress *progress, OutputGroup *group, std::string *report, std::string *why) {
    const bool png = writesPng(o, job.output);
    Input in;
    if (!inputBeginKnown(job.input, job.inputFacts, &in, why)) return false;
    if (!readAsIs(job)) progress->rowsTotal += xbmRows(module, in.path);  // not measured before
    // Outlives the stream, which the output door closes before this returns
    // (or, on an exception, as it is destroyed): declared before it.
    std::vector<char> streamBuffer;
    Output out;
    if (!beginOutput(job, "", group, &out, why)) {
        inputEnd(&in);
        return false;
    }
    std::FILE *stream = nullptr;
    int32_t width = 0, height = 0;
    size_t rowBytes = 0;
    PngWriter writer;
    LoadSink sink;
    sink.begin = [&](int32_t w, int32_t h, std::string *whyBegin) {
        // Nothing is made before the picture is known to load.
        stream = outputStream(&out, whyBegin);
        if (!stream) return false;
        // Rows arrive a few hundred bytes at a time: gathered into large
        // writes. Standard output has its own buffer from the start.
        if (stream != stdout) bufferStream(stream, &streamBuffer);
        width = w;
        height = h;
        rowBytes = rowBytesOf(w);
        if (png) {
            if (pngWriteBegin(stream, w, h, &writer, whyBegin)) return true;
            *whyBegin = "cannot write " + job.output + ": " + *whyBegin;
            return false;
        }
        std::string header = pbmHeader(w, h);
        if (std::fwrite(header.data(), 1, header.size(), stream) == header.size()) return true;
        *whyBegin = "cannot write " + job.output + ": " + lastErrorText();
        return false;
    };
    sink.row = [&](const uint8_t *row, uint8_t last, int32_t, std::string *whyRow) {
        std::string reason;
        bool written = png ? pngWriteRow(&writer, row, &reason)
                           : std::fwrite(row, 1, rowBytes - 1, stream) == rowBytes - 1 &&
                                 std::fputc(last, stream) != EOF;
        if (!written) {
            *whyRow = "cannot write " + (job.output == "-" ? std::string("to standard output") : job.output) +
                      ": " + (png ? reason : lastErrorText());
            return false;
        }
        progress->rowsDone++;
        return true;
    };
    bool ok = loadPicture(module, in.path, sink, why);
    // Not begun: the module did not take the file for XBM.
    if (!ok && width == 0) nameOtherKind(in.path, "decode", "XBM", "XBM", why);
    pngWriteEnd(&writer);
    inputEnd(&in);
    if (ok) ok = outputCommit(&out, why);
    else outputAbandon(&out);
    if (ok)
        *report = job.input + " -> " + job.output + ": " + std::to_string(width) + " x " +
                  std::to_string(height);
    return ok;
}

// ---- encode ----

int64_t sourceRows(const std::string &file) {
    std::string why;
    if (pngSniff(file)) return pngRows(file);
    PbmReader reader;
    if (!pbmOpen(file, &reader, &why)) return 0;
    pbmClose(&reader);
    return reader.height;
}

bool encodeOne(const FilterModule &module, const ConvertOptions &o, const Job &job,
               Progress *progress, OutputGroup *group, std::string *report, std::string *why) {
    Input in;
    if (!inputBeginKnown(job.input, job.inputFacts, &in, why)) return false;
    // The reader is chosen by the content, so standard input needs no hint.
    const bool png = pngSniff(in.path);
    PbmReader reader;
    PngReader pngReader;
    if (!(png ? pngOpen(in.path, &pngReader, why) : pbmOpen(in.path, &reader, why))) {
        if (!png) nameOtherKind(in.path, "encode", "PBM or PNG", "PBM", why);
        inputEnd(&in);
        return false;
    }
    if (png) {
        reader.width = pngReader.width;
        reader.height = pngReader.height;
    }
    if (!readAsIs(job)) progress->rowsTotal += reader.height;  // not measured before

    SaveSource source;
    source.width = reader.width;
    source.height = reader.height;
    source.invert = o.invert;
    source.bottomUp = o.bottomUp;
    source.row = [&](int32_t row, uint8_t *dest, std::string *whyRow) {
        if (!(png ? pngReadRow(&pngReader, row, dest, whyRow) : pbmReadRow(&reader, row, dest, whyRow)))
            return false;
        progress->rowsDone++;
        return true;
    };

    Output out;
    const std::string tempName = tempNameFor(o.name.empty() ? identifierSource(job) : o.name);
    std::string made;
    bool ok = beginOutput(job, tempName, group, &out, why) && outputFile(&out, &made, why);
    int32_t rc = RC_SUCCESS;
    if (ok) ok = savePicture(module, moduleFileName(made), source, why, &rc);
    if (!ok && (rc == RC_WRITE_FAILED || rc == RC_OPEN_FAILED)) {
        // The reason (the kernel's, in *why) is the temporary folder's where
        // the output is made there first.
        std::string target = out.way == OUTPUT_STREAM
                                 ? "the output for " + (job.output == "-" ? std::string("standard output") : job.output) +
                                       " in " + tempFolderName()
                                 : job.output;
        *why = (rc == RC_OPEN_FAILED ? "cannot create " : "cannot write ") + target + ": " + *why;
    }
    pbmClose(&reader);
    pngClose(&pngReader);
    inputEnd(&in);
    if (ok) ok = outputCommit(&out, why);
    else outputAbandon(&out);
    if (ok)
        *report = job.input + " -> " + job.output + ": " + std::to_string(reader.width) + " x " +
                  std::to_string(reader.height);
    return ok;
}

int runConvert(int argc, char **argv, bool encode) {
    ConvertOptions o;
    int status = parseOptions(argc, argv, encode, &o);
    if (status >= 0) return status;
    std::vector<Job> jobs;
    status = planJobs(o, encode ? ".xbm" : o.format == "png" ? ".png" : ".pbm", &jobs);
    if (status != 0) return status;
    // What ended runs left in the temporary folder, a copy in place among
    // it, is finished or removed before this run reads or writes anything.
    tempFoldersSweep(tempFolder());

    FilterModule module;
    if (!openModule(o.modulePath, &module)) return EXIT_NO_MODULE;
    // Reports would mix with the picture when it goes to standard output.
    // Also when the output names standard output in another way (/dev/stdout).
    const bool quiet = jobs.size() == 1 && (jobs[0].output == "-" || isStandardOutput(jobs[0].output));
    // Only what can be read twice is measured before the work.
    JobMeasure measure = [&](const Job &job) -> int64_t {
        if (!readAsIs(job) || job.inputFacts.folder) return 0;
        return encode ? sourceRows(job.input) : xbmRows(module, job.input);
    };
    JobWork work = [&](const Job &job, Progress *progress, OutputGroup *group, std::string *report,
                       std::string *why) {
        bool ok = encode ? encodeOne(module, o, job, progress, group, report, why)
                         : decodeOne(module, o, job, progress, group, report, why);
        if (quiet) report->clear();
        return ok;
    };
    bool allOk;
    if (!o.outFolder.empty() && jobs.size() > 1) {
        // Many files into one folder: made durable in groups.
        OutputBatch batch(o.outFolder);
        allOk = runBatch(jobs, o.threads, measure, work, &batch);
    } else {
        allOk = runBatch(jobs, o.threads, measure, work);
    }
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

}  // namespace

int cmdDecode(int argc, char **argv) { return runConvert(argc, argv, false); }
int cmdEncode(int argc, char **argv) { return runConvert(argc, argv, true); }

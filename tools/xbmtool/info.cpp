// xbmtool info: the info query on each file, as a host runs it before a load.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "driver.h"
#include "host/host.h"
#include "input.h"
#include "results.h"
#include "xbmfilter.h"

namespace {

// One file's outcome: opened or not (and why), and the module's answer.
struct InfoOutcome {
    // True once the module could read the file; while it is false, result and info mean nothing
    // and why is what gets printed.
    bool opened = false;
    // Stays as the message when inputBegin succeeds but queryInfo leaves opened false, so a
    // failure to open is not reported with an empty reason.
    std::string why = "cannot open the file";
    int32_t result = 0;
    FileInfo info{};
};

// A failed inputBegin skips the query and leaves opened false with the reason in why. inputEnd
// runs on both paths, so whatever inputBegin set up is released even after a failure.
InfoOutcome queryFile(const FilterModule &module, const std::string &name) {
    InfoOutcome out;
    Input in;
    if (inputBegin(name, &in, &out.why)) out.result = queryInfo(module, in.path, &out.info, &out.opened);
    inputEnd(&in);
    return out;
}

// JSON string literal for arbitrary bytes; bytes above 0x7F pass unchanged.
std::string jsonString(const char *text) {
    std::string s = "\"";
    for (const char *p = text; *p; ++p) {
        // Without the cast a byte such as 0xE9 would be negative where char is signed, and would
        // fall into the control character branch below.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

void printLine(const char *name, const InfoOutcome &out) {
    if (!out.opened) {
        std::printf("%s: %s\n", name, out.why.c_str());
    } else if (out.result == RC_SUCCESS) {
        std::printf("%s: %ld x %ld, %ld bit%s per pixel, %lu bytes\n", name,
                    static_cast<long>(out.info.width), static_cast<long>(out.info.height),
                    static_cast<long>(out.info.bitsPerPixel), out.info.bitsPerPixel == 1 ? "" : "s",
                    static_cast<unsigned long>(out.info.memorySize));
    } else {
        const ResultText &r = resultText(out.result);
        std::printf("%s: %s (%s, %ld)\n", name, r.sentence, r.name, static_cast<long>(out.result));
    }
}

void printJsonObject(const char *name, const InfoOutcome &out) {
    std::string file = jsonString(name);
    if (!out.opened) {
        // The module gave no answer for this file, so result and name are null rather than a code
        // a reader could mistake for one.
        std::printf("  {\"file\": %s, \"ok\": false, \"result\": null, \"name\": null, "
                    "\"message\": %s}",
                    file.c_str(), jsonString(out.why.c_str()).c_str());
    } else if (out.result == RC_SUCCESS) {
        // Result and name are fixed text here, not taken from out.result, so they must be kept in
        // step with RC_SUCCESS.
        std::printf("  {\"file\": %s, \"ok\": true, \"result\": 1, \"name\": \"RC_SUCCESS\", "
                    "\"formatId\": %ld, \"width\": %ld, \"height\": %ld, \"bitsPerPixel\": %ld, "
                    "\"memorySize\": %lu}",
                    file.c_str(), static_cast<long>(out.info.formatId),
                    static_cast<long>(out.info.width), static_cast<long>(out.info.height),
                    static_cast<long>(out.info.bitsPerPixel),
                    static_cast<unsigned long>(out.info.memorySize));
    } else {
        const ResultText &r = resultText(out.result);
        // The name goes in without escaping, so result names must stay plain identifiers; the
        // sentence is free text and passes through jsonString.
        std::printf("  {\"file\": %s, \"ok\": false, \"result\": %ld, \"name\": \"%s\", "
                    "\"message\": %s}",
                    file.c_str(), static_cast<long>(out.result), r.name,
                    jsonString(r.sentence).c_str());
    }
}

}  // namespace

int cmdInfo(int argc, char **argv) {
    bool json = false;
    CommandArgs args;
    // The callback answers 0 for an option it does not know and 1 for --json, which takes up one
    // argument.
    int status = parseCommandArgs(argc, argv, "info", [&](int i, int, char **v) {
        if (std::strcmp(v[i], "--json") != 0) return 0;
        json = true;
        return 1;
    }, &args);
    if (status >= 0) return status;
    const std::vector<std::string> &files = args.files;
    if (files.empty()) return usageError("info needs at least one FILE");

    FilterModule module;
    if (!openModule(args.modulePath, &module)) return EXIT_NO_MODULE;

    bool allOk = true;
    if (json) std::printf("[\n");
    for (size_t i = 0; i < files.size(); ++i) {
        InfoOutcome out = queryFile(module, files[i]);
        allOk = allOk && out.opened && out.result == RC_SUCCESS;
        if (json) {
            printJsonObject(files[i].c_str(), out);
            // JSON allows no comma after the last element: of two files the first is followed by a
            // comma, the second by the line end alone.
            std::printf(i + 1 < files.size() ? ",\n" : "\n");
        } else {
            printLine(files[i].c_str(), out);
        }
        // Each answer is pushed out before the next file is queried, so a slow or failing file
        // does not hold back earlier results.
        std::fflush(stdout);
    }
    if (json) std::printf("]\n");
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

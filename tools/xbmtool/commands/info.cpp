// xbmtool info: the info query on each file, as a host runs it before a load,
// and what people ask of a picture besides: its identifier, the width of its
// items, the file's size and the hot spot, read from the header by the tool.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "driver.h"
#include "files/input.h"
#include "pictures/kinds.h"
#include "pictures/xbm_header.h"
#include "platform/platform.h"
#include "results.h"
#include "xbmfilter.h"

namespace {

// One file's outcome: opened or not (and why), and the module's answer.
struct InfoOutcome {
    bool opened = false;
    std::string why = "cannot open the file";
    int32_t result = 0;
    FileInfo info{};
    bool sizeKnown = false;  // not for the first part of a stream
    uint64_t fileSize = 0;
    HeaderFacts header;
    std::string failure;  // when the query failed: the result's sentence, or what the file is instead
    bool otherKind = false;  // the file is a picture of another kind
};

InfoOutcome queryFile(const FilterModule &module, const std::string &name) {
    InfoOutcome out;
    Input in;
    if (inputBeginHeader(name, &in, &out.why)) {
        out.result = queryInfo(module, in.path, &out.info, &out.opened);
        // A '{' before the declaration (in a comment) ends the first part
        // too early: the text goes on to the next one.
        std::string more;
        while (out.opened && out.result == RC_BAD_DATA && inputMore(&in, &more))
            out.result = queryInfo(module, in.path, &out.info, &out.opened);
        if (!more.empty()) {
            out.opened = false;
            out.why = more;
        } else if (!out.opened) {
            out.why = openFailure(in.path);
        }
        if (out.opened && out.result == RC_SUCCESS) {
            out.sizeKnown = in.whole;
            out.fileSize = factsOf(in.path).size;
            out.header = readHeader(in.path);
        } else if (out.opened) {
            const PictureKind *kind = pictureKindOf(in.path);
            out.otherKind = kind && std::strcmp(kind->name, "XBM") != 0;
            out.failure = out.otherKind ? "is " + pictureKindText(*kind) + "; info reads XBM"
                                        : queryFailureSentence(in.path, out.result);
        }
    }
    inputEnd(&in);
    return out;
}

// JSON string of arbitrary bytes: UTF-8 passes, control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD, so that the document
// stays valid whatever a file name holds.
std::string jsonString(const std::string &text) {
    std::string s = "\"";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                s += '\\';
                s += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                s += esc;
            } else {
                s += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The length of a well-formed sequence, or 0.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            unsigned c1 = p[i + 1];
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
        }
        if (ok && len == 4) {
            unsigned c1 = p[i + 1];
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);  // overlong, beyond U+10FFFF
        }
        if (ok) {
            s.append(text, i, len);
            i += len;
        } else {
            s += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return s + "\"";
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string textLine(const std::string &name, const InfoOutcome &out) {
    if (!out.opened) return name + ": " + out.why + "\n";
    if (out.result != RC_SUCCESS) {
        const ResultText &r = resultText(out.result);
        return name + ": " + out.failure +
               (out.otherKind ? std::string() : " (" + std::string(r.name) + ", " + std::to_string(r.code) + ")") + "\n";
    }
    std::string line = name + ": " + std::to_string(out.info.width) + " x " +
                       std::to_string(out.info.height) + ", " +
                       plural(static_cast<uint64_t>(out.info.bitsPerPixel), "bit", "bits") +
                       " per pixel, " + plural(out.info.memorySize, "byte", "bytes");
    const HeaderFacts &h = out.header;
    if (!h.identifier.empty()) line += "; identifier " + h.identifier;
    if (h.itemBits) line += ", " + std::to_string(h.itemBits) + "-bit items";
    if (out.sizeKnown) line += ", file of " + plural(out.fileSize, "byte", "bytes");
    if (h.hotSpot) line += ", hot spot " + std::to_string(h.hotX) + "," + std::to_string(h.hotY);
    return line + "\n";
}

std::string jsonObject(const std::string &name, const InfoOutcome &out) {
    std::string o = "  {\"file\": " + jsonString(name);
    if (!out.opened) {
        return o + ", \"ok\": false, \"result\": null, \"name\": null, \"message\": " +
               jsonString(out.why) + "}";
    }
    if (out.result != RC_SUCCESS) {
        const ResultText &r = resultText(out.result);
        return o + ", \"ok\": false, \"result\": " + std::to_string(out.result) + ", \"name\": \"" +
               r.name + "\", \"message\": " + jsonString(out.failure) + "}";
    }
    const HeaderFacts &h = out.header;
    o += ", \"ok\": true, \"result\": 1, \"name\": \"RC_SUCCESS\", \"formatId\": " +
         std::to_string(out.info.formatId) + ", \"width\": " + std::to_string(out.info.width) +
         ", \"height\": " + std::to_string(out.info.height) +
         ", \"bitsPerPixel\": " + std::to_string(out.info.bitsPerPixel) +
         ", \"memorySize\": " + std::to_string(out.info.memorySize) +
         ", \"identifier\": " + (h.identifier.empty() ? std::string("null") : jsonString(h.identifier)) +
         ", \"itemBits\": " + (h.itemBits ? std::to_string(h.itemBits) : std::string("null")) +
         ", \"fileSize\": " + (out.sizeKnown ? std::to_string(out.fileSize) : std::string("null")) +
         ", \"hotSpot\": ";
    o += h.hotSpot ? "{\"x\": " + std::to_string(h.hotX) + ", \"y\": " + std::to_string(h.hotY) + "}"
                   : std::string("null");
    return o + "}";
}

}  // namespace

int cmdInfo(int argc, char **argv) {
    bool json = false;
    CommandArgs args;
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
    if (json) writeOut("[\n");
    for (size_t i = 0; i < files.size(); ++i) {
        InfoOutcome out = queryFile(module, files[i]);
        bool ok = out.opened && out.result == RC_SUCCESS;
        allOk = allOk && ok;
        if (json) {
            writeOut(jsonObject(files[i], out) + (i + 1 < files.size() ? ",\n" : "\n"));
        } else if (ok) {
            writeOut(textLine(files[i], out));
        } else {
            writeErr("xbmtool: " + textLine(files[i], out));  // results on standard output, failures beside them
        }
        std::fflush(stdout);
    }
    if (json) writeOut("]\n");
    std::fflush(stdout);
    unloadModule(&module);
    return allOk ? EXIT_ALL_OK : EXIT_SOME_FAILED;
}

#include "input.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "tempfiles.h"

namespace {

std::string whatIsRead(const Input &in) { return in.name == "-" ? "standard input" : "the file"; }

std::string keepFailure(const Input &in, const std::string &reason) {
    return "cannot keep a copy of " + whatIsRead(in) + " in " + tempFolderName() + ": " + reason;
}

// Closes the streams of a copy; false with the reason when the copy's
// last bytes did not reach it.
bool closeStreams(Input *in, std::string *why) {
    bool ok = true;
    if (in->to && std::fclose(in->to) != 0) {
        ok = false;
        if (why) *why = keepFailure(*in, lastErrorText());
    }
    in->to = nullptr;
    if (in->from && in->from != stdin) std::fclose(in->from);
    in->from = nullptr;
    return ok;
}

// Copies from in->from into in->to: all of it, or with header on to the end
// of the read that brings the next '{' (INPUT_HEADER_LIMIT bytes in all at
// most). Each read takes what the stream has at once, so that a terminal's
// line or a pipe's write counts as it comes.
bool copyOn(Input *in, bool header, std::string *why) {
    static const size_t BLOCK = 64 * 1024;
    std::vector<char> block(BLOCK);
    for (;;) {
        size_t want = BLOCK;
        if (header && INPUT_HEADER_LIMIT - in->copied < want)
            want = static_cast<size_t>(INPUT_HEADER_LIMIT - in->copied);
        if (want == 0) break;
        long n = interruptRequested() ? -1 : readSome(in->from, block.data(), want, interruptFlag());
        if (n < 0) {
            *why = "cannot read " + whatIsRead(*in) + ": " +
                   (interruptRequested() ? std::string("interrupted") : lastErrorText());
            return false;
        }
        if (n == 0) {
            in->whole = true;
            break;
        }
        if (std::fwrite(block.data(), 1, static_cast<size_t>(n), in->to) != static_cast<size_t>(n)) {
            *why = keepFailure(*in, lastErrorText());
            return false;
        }
        in->copied += static_cast<uint64_t>(n);
        if (header && std::memchr(block.data(), '{', static_cast<size_t>(n))) break;
    }
    if (std::fflush(in->to) != 0) {
        *why = keepFailure(*in, lastErrorText());
        return false;
    }
    return true;
}

bool begin(const std::string &name, const FileFacts *known, Input *in, bool header, std::string *why) {
    inputEnd(in);
    in->name = name;
    in->path.clear();
    in->whole = true;
    in->copied = 0;
    // Refused before anything opens the name: even a look opens the device.
    std::string refusal = name == "-" ? std::string() : deviceNameRefusal(name);
    if (!refusal.empty()) {
        *why = refusal;
        return false;
    }
    if (name == "-") {
        // Redirected from a file: read as it is, from where it stands.
        in->path = standardInputFile();
        if (!in->path.empty()) return true;
    } else {
        // Read as it is: a file, or a name the module's open then reports on.
        const FileFacts f = known ? *known : factsOf(name);
        if (inputReadAsIs(name, f)) {
            if (f.folder) {
                *why = "is a folder, not a file";
                return false;
            }
            in->path = name;
            return true;
        }
    }
    const bool standard = name == "-";
    in->from = standard ? stdin : openFile(name.c_str(), "rb");
    if (!in->from) {
        *why = "cannot open the file: " + lastErrorText();
        return false;
    }
    if (standard) setBinary(stdin);
    std::string reason;
    bool ok = tempFolderMake(tempFolder(), &in->folder, &reason);
    if (ok) {
        in->path = joinPath(in->folder, standard ? "stdin" : baseNameOf(name));
        // Made while no interrupt cleans up: a clean-up that lists the
        // folder just before the file appears would leave both behind.
        ok = withoutInterrupts([&] { return (in->to = openFile(in->path.c_str(), "wb")) != nullptr; });
        if (!ok) reason = lastErrorText();
    }
    if (!ok) *why = keepFailure(*in, reason);
    in->whole = false;
    if (ok) ok = copyOn(in, header, why);
    // A whole copy is done with its streams; a first part keeps them for more.
    if (ok && (in->whole || !header)) ok = closeStreams(in, why);
    if (!ok) inputEnd(in);
    return ok;
}

}  // namespace

bool inputReadAsIs(const std::string &name, const FileFacts &facts) {
    return name != "-" && (!facts.exists || facts.regular || facts.folder);
}

bool inputBegin(const std::string &name, Input *in, std::string *why) {
    return begin(name, nullptr, in, false, why);
}

bool inputBeginKnown(const std::string &name, const FileFacts &facts, Input *in, std::string *why) {
    return begin(name, &facts, in, false, why);
}

bool inputBeginHeader(const std::string &name, Input *in, std::string *why) {
    return begin(name, nullptr, in, true, why);
}

bool inputMore(Input *in, std::string *why) {
    if (!in->to || in->whole || in->copied >= INPUT_HEADER_LIMIT) return false;
    uint64_t before = in->copied;
    if (!copyOn(in, true, why)) return false;
    if (in->whole && !closeStreams(in, why)) return false;
    return in->copied > before;
}

void inputEnd(Input *in) {
    closeStreams(in, nullptr);
    tempFolderRemove(in->folder);
    in->folder.clear();
}

Input::~Input() {
    // Removing the folder lists its files, which takes memory; a destructor
    // must not throw.
    try {
        inputEnd(this);
    } catch (...) {
    }
}

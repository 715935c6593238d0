#include "inplace.h"

#include <memory>
#include <sstream>

namespace {

// The record's name in the folder, and the complete output's once recorded
// (a fixed name, so that the record need not carry it).
const char RECORD[] = "copy-into";
const char COMPLETE[] = "complete";

bool writeRecord(const std::string &path, const std::string &text, std::string *why) {
    std::FILE *f = openFile(path, "wb");
    if (!f) {
        *why = lastErrorText();
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (!ok) *why = lastErrorText();
    ok = ok && syncStream(f, why);
    if (std::fclose(f) != 0 && ok) {
        *why = lastErrorText();
        ok = false;
    }
    return ok;
}

}  // namespace

bool inPlaceOpen(const std::string &complete, const std::string &target, InPlace *copy,
                 std::string *why) {
    copy->complete = complete;
    copy->size = factsOf(complete).size;
    copy->to = openInPlace(target);
    if (!copy->to) {
        *why = lastErrorText();
        inPlaceClose(copy);
        return false;
    }
    if (!reserveSpace(copy->to, copy->size, why)) {
        inPlaceClose(copy);
        return false;
    }
    return true;
}

bool inPlaceRecord(InPlace *copy, const std::string &target, const FileFacts &facts,
                   std::string *why) {
    // Renamed while no stream holds it open, which Win32 would refuse.
    const std::string folder = folderOf(copy->complete);
    const std::string fixed = joinPath(folder, COMPLETE);
    if (copy->complete != fixed && !replaceFile(copy->complete, fixed, why)) return false;
    copy->complete = fixed;
    std::ostringstream text;
    text << facts.volume << ' ' << facts.id << '\n' << absolutePath(target);
    const std::string record = joinPath(folder, RECORD);
    // Whole or absent: made under another name, then renamed.
    return writeRecord(record + ".new", text.str(), why) && replaceFile(record + ".new", record, why) &&
           syncFolder(folder, why);
}

bool inPlaceCopy(InPlace *copy, std::string *why, bool *readFailed) {
    *readFailed = false;
    std::FILE *from = openFile(copy->complete, "rb");
    if (!from) {
        *readFailed = true;
        *why = lastErrorText();
        return false;
    }
    bool ok = seekFile(copy->to, 0, SEEK_SET) == 0;
    if (!ok) *why = lastErrorText();
    ok = ok && copyStream(from, copy->to, nullptr, why, readFailed) && cutFile(copy->to, copy->size, why) &&
         syncStream(copy->to, why);
    std::fclose(from);
    return ok;
}

void inPlaceClose(InPlace *copy) {
    if (copy->to) std::fclose(copy->to);
    copy->to = nullptr;
}

bool inPlaceFinish(const std::string &folder, std::string *said) {
    const std::string record = joinPath(folder, RECORD);
    if (!factsOf(record).exists) return true;  // nothing was begun: the target never changed
    // The complete output goes only with its folder, once the copy is done:
    // a record left without it was of a finished copy.
    if (!factsOf(joinPath(folder, COMPLETE)).exists) return true;
    // Through the file door, which takes UTF-8 names on Win32 too.
    std::string text;
    // Closed on every way out, a failed append for memory included.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(openFile(record, "rb"), std::fclose);
    char block[4096];
    for (size_t n; f && (n = std::fread(block, 1, sizeof block, f.get())) > 0;) text.append(block, n);
    bool read = f && !std::ferror(f.get());
    f.reset();
    if (!read) {
        *said = "cannot read " + record + ", left by an ended run: " + lastErrorText();
        return false;
    }
    std::istringstream in(text);
    uint64_t volume = 0, id = 0;
    std::string target;
    in >> volume >> id;
    in.get();
    std::getline(in, target, '\0');
    FileFacts now = factsOf(target);
    if (!in.eof() || target.empty() || !now.regular || now.volume != volume || now.id != id)
        return true;  // replaced or removed since: its new owner's content stands
    InPlace copy;
    std::string why;
    bool readFailed = false;
    bool ok = inPlaceOpen(joinPath(folder, COMPLETE), target, &copy, &why) &&
              inPlaceCopy(&copy, &why, &readFailed);
    inPlaceClose(&copy);
    *said = ok ? "finished writing " + target + ", which an ended run left half-written"
               : "cannot finish writing " + target + ", which an ended run left half-written: " + why +
                     "; its new content stays in " + folder;
    return ok;
}

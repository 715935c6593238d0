#include "inplace.h"

#include <fstream>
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

bool inPlaceOpen(const std::string &complete, const std::string &target, const std::string &name,
                 InPlace *copy, std::string *why, bool *readFailed) {
    *readFailed = false;
    copy->target = name;
    FileFacts made = factsOf(complete);
    copy->size = made.size;
    copy->from = openFile(complete, "rb");
    if (!copy->from) {
        *readFailed = true;
        *why = lastErrorText();
        return false;
    }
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

bool inPlaceRecord(const std::string &complete, const std::string &target, const FileFacts &facts,
                   std::string *why) {
    const std::string folder = folderOf(complete);
    const std::string fixed = joinPath(folder, COMPLETE);
    if (complete != fixed && !replaceFile(complete, fixed, why)) return false;
    std::ostringstream text;
    text << facts.volume << ' ' << facts.id << '\n' << absolutePath(target);
    const std::string record = joinPath(folder, RECORD);
    // Whole or absent: made under another name, then renamed.
    return writeRecord(record + ".new", text.str(), why) && replaceFile(record + ".new", record, why) &&
           syncFolder(folder, why);
}

bool inPlaceCopy(InPlace *copy, std::string *why, bool *readFailed) {
    if (seekFile(copy->from, 0, SEEK_SET) != 0 || seekFile(copy->to, 0, SEEK_SET) != 0) {
        *why = lastErrorText();
        return false;
    }
    return copyStream(copy->from, copy->to, nullptr, why, readFailed) &&
           cutFile(copy->to, copy->size, why) && syncStream(copy->to, why);
}

void inPlaceClose(InPlace *copy) {
    if (copy->from) std::fclose(copy->from);
    if (copy->to) std::fclose(copy->to);
    copy->from = copy->to = nullptr;
}

bool inPlaceFinish(const std::string &folder, std::string *said) {
    std::ifstream in(joinPath(folder, RECORD), std::ios::binary);
    if (!in) return true;  // nothing was begun: the target never changed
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
    bool ok = inPlaceOpen(joinPath(folder, COMPLETE), target, target, &copy, &why, &readFailed) &&
              inPlaceCopy(&copy, &why, &readFailed);
    inPlaceClose(&copy);
    *said = ok ? "finished writing " + target + ", which an ended run left half-written"
               : "cannot finish writing " + target + ", which an ended run left half-written: " + why +
                     "; its new content stays in " + folder;
    return ok;
}

#include "input.h"

#include <cstdio>

#include "platform/platform.h"
#include "tempfiles.h"

bool inputIsFile(const std::string &name) {
    if (name == "-") return false;
    FileFacts f = factsOf(name);
    return !f.exists || f.regular || f.folder;
}

bool inputBegin(const std::string &name, Input *in, std::string *why) {
    inputEnd(in);
    in->name = name;
    in->path.clear();
    if (inputIsFile(name)) {
        if (isFolder(name)) {
            *why = "is a folder, not a file";
            return false;
        }
        in->path = name;
        return true;
    }
    const bool standard = name == "-";
    std::FILE *from = standard ? stdin : openFile(name.c_str(), "rb");
    if (!from) {
        *why = "cannot open the file: " + lastErrorText();
        return false;
    }
    if (standard) setBinary(stdin);
    std::string reason;
    std::FILE *to = nullptr;
    bool ok = tempFolderMake(tempFolder(), &in->folder, &reason);
    if (ok) {
        in->path = joinPath(in->folder, standard ? "stdin" : baseNameOf(name));
        to = openFile(in->path.c_str(), "wb");
        ok = to != nullptr;
        if (!ok) reason = lastErrorText();
    }
    bool readFailed = false;
    if (ok) ok = copyStream(from, to, interruptFlag(), &reason, &readFailed);
    if (to && std::fclose(to) != 0 && ok) {
        ok = false;
        reason = lastErrorText();
    }
    if (!standard) std::fclose(from);
    if (!ok) {
        *why = readFailed ? "cannot read " + std::string(standard ? "standard input" : "the file") +
                                ": " + reason
                          : "cannot keep a copy of the input in " + tempFolderName() + ": " + reason;
        inputEnd(in);
    }
    return ok;
}

void inputEnd(Input *in) {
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

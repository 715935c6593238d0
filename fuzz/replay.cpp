// Replays a fuzz target over files and folders of inputs, so that the seeds
// and every input the fuzzer once found run as ordinary tests everywhere.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static bool replayFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char **argv) {
    long inputs = 0;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        std::error_code ec;
        fs::path arg(argv[i]);
        if (fs::is_directory(arg, ec)) {
            for (const fs::directory_entry &e : fs::recursive_directory_iterator(arg, ec)) {
                if (!e.is_regular_file()) continue;
                ok = replayFile(e.path()) && ok;
                inputs++;
            }
        } else {
            ok = replayFile(arg) && ok;
            inputs++;
        }
    }
    printf("%ld inputs replayed\n", inputs);
    return ok && inputs > 0 ? 0 : 1;
}

// xbmtool: reference host for the XBM filter module. Each command loads the
// module as a host does and drives it through the kernel stand-in.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

const char kUsage[] = "usage: xbmtool info [--json] [--module PATH] FILE...";

struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
};

const Command kCommands[] = {
    {"info", cmdInfo},
};

}  // namespace

int usageError(const std::string &message) {
    std::fprintf(stderr, "xbmtool: %s\n%s\n(xbmtool --help for more)\n", message.c_str(), kUsage);
    return EXIT_USAGE;
}

void printHelp() {
    std::printf(
        "xbmtool: reference host for the XBM filter module\n"
        "\n"
        "%s\n"
        "\n"
        "Commands:\n"
        "  info    ask the module whether each FILE is an XBM picture and how large it is\n"
        "\n"
        "Options:\n"
        "  --json         print a JSON array with one object per file instead of lines\n"
        "  --module PATH  load the module from PATH instead of the one beside xbmtool\n"
        "  --help         show this help\n"
        "\n"
        "Output, one line per file:\n"
        "  NAME: WIDTH x HEIGHT, 1 bit per pixel, MEMSIZE bytes\n"
        "  NAME: SENTENCE (RC_NAME, CODE)     the module refused the file\n"
        "  NAME: cannot open the file\n"
        "MEMSIZE is the picture's size with every row padded to whole 32-bit words.\n"
        "\n"
        "Exit status: 0 every file succeeded, 1 some file failed (all are still\n"
        "reported), 2 usage error, 3 the module cannot be loaded.\n"
        "\n"
        "Example:\n"
        "  $ xbmtool info smiley.xbm notes.txt\n"
        "  smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n"
        "  notes.txt: not XBM text, or the text is damaged or ends too early (RC_BAD_DATA, -37)\n",
        kUsage);
}

bool openModule(const std::string &path, FilterModule *module) {
    std::string file = path.empty() ? defaultModulePath() : path;
    std::string error;
    if (loadModule(file, module, &error)) return true;
    std::fprintf(stderr, "xbmtool: cannot load the module %s: %s\n", file.c_str(), error.c_str());
    return false;
}

int main(int argc, char **argv) {
    if (argc < 2) return usageError("no command given");
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        return EXIT_ALL_OK;
    }
    for (const Command &c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    return usageError(std::string("unknown command '") + argv[1] + "'");
}

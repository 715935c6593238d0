// xbmtool: reference host for the XBM filter module. Each command loads the
// module as a host does and drives it through the kernel stand-in.
#include <cstdio>
#include <cstring>

#include <exception>

#include "commands.h"
#include "tempfiles.h"

namespace {

// Has no line end of its own, as usageError and printHelp both supply one. It is passed as an
// argument to %s, never used as a format.
const char kUsage[] =
    "usage: xbmtool info [--json] FILE...\n"
    "       xbmtool decode [--format png|pbm] [-j N] IN.xbm OUT.pbm|OUT.png | -o DIR IN.xbm...\n"
    "       xbmtool encode [--invert] [--bottom-up] [-j N] IN.pbm|IN.png OUT.xbm | -o DIR IN...\n"
    "       xbmtool view [--width N] FILE.xbm...\n"
    "       (every command also takes --module PATH)";

// One command: the word that selects it and the function that carries it out. The function gets
// only the arguments behind the command word, and what it returns becomes the exit status.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
};

// The one place where run looks up commands. A new command needs a row here, and lines in kUsage
// and printHelp so that users can find it.
const Command kCommands[] = {
    {"info", cmdInfo},
    {"decode", cmdDecode},
    {"encode", cmdEncode},
    {"view", cmdView},
};

}  // namespace

// Returns the status as well as printing, so that a caller can report and leave in one statement:
// return usageError(...). Writes to standard error, which keeps standard output clean for pictures
// and JSON.
int usageError(const std::string &message) {
    std::fprintf(stderr, "xbmtool: %s\n%s\n(xbmtool --help for more)\n", message.c_str(), kUsage);
    return EXIT_USAGE;
}

// The whole text is a printf format: a literal percent sign must be doubled, as in "50 %%", and
// the single %s near the top takes kUsage. A lone percent sign added to the text would make printf
// look for an argument that is not there.
void printHelp() {
    std::printf(
        "xbmtool: reference host for the XBM filter module\n"
        "\n"
        "%s\n"
        "\n"
        "Commands:\n"
        "  info    ask the module whether each FILE is an XBM picture and how large it is\n"
        "            $ xbmtool info smiley.xbm notes.txt\n"
        "            smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes\n"
        "            notes.txt: not XBM text, or the text is damaged or ends too early (RC_BAD_DATA, -37)\n"
        "          MEMSIZE (the last number) is the picture with every row padded to whole\n"
        "          32-bit words. --json prints a JSON array with one object per file.\n"
        "\n"
        "  decode  load XBM through the module and write a binary PBM (P4) or a 1-bit\n"
        "          greyscale PNG, row by row as the module delivers them; OUT '-' is\n"
        "          standard output\n"
        "            $ xbmtool decode smiley.xbm smiley.png\n"
        "            smiley.xbm -> smiley.png: 16 x 16\n"
        "          --format png|pbm  the output's format; without it an OUT ending in .png\n"
        "                       is PNG, any other OUT, '-' and -o DIR are PBM\n"
        "\n"
        "  encode  read a PBM (P1 or P4) or a PNG row by row, told apart by their first\n"
        "          bytes, and save it as XBM through the module; the identifier in the\n"
        "          file comes from OUT's name; IN or OUT '-' is standard input or output.\n"
        "          A PNG pixel is black when its luminance (Rec. 709, alpha composited on\n"
        "          white) is below 50 %%; of a palette of two colours the darker is black.\n"
        "            $ xbmtool encode --invert scan.pbm negative.xbm\n"
        "            scan.pbm -> negative.xbm: 640 x 480\n"
        "          --invert     complement every pixel (the module flips the bits)\n"
        "          --bottom-up  hand the module a bitmap stored last row first; the\n"
        "                       file is the same, the module asks for rows in reverse\n"
        "\n"
        "  view    show the picture in the terminal, two pixel rows per text line, scaled\n"
        "          down to the terminal's width (else COLUMNS, else 80) when wider\n"
        "            $ xbmtool view smiley.xbm\n"
        "               ▄▄▀▀▀▀▀▀▄▄\n"
        "             ▄▀          ▀▄\n"
        "            ▄▀   ██  ██   ▀▄\n"
        "            █              █\n"
        "            █  ▀▄      ▄▀  █\n"
        "            ▀▄   ▀▀▀▀▀▀   ▄▀\n"
        "             ▀▄          ▄▀\n"
        "               ▀▀▄▄▄▄▄▄▀▀\n"
        "          --width N    use N columns instead\n"
        "\n"
        "Many files: decode and encode take -o DIR and any number of inputs; each\n"
        "input goes to DIR/NAME.pbm (NAME.png with --format png) or DIR/NAME.xbm (NAME\n"
        "is its name without the suffix), on -j N threads (default: one per core).\n"
        "            $ xbmtool decode -j 4 -o pbm/ /usr/include/X11/bitmaps/*\n"
        "A progress line appears on standard error when it is a terminal and the\n"
        "work takes longer than a second. Each result is reported in input order:\n"
        "  IN -> OUT: WIDTH x HEIGHT        on standard output\n"
        "  IN: REASON                       on standard error, e.g.\n"
        "  pic.txt: not an XBM file (RC_NOT_XBM, -9)\n"
        "An output file is made complete in a fresh folder beside it, then takes the\n"
        "old file's place with its mode, owner and group; a failure or an interrupt\n"
        "leaves the target as it was. Devices, FIFOs and '-' are written in place;\n"
        "a symbolic link's file is replaced, a hard-linked file rewritten in place.\n"
        "An output that is one of the inputs is refused. '-' as an input is standard\n"
        "input for every command.\n"
        "\n"
        "Options of every command:\n"
        "  --module PATH  load the module from PATH instead of the one beside xbmtool\n"
        "  --help         show this help\n"
        "\n"
        "Exit status: 0 every file succeeded, 1 some file failed (all are still\n"
        "done and reported), 2 usage error or a refused command line, 3 the module\n"
        "cannot be loaded.\n",
        kUsage);
}

// Sorts the arguments into args->files, args->modulePath and the command's own options. Returns -1
// when the command should go on, otherwise the exit status to end with, the message or help having
// been printed already; callers therefore test for status >= 0. Options and files may be mixed in
// any order, and --module given twice keeps the last PATH.
int parseCommandArgs(int argc, char **argv, const char *command, const OptionParser &option,
                     CommandArgs *args) {
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // A lone "-" counts as a file, since it stands for standard input or output. An empty
        // argument lands here too, and the order of the tests keeps a[1] from being read past its
        // end.
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            args->files.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            // Everything behind "--" is a file, which is how a name that begins with a dash can be
            // given.
            optionsDone = true;
        } else if (std::strcmp(a, "--module") == 0) {
            if (i + 1 >= argc) return usageError("--module needs a PATH");
            // Steps over the value, which is taken as it is even when it begins with a dash.
            args->modulePath = argv[++i];
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            printHelp();
            return EXIT_ALL_OK;
        } else {
            // The shared options were tried first, so a command's parser never sees --module,
            // --help, -h or "--". It answers with the number of arguments it used, the option
            // itself included, 0 for an option it does not know, or a negative number when it has
            // already reported an error, which is why nothing is printed for that case here.
            int taken = option ? option(i, argc, argv) : 0;
            if (taken < 0) return EXIT_USAGE;
            if (taken == 0) return usageError(std::string("unknown option '") + a + "' for " + command);
            // The loop adds the last step itself. An option with a value at i = 2 answers 2, i
            // becomes 3 here and 4 at the next round, just behind the value.
            i += taken - 1;
        }
    }
    return -1;
}

// An empty path means no --module was given and selects the default module. A failure is reported
// here with the path that was tried, so callers only have to return EXIT_NO_MODULE.
bool openModule(const std::string &path, FilterModule *module) {
    std::string file = path.empty() ? defaultModulePath() : path;
    std::string error;
    if (loadModule(file, module, &error)) return true;
    std::fprintf(stderr, "xbmtool: cannot load the module %s: %s\n", file.c_str(), error.c_str());
    return false;
}

namespace {

// Help is recognised here only as the first argument; behind a command word it is parseCommandArgs
// that answers it.
int run(int argc, char **argv) {
    if (argc < 2) return usageError("no command given");
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        printHelp();
        return EXIT_ALL_OK;
    }
    // The program name and the command word are cut off, so index 0 in a command is its first real
    // argument and argc may be 0.
    for (const Command &c : kCommands)
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
    return usageError(std::string("unknown command '") + argv[1] + "'");
}

}  // namespace

int main(int argc, char **argv) {
    interruptsInstall();
    // Every failure is handled where it happens; this is the last guard, so
    // that nothing ends the tool without a word.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xbmtool: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "xbmtool: an unexpected failure\n");
    }
    // Reached only from the two handlers above: an exception that got this far counts as a failed
    // file, not as a usage error.
    return EXIT_SOME_FAILED;
}

// xbmtool: reference host for the XBM filter module. Each command loads the
// module as a host does and drives it through the kernel stand-in.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "files/tempfiles.h"
#include "platform/platform.h"

#ifndef XBMTOOL_VERSION
// It must be a string literal, quotes included, because printVersion joins it to its neighbours at
// compile time; a build that sets its own value has to keep the quotes.
#define XBMTOOL_VERSION "0"
#endif

namespace {

#ifdef _WIN32
// A macro and not a constant, since the help texts below paste it between adjacent string
// literals. The escape prints as one backslash.
#define HELP_SEPARATOR "\\"
#else
#define HELP_SEPARATOR "/"
#endif

// usageOf cuts single lines out of this text, so each command needs one line holding "xbmtool NAME
// " with a space after the name. The text has no final newline; whoever prints it adds one.
const char kUsage[] =
    "usage: xbmtool [--module PATH] COMMAND ...\n"
    "       xbmtool info [--json] FILE...\n"
    "       xbmtool decode [--format png|pbm] [-j N] IN.xbm OUT.pbm|OUT.png | -o DIR IN.xbm...\n"
    "       xbmtool encode [--invert] [--bottom-up] [--name NAME] [-j N] IN.pbm|IN.png OUT.xbm | -o DIR IN...\n"
    "       xbmtool view [--width N] [--invert] [--ascii] FILE...\n"
    "       xbmtool COMMAND --help | --help | --version";

// One row of the command table. The name must be in lower case, as sameName lowers only what the
// user typed. The run function gets the arguments without program or command name, so its argv[0]
// is already an argument, and its result becomes the exit status.
struct Command {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *help;  // the command's own section of the help
};

// The whole help prints the sections in this order. Each help text ends with a newline, and
// printHelp adds a second one for the blank line between sections. A new command also needs its
// line in kUsage.
const Command kCommands[] = {
    {"info", cmdInfo,
     "  info    ask the module whether each FILE is an XBM picture and how large it is;\n"
     "          the identifier, the item width, the file's size and the hot spot come\n"
     "          from the header as the tool reads it (the module ignores the hot spot)\n"
     "            $ xbmtool info smiley.xbm notes.txt\n"
     "            smiley.xbm: 16 x 16, 1 bit per pixel, 64 bytes; identifier smiley, 8-bit items, file of 290 bytes\n"
     "            xbmtool: notes.txt: not XBM text, or the text is damaged or ends too early (RC_BAD_DATA, -37)\n"
     "          The first size after the pixels is the picture with every row padded to\n"
     "          whole 32-bit words. Failures go to standard error. --json prints a JSON\n"
     "          array with one object per file, failures included, on standard output.\n"},
    {"decode", cmdDecode,
     "  decode  load XBM through the module and write a binary PBM (P4) or a 1-bit\n"
     "          greyscale PNG, row by row as the module delivers them; IN '-' is\n"
     "          standard input, OUT '-' standard output\n"
     "            $ xbmtool decode smiley.xbm smiley.png\n"
     "            smiley.xbm -> smiley.png: 16 x 16\n"
     "          --format png|pbm  the output's format (any case); without it OUT's\n"
     "                      suffix decides: .png PNG, .pbm or .pnm PBM; a suffix of\n"
     "                      another picture kind (.jpg, .xbm, ...) is refused; any\n"
     "                      other OUT, '-' and -o DIR are PBM. An IN that is a picture\n"
     "                      of another kind is named as one (\"is a PNG picture\").\n"
     "          -o DIR      write each IN to DIR" HELP_SEPARATOR "NAME.pbm (NAME.png with --format png;\n"
     "                      NAME: IN without its suffix)\n"
     "          -j N, --jobs N  on N threads, 1 to 1024 (default: one per core;\n"
     "                      at most 256 run at once)\n"},
    {"encode", cmdEncode,
     "  encode  read a PBM (P1 or P4) or a PNG row by row, told apart by their first\n"
     "          bytes, and save it as XBM through the module; IN or OUT '-' is standard\n"
     "          input or output. An OUT suffix of another picture kind (.png, .pbm)\n"
     "          is refused. The identifier (NAME_width, NAME_bits) is OUT's name\n"
     "          without folder and suffix (the input's for OUT '-'), made a C identifier\n"
     "          by the module: my-pic.xbm gives my_pic, 3d.xbm _3d.\n"
     "          A PNG pixel is black when its luminance (Rec. 709, alpha composited on\n"
     "          white) is below 50 %; of a palette of two colours the darker is black.\n"
     "            $ xbmtool encode --invert scan.pbm negative.xbm\n"
     "            scan.pbm -> negative.xbm: 640 x 480\n"
     "          --invert     complement every pixel (the module flips the bits)\n"
     "          --bottom-up  hand the module a bitmap stored last row first; the\n"
     "                       file is the same, the module asks for rows in reverse\n"
     "          --name NAME  make the identifier from NAME instead (one IN only)\n"
     "          -o DIR, -j N as for decode, into DIR" HELP_SEPARATOR "NAME.xbm\n"},
    {"view", cmdView,
     "  view    show an XBM, PBM or PNG picture in the terminal: two pixel rows per\n"
     "          text line, drawn 1:1 when it fits, else scaled to exactly the width:\n"
     "          each cell shows which of its quarters are mostly black, or a shade by\n"
     "          its share of black where it is a fine mixture; the width is the\n"
     "          terminal's (else COLUMNS, else 80); FILE '-' is standard input\n"
     "            $ xbmtool view smiley.xbm\n"
     "               \xE2\x96\x84\xE2\x96\x84\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80\xE2\x96\x80"
     "\xE2\x96\x80\xE2\x96\x80\xE2\x96\x84\xE2\x96\x84\n"
     "             \xE2\x96\x84\xE2\x96\x80          \xE2\x96\x80\xE2\x96\x84\n"
     "            \xE2\x96\x84\xE2\x96\x80   \xE2\x96\x88\xE2\x96\x88  \xE2\x96\x88\xE2\x96\x88"
     "   \xE2\x96\x80\xE2\x96\x84\n"
     "            ...\n"
     "          --width N    use N columns instead\n"
     "          --invert     draw white as black, for a dark terminal\n"
     "          --ascii      draw '#' where the block would cover half the cell or\n"
     "                       more, '.' elsewhere; also where the locale's character\n"
     "                       set is not UTF-8\n"},
};

// Where the two systems differ: their paths, and what an output keeps.
#ifdef _WIN32
#define HELP_MANY_FILES "            $ xbmtool decode -j 4 -o pbm\\ C:\\bitmaps\\*.xbm\n"
// The text goes on in the middle of a sentence: kCommon stops at "then takes the" just before it.
// Both variants must therefore start with words that fit there and end with a newline.
#define HELP_OUTPUTS                                                                   \
    "old file's place with its attributes and security; a failure or an interrupt\n" \
    "leaves the target as it was. Devices (NUL, CON) and '-' are written in place;\n" \
    "the file a link names is replaced, a hard-linked file rewritten in place.\n"
#else
#define HELP_MANY_FILES "            $ xbmtool decode -j 4 -o pbm/ /usr/include/X11/bitmaps/*\n"
#define HELP_OUTPUTS                                                                    \
    "old file's place with its mode, owner and group; a failure or an interrupt\n"    \
    "leaves the target as it was. Devices, FIFOs and '-' are written in place;\n"     \
    "a symbolic link's file is replaced, a hard-linked file rewritten in place.\n"
#endif

const char kCommon[] =
    "Many files: decode and encode take -o DIR and any number of inputs, each on\n"
    "its own thread.\n"
    HELP_MANY_FILES
    "A progress line appears on standard error when it is a terminal and the\n"
    "work takes longer than a second. Each result is reported in input order:\n"
    "  IN -> OUT: WIDTH x HEIGHT        on standard output\n"
    "  xbmtool: IN: REASON              on standard error, e.g.\n"
    "  xbmtool: notes.txt: not XBM text, or the text is damaged or ends too early (RC_BAD_DATA, -37)\n"
    "An output file is made complete in a fresh folder beside it, then takes the\n"
    HELP_OUTPUTS
    "An output that is one of the inputs is refused.\n"
    "\n"
    "Options of every command, before or after its name (--option=VALUE works too,\n"
    "and -oDIR, -j4, -j=4):\n"
    "  --module PATH  load the module from PATH instead of the one beside xbmtool\n"
    "  --help         show the help (of the command, when given after it)\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 every file succeeded, 1 some file failed (all are still\n"
    "done and reported), 2 usage error or a refused command line, 3 the module\n"
    "cannot be loaded.\n";

// What a command's own help ends with, in place of the whole help's
// sections on batches, outputs and options.
const char kCommandFooter[] =
    "Also --module PATH (load the module from PATH), --help, --version; before or\n"
    "after the command. Exit status: 0 every file succeeded, 1 some file failed,\n"
    "2 usage error, 3 the module cannot be loaded. xbmtool --help tells the rest.\n";

// Compares a typed word with a table name. Where case is ignored only the typed word is lowered,
// byte by byte, so "INFO" matches "info", but a table name with a capital would match nothing.
bool sameName(const char *given, const char *name) {
    if (!commandNamesIgnoreCase()) return std::strcmp(given, name) == 0;
    for (; *given && *name; ++given, ++name)
        if (std::tolower(static_cast<unsigned char>(*given)) != *name) return false;
    // The loop stops at the first end of either word, so they are equal only if both ended: "inf"
    // against "info" leaves a null byte against 'o' and fails.
    return *given == *name;
}

// The command of that name (regardless of case where the system's commands
// are), or null.
const Command *findCommand(const char *name) {
    for (const Command &c : kCommands)
        if (sameName(name, c.name)) return &c;
    return nullptr;
}

// The usage line of one command, from the usage text.
std::string usageOf(const Command &command) {
    // The space at the key's end keeps a name from matching the start of a longer one.
    const std::string usage = kUsage, key = std::string("xbmtool ") + command.name + " ";
    size_t at = usage.find(key);
    // Without a line of its own the command gets the whole usage, which already starts with
    // "usage: ".
    if (at == std::string::npos) return usage;
    size_t end = usage.find('\n', at);
    // For info the cut starts at "xbmtool info" and ends before the newline, giving "usage:
    // xbmtool info [--json] FILE...". The last line of the text has no newline and is taken to its
    // end.
    return "usage: " + usage.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void printVersion() { writeOut("xbmtool " XBMTOOL_VERSION "\n"); }

// The argument walker's view of the command that runs: its help section.
const Command *runningCommand = nullptr;

// Reads the options before the command's name, finds the command and hands it one argument list.
// The list holds pointers into argv and no copies, so argv's strings must outlive the command's
// run.
int run(int argc, char **argv) {
    // Global options come before the command; they go over to it, so that
    // "--module PATH" means the same before and after the command's name.
    std::vector<char *> forwarded;
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        // Help and version act as soon as they are reached, and later arguments are not looked at.
        // No command is set yet, so "xbmtool --help info" prints the whole help and not info's
        // section.
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || isSystemHelpSwitch(a)) {
            printHelp();
            return EXIT_ALL_OK;
        }
        if (std::strcmp(a, "--version") == 0) {
            printVersion();
            return EXIT_ALL_OK;
        }
        if (std::strcmp(a, "--module") == 0) {
            if (i + 1 >= argc) return usageError("--module needs a PATH");
            forwarded.push_back(argv[i]);
            forwarded.push_back(argv[++i]);
        } else if (std::strncmp(a, "--module=", 9) == 0) {
            // Passed on unsplit; parseCommandArgs takes it apart. An empty value is let through,
            // and openModule then uses the default path.
            forwarded.push_back(argv[i]);
        } else if (a[0] == '-') {
            // A lone "-" or "--" ends here too: they have a meaning only after the command's name.
            return usageError(std::string("unknown option '") + a + "' before the command");
        } else {
            break;
        }
    }
    if (i >= argc) return usageError("no command given");
    const Command *command = findCommand(argv[i]);
    if (!command) return usageError(std::string("unknown command '") + argv[i] + "'");
    // The command's own arguments follow the global ones, so in parseCommandArgs a later --module
    // replaces an earlier one: "--module a info --module b x.xbm" loads b.
    for (int k = i + 1; k < argc; ++k) forwarded.push_back(argv[k]);
    // Ends the list with a null as main's argv does; the count passed below leaves it out.
    forwarded.push_back(nullptr);
    // Must be set before the command runs, since printHelp looks at it to choose between the
    // command's help and the whole help.
    runningCommand = command;
    return command->run(static_cast<int>(forwarded.size()) - 1, forwarded.data());
}

}  // namespace

// Returns the exit status so that a caller can report and leave in one statement. An option parser
// that has called it returns a negative number instead, and the message is not printed twice.
int usageError(const std::string &message) {
    writeErr("xbmtool: " + message + "\n" + kUsage + "\n(xbmtool --help for more)\n");
    return EXIT_USAGE;
}

void reportFailure(const std::string &file, const std::string &why) {
    writeErr("xbmtool: " + file + ": " + why + "\n");
}

void printHelp() {
    std::string text = "xbmtool: reference host for the XBM filter module\n\n";
    if (runningCommand) {
        text += usageOf(*runningCommand) + "\n\n" + runningCommand->help + "\n" + kCommandFooter;
    } else {
        text += std::string(kUsage) + "\n\nCommands:\n";
        for (const Command &c : kCommands) text += std::string(c.help) + "\n";
        text += kCommon;
    }
    writeOut(text);
}

// Sorts a command's arguments into files, the module path and the command's own options, in any
// mixture. A result of 0 or more is an exit status to return at once; -1 means go on. The option
// callback returns how many arguments it used, 0 for an option it does not know, or a negative
// number when it has already reported an error.
int parseCommandArgs(int argc, char **argv, const char *command, const OptionParser &option,
                     CommandArgs *args) {
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char *a = argv[i];
        // Tested before the file test below, which would take a switch without a leading dash for
        // a file name.
        if (!optionsDone && isSystemHelpSwitch(a)) {
            printHelp();
            return EXIT_ALL_OK;
        }
        // A lone "-" counts as a file, and after "--" so does everything, even a name that starts
        // with a dash.
        if (optionsDone || a[0] != '-' || a[1] == '\0') {
            args->files.push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            optionsDone = true;
            continue;
        }
        // "--name=VALUE" is "--name VALUE".
        std::string name = a, value;
        const char *eq = std::strchr(a, '=');
        // Only options with two dashes are split at '='; "-j=4" reaches the option callback whole.
        const bool joined = a[1] == '-' && eq != nullptr;
        if (joined) {
            // For "--width=80" the '=' is at offset 7, which gives "--width" and "80". Only the
            // first '=' splits, so a value may hold others.
            name.assign(a, static_cast<size_t>(eq - a));
            value = eq + 1;
        }
        if (name == "--module") {
            if (joined) {
                args->modulePath = value;
            } else {
                if (i + 1 >= argc) return usageError("--module needs a PATH");
                args->modulePath = argv[++i];
            }
        } else if (name == "--help" || name == "-h") {
            printHelp();
            return EXIT_ALL_OK;
        } else if (name == "--version") {
            printVersion();
            return EXIT_ALL_OK;
        } else if (joined) {
            // A small argument list made for this one call, so that the callback sees the same
            // form as for "--name VALUE". Its pointers lead into name and value, which end with
            // this round of the loop: a callback must copy what it wants to keep.
            std::vector<char *> pair = {&name[0], &value[0], nullptr};
            int taken = option ? option(0, 2, pair.data()) : 0;
            if (taken < 0) return EXIT_USAGE;
            if (taken == 0) return usageError("unknown option '" + name + "' for " + command);
            // The callback used the name alone, so the value belongs to nothing: "--invert=yes" is
            // refused here.
            if (taken == 1) return usageError(name + " takes no value");
        } else {
            int taken = option ? option(i, argc, argv) : 0;
            if (taken < 0) return EXIT_USAGE;
            if (taken == 0) return usageError(std::string("unknown option '") + a + "' for " + command);
            // The loop itself steps over one argument, so only the others are added: "--width 80"
            // at index 3 returns 2, i becomes 4, and the next round starts at 5.
            i += taken - 1;
        }
    }
    return -1;
}

// An empty path stands for the default module. A failure is reported here with the path that was
// tried, so the caller only has to return its exit status.
bool openModule(const std::string &path, FilterModule *module) {
    std::string file = path.empty() ? defaultModulePath() : path;
    std::string error;
    if (loadModule(file, module, &error)) return true;
    writeErr("xbmtool: cannot load the module " + file + ": " + error + "\n");
    return false;
}

namespace {

// The message of main's last guard; it must not throw in turn, so without
// memory for the text the bare words go out.
void lastWord(const char *what) noexcept {
    // Joining the text may need memory and throw, and an exception leaving a noexcept function
    // would end the process at once.
    try {
        writeErr(std::string("xbmtool: ") + what + "\n");
    } catch (...) {
        // Puts out what standard output still holds before the message; the calls after it build
        // no string.
        std::fflush(stdout);
        std::fputs("xbmtool: ", stderr);
        std::fputs(what, stderr);
        std::fputs("\n", stderr);
    }
}

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // A console handler costs nothing there, and it also gives the console
    // its code page back on Ctrl-C. Elsewhere the clean-up takes a thread,
    // started with the first temporary folder.
    interruptsInstall();
#endif
    // Decoded pictures may go to standard output: 64 KiB writes instead of
    // the default 4 KiB, where no one watches it line by line. Set before
    // anything is written; the buffer lives as long as the process.
    static char outBuffer[64 * 1024];
    if (!isTerminal(stdout)) std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    // For tests: the progress line after this many milliseconds, not a second.
    if (const char *delay = std::getenv("XBMTOOL_PROGRESS_DELAY_MS"))
        setProgressDelay(std::atoi(delay));
    // Every failure is handled where it happens; this is the last guard, so
    // that nothing ends the tool without a word.
    try {
        // Both vectors live until run has returned, as args points into the strings of utf8. They
        // stand inside the try block so that running out of memory here is reported too.
        std::vector<std::string> utf8;
        std::vector<char *> args;
        // On false the argv given to main is used unchanged.
        if (commandLineUtf8(argc, argv, &utf8)) {
            for (std::string &a : utf8) args.push_back(&a[0]);
            args.push_back(nullptr);
            argc = static_cast<int>(utf8.size());
            argv = args.data();
        }
        int status = run(argc, argv);
        // Called on both ways out of main, here and after a caught exception, and before the
        // status is returned.
        interruptWait();
        return status;
    } catch (const std::exception &e) {
        lastWord(e.what());
    } catch (...) {
        lastWord("an unexpected failure");
    }
    interruptWait();
    // An exception that came this far ends with the same status as a failed file.
    return EXIT_SOME_FAILED;
}

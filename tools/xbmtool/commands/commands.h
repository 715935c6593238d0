// What every command shares: exit statuses, usage errors, the module, and
// one entry function per command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostlib/module.h"

// Exit statuses of every command.
enum ToolExit {
    EXIT_ALL_OK = 0,       // every file succeeded
    EXIT_SOME_FAILED = 1,  // at least one file failed; the others were still done
    EXIT_USAGE = 2,        // bad command line
    EXIT_NO_MODULE = 3,    // the module could not be loaded
};

// Prints "xbmtool: MESSAGE" and the usage line to stderr; returns EXIT_USAGE.
int usageError(const std::string &message);

// Prints "xbmtool: FILE: REASON" to stderr, as every per-file failure reads.
void reportFailure(const std::string &file, const std::string &why);

// Prints the full help to stdout.
void printHelp();

// Loads the module from path, or from beside the tool when path is empty;
// reports a failure on stderr.
bool openModule(const std::string &path, FilterModule *module);

// What every command's arguments hold besides its own options.
struct CommandArgs {
    std::string modulePath;          // --module PATH; empty for the module beside the tool
    std::vector<std::string> files;  // the operands, in order ("-" among them)
};

// A command's own options: given the argument at i, returns how many
// arguments it takes (1 or 2), 0 when it is no option of the command, or -1
// after it has reported a usage error.
typedef std::function<int(int i, int argc, char **argv)> OptionParser;

// Walks the arguments after the command's name: operands, "--", --module,
// --help, and the command's own options through `option`. Returns -1 to go
// on, or the exit status to end with.
int parseCommandArgs(int argc, char **argv, const char *command, const OptionParser &option,
                     CommandArgs *args);

// Each takes the arguments after its command's name.
// xbmtool info [--json] [--module PATH] FILE...
int cmdInfo(int argc, char **argv);
// xbmtool decode [--format png|pbm] [-j N] IN.xbm OUT.pbm|OUT.png | -o DIR IN.xbm...
int cmdDecode(int argc, char **argv);
// xbmtool encode [--invert] [--bottom-up] [--name NAME] [-j N] IN.pbm|IN.png OUT.xbm | -o DIR IN...
int cmdEncode(int argc, char **argv);
// xbmtool view [--width N] [--invert] [--ascii] FILE...
int cmdView(int argc, char **argv);

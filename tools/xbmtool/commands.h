// What every command shares: exit statuses, usage errors, the module, and
// one entry function per command.
#pragma once

#include <string>

#include "module.h"

// Exit statuses of every command.
enum ToolExit {
    EXIT_ALL_OK = 0,       // every file succeeded
    EXIT_SOME_FAILED = 1,  // at least one file failed; the others were still done
    EXIT_USAGE = 2,        // bad command line
    EXIT_NO_MODULE = 3,    // the module could not be loaded
};

// Prints "xbmtool: MESSAGE" and the usage line to stderr; returns EXIT_USAGE.
int usageError(const std::string &message);

// Prints the full help to stdout.
void printHelp();

// Loads the module from path, or from beside the tool when path is empty;
// reports a failure on stderr.
bool openModule(const std::string &path, FilterModule *module);

// Each takes the arguments after its command's name.
// xbmtool info [--json] [--module PATH] FILE...
int cmdInfo(int argc, char **argv);
// xbmtool decode [-j N] IN.xbm OUT.pbm | -o DIR IN.xbm...
int cmdDecode(int argc, char **argv);
// xbmtool encode [--invert] [--bottom-up] [-j N] IN.pbm OUT.xbm | -o DIR IN.pbm...
int cmdEncode(int argc, char **argv);
// xbmtool view [--width N] FILE.xbm...
int cmdView(int argc, char **argv);

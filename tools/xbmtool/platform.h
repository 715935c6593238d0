// The little the tool needs from the operating system beyond the kernel
// stand-in: folders and renames for safe outputs, terminals and byte streams.
#pragma once

#include <cstdio>
#include <string>

// The folder of path ("." when it has none) and the name after it.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);
// folder joined with name by the platform's separator.
std::string joinPath(const std::string &folder, const std::string &name);

// The name to give the module for path: on Win32 forward slashes become
// backslashes, since the module takes the identifier after the last backslash.
std::string moduleFileName(const std::string &path);

bool isFolder(const std::string &path);
bool pathExists(const std::string &path);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string &path);
// A new, empty folder inside folder whose name starts with prefix; its path
// in *made. False (with the reason in *why) when none can be created.
bool makeUniqueFolder(const std::string &folder, const std::string &prefix, std::string *made,
                      std::string *why);
// Renames from over to, replacing a file already there, in one step.
bool replaceFile(const std::string &from, const std::string &to, std::string *why);
void removeFile(const std::string &path);
void removeFolder(const std::string &path);
// The system's folder for temporary files.
std::string tempFolder();

// The last error of the C library or the system, as a sentence.
std::string lastErrorText();

bool isTerminal(std::FILE *stream);
// Columns of the terminal behind standard output, 0 when it is not one.
int terminalColumns();
// Makes a standard stream carry bytes unchanged (no CR LF translation).
void setBinary(std::FILE *stream);
// Lets a console show UTF-8 text; a no-op where that is the default.
void useUtf8Console();

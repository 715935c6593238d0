// Loading the filter module the way a host does: the library by path and
// its three entry points (by ordinal on Win32, by name elsewhere).
#pragma once

#include <string>

#include "xbmfilter.h"

struct FilterModule {
    void *library = nullptr;  // HMODULE on Win32, dlopen handle elsewhere
    FltInfoProc info = nullptr;
    FltLoadProc load = nullptr;
    FltSaveProc save = nullptr;
};

// The module file beside this executable, as a host deploys them.
std::string defaultModulePath();

// The path of a library the tool ships beside the module: beside this
// executable, or, installed, in the module's folder (a path elsewhere).
std::string toolLibraryPath(const std::string &file);

// Loads the module at path and resolves all three entry points. On failure
// returns false, leaves nothing loaded and describes the cause in *error.
bool loadModule(const std::string &path, FilterModule *module, std::string *error);

// Unloads a module that loadModule loaded; a no-op for an empty one.
void unloadModule(FilterModule *module);

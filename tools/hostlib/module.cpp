/*
 * Works out where a library lies from the running executable's folder, and loads a module from a
 * given path with its three entry points. loadModule empties the caller's FilterModule first and
 * fills it only when all three are found, so a failed load leaves no handle behind. Win32 looks
 * the entries up by ordinal, other systems by name.
 */
#include "module.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "win32_text.h"
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// Function pointers are copied bytewise: neither FARPROC nor void * converts
// to them without a cast that the warnings reject.
template <typename Fn, typename Raw>
Fn asFunction(Raw raw) {
    static_assert(sizeof(Fn) == sizeof(Raw), "pointer sizes differ");
    Fn fn;
    std::memcpy(&fn, &raw, sizeof fn);
    return fn;
}

}  // namespace

std::string defaultModulePath() { return toolLibraryPath(XBM_MODULE_FILE); }

std::string toolLibraryPath(const std::string &file) {
#if defined(_WIN32)
    std::wstring exe(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()));
    // A result as long as the buffer means a cut-off path and 0 a failure; both leave path empty,
    // and the folder falls back to ".".
    std::string path = utf8Of(exe.substr(0, n < exe.size() ? n : 0));
    size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "\\" + file;
#else
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator, so its result sets the length; on failure the path is empty and
    // the folder is ".".
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string beside = folder + "/" + file;
#if defined(XBMTOOL_INSTALLED_LIBDIR)
    // Installed, the module and the tool's libraries live in the module's folder.
    std::string installed = folder + "/../" XBMTOOL_INSTALLED_LIBDIR "/" + file;
    // The file beside the executable wins. The installed path is taken only when it alone exists;
    // with neither, the caller gets the first.
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
#endif
    return beside;
#endif
}

bool loadModule(const std::string &path, FilterModule *module, std::string *error) {
    *module = FilterModule();
#if defined(_WIN32)
    // The altered search path lets a module elsewhere find the kernel beside it.
    HMODULE lib = LoadLibraryExW(wideOf(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        *error = systemMessage(GetLastError());
        return false;
    }
    FARPROC info = GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_INFO));
    FARPROC load = GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_LOAD));
    FARPROC save = GetProcAddress(lib, MAKEINTRESOURCEA(XBM_ORDINAL_SAVE));
    if (!info || !load || !save) {
        *error = "no entry point at ordinal " +
                 std::to_string(!info ? XBM_ORDINAL_INFO
                                      : !load ? XBM_ORDINAL_LOAD : XBM_ORDINAL_SAVE);
        FreeLibrary(lib);
        return false;
    }
    module->library = lib;
#else
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the module's symbols from libraries loaded later.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        *error = why ? why : "cannot load the library";
        return false;
    }
    void *info = dlsym(lib, XBM_ENTRY_INFO);
    void *load = dlsym(lib, XBM_ENTRY_LOAD);
    void *save = dlsym(lib, XBM_ENTRY_SAVE);
    if (!info || !load || !save) {
        *error = std::string("no entry point ") +
                 (!info ? XBM_ENTRY_INFO : !load ? XBM_ENTRY_LOAD : XBM_ENTRY_SAVE);
        dlclose(lib);
        return false;
    }
    module->library = lib;
#endif
    module->info = asFunction<FltInfoProc>(info);
    module->load = asFunction<FltLoadProc>(load);
    module->save = asFunction<FltSaveProc>(save);
    return true;
}

void unloadModule(FilterModule *module) {
    // A null handle marks an empty module; since the struct is emptied below, a second call does
    // nothing.
    if (module->library) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module->library));
#else
        dlclose(module->library);
#endif
    }
    *module = FilterModule();
}

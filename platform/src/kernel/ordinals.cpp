// Imports by ordinal (platform/ordinals.h): a loaded module's ordinal table, found through the module
// itself. No state of its own.
#include <dlfcn.h>
#include <link.h>
#include <string>

#include "errhandlingapi.h"
#include "platform/ordinals.h"
#include "platform/text.h"
#include "winerror.h"

namespace {

// "Model.dll", "model" -> "Model" as the library file spells it, with its path; empty when no
// loaded library has that name.
struct LoadedByOrdinal {
    std::string path;
    std::string stem;
};

LoadedByOrdinal FindLoaded(const std::wstring& module) {
    std::wstring wanted = module;
    auto slash = wanted.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        wanted = wanted.substr(slash + 1);
    if (wanted.size() > 4 && platform::Upcase(wanted.substr(wanted.size() - 4)) == L".DLL")
        wanted.resize(wanted.size() - 4);
    struct Search {
        std::wstring wanted;
        LoadedByOrdinal found;
    } search{platform::Upcase(wanted), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !*info->dlpi_name)
                return 0;
            std::string path = info->dlpi_name;
            std::string base = path.substr(path.find_last_of('/') + 1);
            if (base.rfind("lib", 0) != 0)
                return 0;
            auto so = base.find(".so");
            if (so == std::string::npos)
                return 0;
            std::string stem = base.substr(3, so - 3);
            if (platform::Upcase(platform::Utf8ToWide(stem)) != s->wanted)
                return 0;
            s->found = {path, stem};
            return 1;
        },
        &search);
    return search.found;
}

} // namespace

namespace platform {

OrdinalProc ImportByOrdinal(const wchar_t* module, WORD ordinal) {
    LoadedByOrdinal loaded = module ? FindLoaded(module) : LoadedByOrdinal{};
    if (loaded.path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The module is loaded already; this only reaches its own symbols, not its dependencies' first.
    void* handle = dlopen(loaded.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto* table =
        static_cast<const OrdinalExport*>(dlsym(handle, ("relocra_ordinal_exports_" + loaded.stem).c_str()));
    OrdinalProc proc = nullptr;
    for (; table && ordinal != 0 && table->ordinal != 0; ++table) {
        if (table->ordinal == ordinal) {
            proc = table->proc;
            break;
        }
    }
    dlclose(handle);
    if (!proc) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return proc;
}

} // namespace platform

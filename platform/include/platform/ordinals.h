// Exports by ordinal only, which ELF lacks: a module keeps a table of (ordinal, function) under a
// symbol of the table's own, and an importer resolves an ordinal of a loaded module through it, as the
// Windows loader resolves an import by ordinal. The functions themselves export no name.
#pragma once

#include "minwindef.h"

namespace platform {

using OrdinalProc = void (*)();

struct OrdinalExport {
    WORD ordinal; // 0 ends the table
    OrdinalProc proc;
};

// The function that the loaded module (such as L"Model.dll" or L"Model") exports under this ordinal,
// or null with ERROR_MOD_NOT_FOUND (no such module loaded) or ERROR_PROC_NOT_FOUND.
PLATFORM_EXPORT OrdinalProc ImportByOrdinal(const wchar_t* module, WORD ordinal);

} // namespace platform

// The ordinal table of the module `module` (the deliverable's name), in one source file of it:
// PLATFORM_ORDINAL_EXPORTS(Model, {1, reinterpret_cast<platform::OrdinalProc>(&F)}, ...)
#define PLATFORM_ORDINAL_EXPORTS(module, ...)                                                                \
    extern "C" __attribute__((visibility("default")))                                                        \
    const platform::OrdinalExport relocra_ordinal_exports_##module[] = {__VA_ARGS__, {0, nullptr}}

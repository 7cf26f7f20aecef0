// The loader's calls of a library's entry point. Linux runs a shared library's constructors when it is
// loaded and its destructors when it is unloaded; RELOCRA_DLL_ENTRY makes those moments call the
// library's DllMain with its module handle, as the Windows loader does.
#pragma once

#include "libloaderapi.h"
#include "minwindef.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define RELOCRA_DLL_ENTRY(moduleName, entry)                                                                 \
    namespace {                                                                                              \
    __attribute__((constructor)) void RelocraDllProcessAttach() {                                            \
        entry(GetModuleHandleW(moduleName), DLL_PROCESS_ATTACH, nullptr);                                    \
    }                                                                                                        \
    __attribute__((destructor)) void RelocraDllProcessDetach() {                                             \
        entry(GetModuleHandleW(moduleName), DLL_PROCESS_DETACH, nullptr);                                    \
    }                                                                                                        \
    }

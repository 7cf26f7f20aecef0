// The registry's predefined keys, their views (HKCU, HKCR, HKCC, WOW6432Node) and the process's open keys.
//
// HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG are places in the two hives of the
// store; HKEY_CLASSES_ROOT merges the user's classes over the machine's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "registry/store.h"
#include "platform/locking.h"

namespace platform::registry::detail {

struct OpenKeyEntry {
    int64_t id;
    REGSAM access;
    bool classes;
    std::vector<std::wstring> classesPath; // below HKEY_CLASSES_ROOT, for a key opened through it
};

// The registry of this process: a connection to the current machine's store and the open keys.
struct State {
    locking::Mutex mutex;
    Store store GUARDED_BY(mutex);
    std::filesystem::path root GUARDED_BY(mutex);
    std::map<uintptr_t, OpenKeyEntry> handles GUARDED_BY(mutex);
    uintptr_t next GUARDED_BY(mutex) = 0x70000;
};

// What a handle stands for: a key row, or the merged classes view.
struct Base {
    LONG error = ERROR_SUCCESS;
    int64_t id = 0;
    bool classes = false;
    std::vector<std::wstring> classesPath;
    REGSAM access = KEY_ALL_ACCESS;
};

struct SubKey {
    std::wstring name;
    int64_t written;
};

// The process's one State; its mutex guards the store and the handles.
State& Reg();

// The store of the current machine, (re)opened when the process changed machines.
Store* CurrentStore(State& st) REQUIRES(st.mutex);

bool IsPredefined(HKEY h);

// Components of a sub-key path; a leading or doubled separator is a bad path, a trailing one is ignored.
bool SplitPath(LPCWSTR path, std::vector<std::wstring>& parts);

std::vector<std::wstring> Joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b);

Base ResolveBase(State& st, Store& store, HKEY h) REQUIRES(st.mutex);

// The key a sub-key path names from base, in the view that sam chooses. The 32-bit view of
// HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node.
LONG Locate(Store& store, const Base& base, const std::vector<std::wstring>& parts, REGSAM sam, bool create,
            int64_t& out, bool* created);

HKEY NewHandle(State& st, int64_t id, REGSAM access, bool classes, std::vector<std::wstring> classesPath)
    REQUIRES(st.mutex);

// Generic rights as key rights.
REGSAM MapAccess(REGSAM sam);

// The sub-keys of a classes-view key: those of the user's and the machine's key together.
std::vector<SubKey> MergedClassChildren(Store& store, const Base& base);

} // namespace platform::registry::detail

// The registry's predefined keys and views resolved to rows of the store; keeps the process's open keys.
#include "registry/views.h"

#include "platform/machine.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "winerror.h"

namespace platform::registry {
namespace detail {
namespace {

std::vector<std::wstring> UserClassesPath() {
    return {Machine::Current().UserSid(), L"Software", L"Classes"};
}

// A key of the classes view: the user's classes key when there is one, else the machine's, where new
// keys are made.
LONG ResolveClasses(Store& store, const std::vector<std::wstring>& path, bool create, int64_t& out,
                    bool* created) {
    if (store.Walk(kUsersHive, Joined(UserClassesPath(), path), false, out, nullptr) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return store.Walk(kMachineHive, Joined({L"SOFTWARE", L"Classes"}, path), create, out, created);
}

std::vector<SubKey> ChildrenOf(Store& store, int64_t id) {
    std::vector<SubKey> out;
    Store::Stmt s(store, "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY uname");
    s.Bind(1, id);
    while (s.Step() == SQLITE_ROW)
        out.push_back({Utf8ToWide(s.Text(0)), s.Int(1)});
    return out;
}

} // namespace

State& Reg() {
    static State* state = new State();
    return *state;
}

// The store of the current machine, (re)opened when the process changed machines.
Store* CurrentStore(State& st) {
    auto root = Machine::Current().Root();
    if (!st.store.IsOpen() || root != st.root) {
        if (!st.store.Open(root / "registry.db"))
            return nullptr;
        st.root = root;
    }
    return &st.store;
}

bool IsPredefined(HKEY h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    return v >= 0xFFFFFFFF80000000ull && v <= 0xFFFFFFFF80000060ull;
}

// Components of a sub-key path; a leading or doubled separator is a bad path, a trailing one is ignored.
bool SplitPath(LPCWSTR path, std::vector<std::wstring>& parts) {
    parts.clear();
    if (!path || !*path)
        return true;
    std::wstring_view p(path);
    if (p.front() == L'\\')
        return false;
    size_t start = 0;
    while (start < p.size()) {
        size_t end = p.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = p.size();
        if (end == start)
            return false;
        parts.emplace_back(p.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::vector<std::wstring> Joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Base ResolveBase(State& st, Store& store, HKEY h) {
    Base b;
    if (IsPredefined(h)) {
        if (h == HKEY_LOCAL_MACHINE) {
            b.id = kMachineHive;
        } else if (h == HKEY_USERS) {
            b.id = kUsersHive;
        } else if (h == HKEY_CURRENT_USER) {
            // The hive of the user the thread acts as: an impersonating thread sees that user's.
            std::wstring sid = platform::security::ThreadUser().sid;
            if (sid.empty())
                sid = Machine::Current().UserSid();
            b.error = store.Walk(kUsersHive, {sid}, true, b.id, nullptr);
        } else if (h == HKEY_CURRENT_CONFIG) {
            b.error =
                store.Walk(kMachineHive, {L"SYSTEM", L"CurrentControlSet", L"Hardware Profiles", L"Current"},
                           true, b.id, nullptr);
        } else if (h == HKEY_CLASSES_ROOT) {
            b.classes = true;
            b.error = ResolveClasses(store, {}, true, b.id, nullptr);
        } else {
            b.error = ERROR_INVALID_HANDLE;
        }
        return b;
    }
    auto it = st.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == st.handles.end()) {
        b.error = ERROR_INVALID_HANDLE;
        return b;
    }
    b.id = it->second.id;
    b.access = it->second.access;
    b.classes = it->second.classes;
    b.classesPath = it->second.classesPath;
    if (!store.Alive(b.id))
        b.error = ERROR_KEY_DELETED;
    return b;
}

// The key a sub-key path names from base, in the view that sam chooses. The 32-bit view of
// HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node.
LONG Locate(Store& store, const Base& base, const std::vector<std::wstring>& parts, REGSAM sam, bool create,
            int64_t& out, bool* created) {
    if (base.classes)
        return ResolveClasses(store, Joined(base.classesPath, parts), create, out, created);
    if (sam & KEY_WOW64_32KEY) {
        std::vector<std::wstring> full = store.PathOf(base.id);
        if (!full.empty() && full[0] == L"MACHINE") {
            full.insert(full.end(), parts.begin(), parts.end());
            if (full.size() >= 2 && EqualsNoCase(full[1], L"SOFTWARE") &&
                (full.size() == 2 || !EqualsNoCase(full[2], L"WOW6432Node")))
                full.insert(full.begin() + 2, L"WOW6432Node");
            full.erase(full.begin());
            return store.Walk(kMachineHive, full, create, out, created);
        }
    }
    return store.Walk(base.id, parts, create, out, created);
}

HKEY NewHandle(State& st, int64_t id, REGSAM access, bool classes, std::vector<std::wstring> classesPath) {
    uintptr_t value = st.next;
    st.next += 4;
    st.handles[value] = OpenKeyEntry{id, access, classes, std::move(classesPath)};
    return reinterpret_cast<HKEY>(value);
}

// Generic rights as key rights.
REGSAM MapAccess(REGSAM sam) {
    REGSAM mapped = sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED))
        mapped |= KEY_ALL_ACCESS;
    if (sam & (GENERIC_READ | GENERIC_EXECUTE))
        mapped |= KEY_READ;
    if (sam & GENERIC_WRITE)
        mapped |= KEY_WRITE;
    return mapped;
}

// The sub-keys of a classes-view key: those of the user's and the machine's key together.
std::vector<SubKey> MergedClassChildren(Store& store, const Base& base) {
    std::map<std::wstring, SubKey> merged;
    int64_t id = 0;
    if (store.Walk(kMachineHive, Joined({L"SOFTWARE", L"Classes"}, base.classesPath), false, id, nullptr) ==
        ERROR_SUCCESS)
        for (auto& k : ChildrenOf(store, id))
            merged[Upcase(k.name)] = k;
    if (store.Walk(kUsersHive, Joined(UserClassesPath(), base.classesPath), false, id, nullptr) ==
        ERROR_SUCCESS)
        for (auto& k : ChildrenOf(store, id))
            merged[Upcase(k.name)] = k;
    std::vector<SubKey> out;
    for (auto& [upper, k] : merged)
        out.push_back(k);
    return out;
}

} // namespace detail

using detail::kMachineHive;
using detail::kUsersHive;
using detail::SplitPath;
using detail::Store;
using detail::Transaction;

namespace {
bool SeedOne(Store& store, const SeedEntry& e) {
    std::wstring p = e.path ? e.path : L"";
    std::wstring head = p.substr(0, p.find(L'\\'));
    std::wstring rest = head.size() < p.size() ? p.substr(head.size() + 1) : std::wstring();
    int64_t hive = 0;
    if (EqualsNoCase(head, L"HKEY_LOCAL_MACHINE") || EqualsNoCase(head, L"HKLM"))
        hive = kMachineHive;
    else if (EqualsNoCase(head, L"HKEY_USERS") || EqualsNoCase(head, L"HKU"))
        hive = kUsersHive;
    std::vector<std::wstring> parts;
    if (hive == 0 || !SplitPath(rest.c_str(), parts))
        return false;
    int64_t id = 0;
    if (store.Walk(hive, parts, true, id, nullptr) != ERROR_SUCCESS)
        return false;
    return e.keyOnly ||
           store.PutValue(id, e.name ? e.name : L"", e.type,
                          std::string(static_cast<const char*>(e.data), e.size)) == ERROR_SUCCESS;
}
} // namespace

bool SeedAll(const char* machineRoot, const SeedEntry* entries, size_t count) {
    Store store;
    if (!store.Open(std::filesystem::path(machineRoot) / "registry.db"))
        return false;
    Transaction tx(store);
    if (!tx.Started())
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!SeedOne(store, entries[i]))
            return false;
    return tx.Commit();
}

bool Seed(const char* machineRoot, const wchar_t* path, const wchar_t* name, DWORD type, const void* data,
          size_t size, bool keyOnly) {
    SeedEntry e{path, name, type, data, size, keyOnly};
    return SeedAll(machineRoot, &e, 1);
}

} // namespace platform::registry

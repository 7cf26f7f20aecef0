// The registry of a machine, kept in <machine>/registry.db. Keys form a tree of rows under two hives
// (the machine and the users); HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG are views
// onto places in them. Names are kept with their case and compared upper-cased. Every call is one
// SQLite transaction, so other processes of the machine see a write whole or not at all.
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "sysinfoapi.h"
#include "winerror.h"
#include "winreg.h"

namespace platform {
namespace {

constexpr int64_t kMachineHive = 1;
constexpr int64_t kUsersHive = 2;

int64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

// Caller's bytes -> stored bytes: string types travel as WCHAR units and are stored as UTF-16LE.
std::string ToStored(DWORD type, const BYTE* data, DWORD cb) {
    if (!data || cb == 0)
        return {};
    if (!IsStringType(type))
        return std::string(reinterpret_cast<const char*>(data), cb);
    size_t units = cb / sizeof(WCHAR);
    std::string out;
    out.reserve(units * 2);
    for (size_t i = 0; i < units; ++i) {
        WCHAR c;
        std::memcpy(&c, data + i * sizeof(WCHAR), sizeof(WCHAR));
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

DWORD ApiSize(DWORD type, const std::string& stored) {
    if (!IsStringType(type))
        return static_cast<DWORD>(stored.size());
    return static_cast<DWORD>((stored.size() + 1) / 2 * sizeof(WCHAR));
}

void ToApi(DWORD type, const std::string& stored, BYTE* out) {
    if (!IsStringType(type)) {
        std::memcpy(out, stored.data(), stored.size());
        return;
    }
    for (size_t i = 0; i * 2 < stored.size(); ++i) {
        unsigned lo = static_cast<unsigned char>(stored[i * 2]);
        unsigned hi = i * 2 + 1 < stored.size() ? static_cast<unsigned char>(stored[i * 2 + 1]) : 0;
        WCHAR c = static_cast<WCHAR>(lo | (hi << 8));
        std::memcpy(out + i * sizeof(WCHAR), &c, sizeof(WCHAR));
    }
}

std::string Key8(std::wstring_view name) {
    return WideToUtf8(Upcase(name));
}

// One database connection with its prepared statements.
class Store {
  public:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() { Close(); }

    bool Open(const std::filesystem::path& file) {
        Close();
        if (sqlite3_open_v2(file.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            Close();
            return false;
        }
        sqlite3_busy_timeout(db_, 10000);
        const char* setup = "PRAGMA journal_mode=WAL;"
                            "PRAGMA synchronous=NORMAL;"
                            "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " parent INTEGER NOT NULL, name TEXT NOT NULL, uname TEXT NOT NULL,"
                            " nlen INTEGER NOT NULL, written INTEGER NOT NULL, UNIQUE(parent, uname));"
                            "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
                            " uname TEXT NOT NULL, nlen INTEGER NOT NULL, type INTEGER NOT NULL, data BLOB,"
                            " UNIQUE(key, uname));"
                            "INSERT OR IGNORE INTO keys(id, parent, name, uname, nlen, written) VALUES"
                            " (1, 0, 'MACHINE', 'MACHINE', 7, 0), (2, 0, 'USER', 'USER', 4, 0);";
        if (sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
        statements_.clear();
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
    }
    bool IsOpen() const { return db_ != nullptr; }

    // A cached statement, reset and unbound when the guard ends.
    class Stmt {
      public:
        Stmt(Store& store, const char* sql) : stmt_(store.Prepare(sql)) {}
        ~Stmt() {
            if (stmt_) {
                sqlite3_reset(stmt_);
                sqlite3_clear_bindings(stmt_);
            }
        }
        Stmt(const Stmt&) = delete;
        Stmt& operator=(const Stmt&) = delete;
        Stmt& Bind(int i, int64_t v) {
            sqlite3_bind_int64(stmt_, i, v);
            return *this;
        }
        Stmt& Bind(int i, const std::string& text) {
            sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Stmt& BindBlob(int i, const std::string& blob) {
            sqlite3_bind_blob(stmt_, i, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            return *this;
        }
        // SQLITE_ROW, SQLITE_DONE or an error.
        int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
        int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
        std::string Text(int col) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
            return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
        }
        std::string Blob(int col) {
            auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
            return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
        }

      private:
        sqlite3_stmt* stmt_;
    };

    int Changes() { return sqlite3_changes(db_); }
    bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    std::optional<int64_t> Child(int64_t parent, std::wstring_view name) {
        Stmt s(*this, "SELECT id FROM keys WHERE parent = ?1 AND uname = ?2");
        s.Bind(1, parent).Bind(2, Key8(name));
        if (s.Step() == SQLITE_ROW)
            return s.Int(0);
        return std::nullopt;
    }
    std::optional<int64_t> AddChild(int64_t parent, std::wstring_view name) {
        int64_t now = NowFileTime();
        {
            Stmt s(*this, "INSERT INTO keys(parent, name, uname, nlen, written) VALUES (?1, ?2, ?3, ?4, ?5)");
            s.Bind(1, parent).Bind(2, WideToUtf8(name)).Bind(3, Key8(name));
            s.Bind(4, static_cast<int64_t>(name.size())).Bind(5, now);
            if (s.Step() != SQLITE_DONE)
                return std::nullopt;
        }
        int64_t id = sqlite3_last_insert_rowid(db_);
        Touch(parent);
        return id;
    }
    void Touch(int64_t id) {
        Stmt s(*this, "UPDATE keys SET written = ?2 WHERE id = ?1");
        s.Bind(1, id).Bind(2, NowFileTime());
        s.Step();
    }
    bool Alive(int64_t id) {
        Stmt s(*this, "SELECT 1 FROM keys WHERE id = ?1");
        s.Bind(1, id);
        return s.Step() == SQLITE_ROW;
    }
    // Names from the hive down to the key (the hive row's own name first).
    std::vector<std::wstring> PathOf(int64_t id) {
        std::vector<std::wstring> names;
        while (id != 0) {
            Stmt s(*this, "SELECT parent, name FROM keys WHERE id = ?1");
            s.Bind(1, id);
            if (s.Step() != SQLITE_ROW)
                break;
            names.insert(names.begin(), Utf8ToWide(s.Text(1)));
            id = s.Int(0);
        }
        return names;
    }
    // Walks (and with create, makes) the components under start.
    LONG Walk(int64_t start, const std::vector<std::wstring>& parts, bool create, int64_t& out,
              bool* created) {
        int64_t id = start;
        for (const auto& part : parts) {
            auto child = Child(id, part);
            if (!child) {
                if (!create)
                    return ERROR_FILE_NOT_FOUND;
                child = AddChild(id, part);
                if (!child)
                    return ERROR_CANTWRITE;
                if (created)
                    *created = true;
            }
            id = *child;
        }
        out = id;
        return ERROR_SUCCESS;
    }
    LONG PutValue(int64_t key, std::wstring_view name, DWORD type, const std::string& stored) {
        Stmt s(*this, "INSERT INTO vals(key, name, uname, nlen, type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                      " ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type, data = excluded.data");
        s.Bind(1, key)
            .Bind(2, WideToUtf8(name))
            .Bind(3, Key8(name))
            .Bind(4, static_cast<int64_t>(name.size()));
        s.Bind(5, type).BindBlob(6, stored);
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
        Touch(key);
        return ERROR_SUCCESS;
    }

  private:
    sqlite3_stmt* Prepare(const char* sql) {
        auto it = statements_.find(sql);
        if (it != statements_.end())
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return nullptr;
        statements_.emplace(sql, stmt);
        return stmt;
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// A write transaction; rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Store& store) : store_(store), ok_(store.Exec("BEGIN IMMEDIATE")) {}
    ~Transaction() {
        if (ok_ && !done_)
            store_.Exec("ROLLBACK");
    }
    bool Started() const { return ok_; }
    bool Commit() {
        done_ = true;
        return store_.Exec("COMMIT");
    }

  private:
    Store& store_;
    bool ok_;
    bool done_ = false;
};

struct OpenKeyEntry {
    int64_t id;
    REGSAM access;
    bool classes;
    std::vector<std::wstring> classesPath; // below HKEY_CLASSES_ROOT, for a key opened through it
};

struct State {
    std::mutex mutex;
    Store store;
    std::filesystem::path root;
    std::map<uintptr_t, OpenKeyEntry> handles;
    uintptr_t next = 0x70000;
};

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

std::vector<std::wstring> UserClassesPath() {
    return {Machine::Current().UserSid(), L"Software", L"Classes"};
}

// What a handle stands for: a key row, or the merged classes view.
struct Base {
    LONG error = ERROR_SUCCESS;
    int64_t id = 0;
    bool classes = false;
    std::vector<std::wstring> classesPath;
    REGSAM access = KEY_ALL_ACCESS;
};

std::vector<std::wstring> Joined(std::vector<std::wstring> a, const std::vector<std::wstring>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A key of the classes view: the user's classes key when there is one, else the machine's, where new
// keys are made.
LONG ResolveClasses(Store& store, const std::vector<std::wstring>& path, bool create, int64_t& out,
                    bool* created) {
    if (store.Walk(kUsersHive, Joined(UserClassesPath(), path), false, out, nullptr) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return store.Walk(kMachineHive, Joined({L"SOFTWARE", L"Classes"}, path), create, out, created);
}

Base ResolveBase(State& st, Store& store, HKEY h) {
    Base b;
    if (IsPredefined(h)) {
        if (h == HKEY_LOCAL_MACHINE) {
            b.id = kMachineHive;
        } else if (h == HKEY_USERS) {
            b.id = kUsersHive;
        } else if (h == HKEY_CURRENT_USER) {
            b.error = store.Walk(kUsersHive, {Machine::Current().UserSid()}, true, b.id, nullptr);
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

struct SubKey {
    std::wstring name;
    int64_t written;
};

std::vector<SubKey> ChildrenOf(Store& store, int64_t id) {
    std::vector<SubKey> out;
    Store::Stmt s(store, "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY uname");
    s.Bind(1, id);
    while (s.Step() == SQLITE_ROW)
        out.push_back({Utf8ToWide(s.Text(0)), s.Int(1)});
    return out;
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

struct ValueRow {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

// Copies a value out as the W functions give it.
LONG GiveData(const ValueRow& row, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType)
        *lpType = row.type;
    DWORD size = ApiSize(row.type, row.data);
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        ToApi(row.type, row.data, lpData);
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

#define REG_FAIL_POINT(name)                                                                                 \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name))                                                \
            return static_cast<LSTATUS>(*failure_);                                                          \
    } while (0)

#define REG_LOCK()                                                                                           \
    State& st = Reg();                                                                                       \
    std::lock_guard<std::mutex> lock_(st.mutex);                                                             \
    Store* store = CurrentStore(st);                                                                         \
    if (!store)                                                                                              \
        return ERROR_REGISTRY_CORRUPT;

LSTATUS OpenOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                     LPDWORD disposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::wstring> parts;
    if (!SplitPath(lpSubKey, parts))
        return ERROR_BAD_PATHNAME;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    REGSAM access = MapAccess(samDesired);
    int64_t id = 0;
    bool created = false;
    if (!create) {
        LONG rc = Locate(*store, base, parts, access, false, id, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
    } else {
        Transaction tx(*store);
        if (!tx.Started())
            return ERROR_CANTWRITE;
        LONG rc = Locate(*store, base, parts, access, false, id, nullptr);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            rc = Locate(*store, base, parts, access, true, id, &created);
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!tx.Commit())
            return ERROR_CANTWRITE;
    }
    *phkResult = NewHandle(st, id, access, base.classes,
                           base.classes ? Joined(base.classesPath, parts) : std::vector<std::wstring>());
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY hKey, const std::wstring& name, DWORD dwType, const std::string& stored) {
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    LONG rc = store->PutValue(base.id, name, dwType, stored);
    if (rc != ERROR_SUCCESS)
        return rc;
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM view) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::wstring> parts;
    if (!SplitPath(lpSubKey, parts))
        return ERROR_BAD_PATHNAME;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    int64_t id = 0;
    LONG rc = Locate(*store, base, parts, view & KEY_WOW64_RES, false, id, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    int64_t parent = 0;
    {
        Store::Stmt s(*store, "SELECT parent FROM keys WHERE id = ?1");
        s.Bind(1, id);
        if (s.Step() == SQLITE_ROW)
            parent = s.Int(0);
    }
    // Hives and the users' own hives cannot be deleted; neither can a key with sub-keys.
    if (parent == 0 || parent == kUsersHive)
        return ERROR_ACCESS_DENIED;
    {
        Store::Stmt s(*store, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        s.Bind(1, id);
        if (s.Step() == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
    }
    {
        Store::Stmt s(*store, "DELETE FROM vals WHERE key = ?1");
        s.Bind(1, id);
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    {
        Store::Stmt s(*store, "DELETE FROM keys WHERE id = ?1");
        s.Bind(1, id);
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    store->Touch(parent);
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Hive files need the backup and restore privileges, which a process of the logged-on user lacks.
LSTATUS NeedsPrivilege(HKEY hKey) {
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    return ERROR_PRIVILEGE_NOT_HELD;
}

} // namespace

namespace registry {

bool Seed(const char* machineRoot, const wchar_t* path, const wchar_t* name, DWORD type, const void* data,
          size_t size, bool keyOnly) {
    std::wstring p = path ? path : L"";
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
    Store store;
    if (!store.Open(std::filesystem::path(machineRoot) / "registry.db"))
        return false;
    Transaction tx(store);
    int64_t id = 0;
    if (!tx.Started() || store.Walk(hive, parts, true, id, nullptr) != ERROR_SUCCESS)
        return false;
    if (!keyOnly && store.PutValue(id, name ? name : L"", type,
                                   std::string(static_cast<const char*>(data), size)) != ERROR_SUCCESS)
        return false;
    return tx.Commit();
}

} // namespace registry
} // namespace platform

using namespace platform;

extern "C" LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    REG_FAIL_POINT("RegOpenKeyExW");
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

extern "C" LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                   const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    REG_FAIL_POINT("RegCreateKeyExW");
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

extern "C" LSTATUS RegCloseKey(HKEY hKey) {
    REG_FAIL_POINT("RegCloseKey");
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    State& st = Reg();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" LSTATUS RegFlushKey(HKEY hKey) {
    REG_FAIL_POINT("RegFlushKey");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    store->Exec("PRAGMA wal_checkpoint(PASSIVE)");
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData) {
    REG_FAIL_POINT("RegQueryValueExW");
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    ValueRow row;
    {
        Store::Stmt s(*store, "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2");
        s.Bind(1, base.id).Bind(2, Key8(lpValueName ? lpValueName : L""));
        if (s.Step() != SQLITE_ROW)
            return ERROR_FILE_NOT_FOUND;
        row.type = static_cast<DWORD>(s.Int(0));
        row.data = s.Blob(1);
    }
    return GiveData(row, lpType, lpData, lpcbData);
}

extern "C" LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
    REG_FAIL_POINT("RegSetValueExW");
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    return SetValue(hKey, lpValueName ? lpValueName : L"", dwType, ToStored(dwType, lpData, cbData));
}

extern "C" LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
    REG_FAIL_POINT("RegSetValueExA");
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    std::wstring name = lpValueName ? AnsiToWide(lpValueName) : std::wstring();
    std::string stored;
    if (IsStringType(dwType) && lpData)
        stored = ToUtf16LE(AnsiToWide(std::string_view(reinterpret_cast<const char*>(lpData), cbData)));
    else if (lpData)
        stored.assign(reinterpret_cast<const char*>(lpData), cbData);
    return SetValue(hKey, name, dwType, stored);
}

extern "C" LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    REG_FAIL_POINT("RegDeleteValueW");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    {
        Store::Stmt s(*store, "DELETE FROM vals WHERE key = ?1 AND uname = ?2");
        s.Bind(1, base.id).Bind(2, Key8(lpValueName ? lpValueName : L""));
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    if (store->Changes() == 0)
        return ERROR_FILE_NOT_FOUND;
    store->Touch(base.id);
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

extern "C" LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    REG_FAIL_POINT("RegDeleteKeyW");
    return DeleteKey(hKey, lpSubKey, 0);
}

extern "C" LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD) {
    REG_FAIL_POINT("RegDeleteKeyExW");
    return DeleteKey(hKey, lpSubKey, samDesired);
}

extern "C" LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                                 LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    REG_FAIL_POINT("RegEnumKeyExW");
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    SubKey key;
    if (base.classes) {
        auto merged = MergedClassChildren(*store, base);
        if (dwIndex >= merged.size())
            return ERROR_NO_MORE_ITEMS;
        key = merged[dwIndex];
    } else {
        Store::Stmt s(*store,
                      "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY uname LIMIT 1 OFFSET ?2");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(dwIndex));
        if (s.Step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        key = {Utf8ToWide(s.Text(0)), s.Int(1)};
    }
    const std::wstring& name = key.name;
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime) {
        auto t = static_cast<uint64_t>(key.written);
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                 LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    REG_FAIL_POINT("RegEnumValueW");
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    ValueRow row;
    {
        Store::Stmt s(*store,
                      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(dwIndex));
        if (s.Step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        row.name = Utf8ToWide(s.Text(0));
        row.type = static_cast<DWORD>(s.Int(1));
        row.data = s.Blob(2);
    }
    if (row.name.size() + 1 > *lpcchValueName)
        return ERROR_MORE_DATA;
    std::memcpy(lpValueName, row.name.c_str(), (row.name.size() + 1) * sizeof(WCHAR));
    *lpcchValueName = static_cast<DWORD>(row.name.size());
    return GiveData(row, lpType, lpData, lpcbData);
}

extern "C" LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                                    LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                    LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                    LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    REG_FAIL_POINT("RegQueryInfoKeyW");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    {
        Store::Stmt s(*store, "SELECT COUNT(*), COALESCE(MAX(nlen), 0) FROM keys WHERE parent = ?1");
        s.Bind(1, base.id);
        s.Step();
        DWORD count = static_cast<DWORD>(s.Int(0));
        DWORD longest = static_cast<DWORD>(s.Int(1));
        if (base.classes) {
            auto merged = MergedClassChildren(*store, base);
            count = static_cast<DWORD>(merged.size());
            longest = 0;
            for (const auto& k : merged)
                longest = std::max(longest, static_cast<DWORD>(k.name.size()));
        }
        if (lpcSubKeys)
            *lpcSubKeys = count;
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = longest;
    }
    {
        Store::Stmt s(*store,
                      "SELECT COUNT(*), COALESCE(MAX(nlen), 0), COALESCE(MAX(CASE WHEN type IN (1, 2, 6, 7)"
                      " THEN (length(data) + 1) / 2 * ?2 ELSE length(data) END), 0)"
                      " FROM vals WHERE key = ?1");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(sizeof(WCHAR)));
        s.Step();
        if (lpcValues)
            *lpcValues = static_cast<DWORD>(s.Int(0));
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = static_cast<DWORD>(s.Int(1));
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = static_cast<DWORD>(s.Int(2));
    }
    if (lpftLastWriteTime) {
        Store::Stmt s(*store, "SELECT written FROM keys WHERE id = ?1");
        s.Bind(1, base.id);
        s.Step();
        auto t = static_cast<uint64_t>(s.Int(0));
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    REG_FAIL_POINT("RegConnectRegistryW");
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    std::wstring name = lpMachineName ? lpMachineName : L"";
    while (!name.empty() && name.front() == L'\\')
        name.erase(name.begin());
    // The simulated network has no remote registry service; only this computer answers.
    if (!name.empty() && !EqualsNoCase(name, Machine::Current().ComputerName()) && name != L"." &&
        !EqualsNoCase(name, L"localhost"))
        return ERROR_BAD_NETPATH;
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS && hKey != HKEY_CURRENT_USER &&
        hKey != HKEY_CLASSES_ROOT && hKey != HKEY_CURRENT_CONFIG)
        return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegLoadKeyW(HKEY hKey, LPCWSTR, LPCWSTR) {
    REG_FAIL_POINT("RegLoadKeyW");
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS)
        return ERROR_INVALID_PARAMETER;
    return ERROR_PRIVILEGE_NOT_HELD;
}

extern "C" LSTATUS RegUnLoadKeyW(HKEY hKey, LPCWSTR) {
    REG_FAIL_POINT("RegUnLoadKeyW");
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS)
        return ERROR_INVALID_PARAMETER;
    return ERROR_PRIVILEGE_NOT_HELD;
}

extern "C" LSTATUS RegReplaceKeyW(HKEY hKey, LPCWSTR, LPCWSTR, LPCWSTR) {
    REG_FAIL_POINT("RegReplaceKeyW");
    return NeedsPrivilege(hKey);
}

extern "C" LSTATUS RegRestoreKeyW(HKEY hKey, LPCWSTR, DWORD) {
    REG_FAIL_POINT("RegRestoreKeyW");
    return NeedsPrivilege(hKey);
}

extern "C" LSTATUS RegSaveKeyW(HKEY hKey, LPCWSTR, const LPSECURITY_ATTRIBUTES) {
    REG_FAIL_POINT("RegSaveKeyW");
    return NeedsPrivilege(hKey);
}

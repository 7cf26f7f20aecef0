// The registry's store: keys and values as rows of <machine>/registry.db; a Store keeps one connection.
//
// Names are kept with their case and compared upper-cased. A caller makes each of its changes one
// transaction, so other processes of the machine see a write whole or not at all.
#include "registry/store.h"

#include <cstring>

#include "platform/text.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace platform::registry::detail {
namespace {

int64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

} // namespace

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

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

bool Store::Open(const std::filesystem::path& file) {
    Close();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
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

void Store::Close() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

std::optional<int64_t> Store::Child(int64_t parent, std::wstring_view name) {
    Stmt s(*this, "SELECT id FROM keys WHERE parent = ?1 AND uname = ?2");
    s.Bind(1, parent).Bind(2, Key8(name));
    if (s.Step() == SQLITE_ROW)
        return s.Int(0);
    return std::nullopt;
}

std::optional<int64_t> Store::AddChild(int64_t parent, std::wstring_view name) {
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

void Store::Touch(int64_t id) {
    Stmt s(*this, "UPDATE keys SET written = ?2 WHERE id = ?1");
    s.Bind(1, id).Bind(2, NowFileTime());
    s.Step();
}

bool Store::Alive(int64_t id) {
    Stmt s(*this, "SELECT 1 FROM keys WHERE id = ?1");
    s.Bind(1, id);
    return s.Step() == SQLITE_ROW;
}

// Names from the hive down to the key (the hive row's own name first).
std::vector<std::wstring> Store::PathOf(int64_t id) {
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
LONG Store::Walk(int64_t start, const std::vector<std::wstring>& parts, bool create, int64_t& out,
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

LONG Store::PutValue(int64_t key, std::wstring_view name, DWORD type, const std::string& stored) {
    Stmt s(*this, "INSERT INTO vals(key, name, uname, nlen, type, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                  " ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type, data = excluded.data");
    s.Bind(1, key).Bind(2, WideToUtf8(name)).Bind(3, Key8(name)).Bind(4, static_cast<int64_t>(name.size()));
    s.Bind(5, type).BindBlob(6, stored);
    if (s.Step() != SQLITE_DONE)
        return ERROR_CANTWRITE;
    Touch(key);
    return ERROR_SUCCESS;
}

sqlite3_stmt* Store::Prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    statements_.emplace(sql, stmt);
    return stmt;
}

} // namespace platform::registry::detail

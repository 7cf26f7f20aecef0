// The registry's store: keys and values of one machine as rows of <machine>/registry.db (SQLite).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "winerror.h"
#include "winreg.h"

namespace platform::registry::detail {

// The rows of the two hives; every other key is a row below one of them.
constexpr int64_t kMachineHive = 1;
constexpr int64_t kUsersHive = 2;

bool IsStringType(DWORD type);
// Caller's bytes -> stored bytes: string types travel as WCHAR units and are stored as UTF-16LE.
std::string ToStored(DWORD type, const BYTE* data, DWORD cb);
// The bytes a W function gives for a stored value, and the copy into the caller's buffer.
DWORD ApiSize(DWORD type, const std::string& stored);
void ToApi(DWORD type, const std::string& stored, BYTE* out);
// A name as the store compares it: upper-cased, in UTF-8.
std::string Key8(std::wstring_view name);

// One database connection with its prepared statements.
class Store {
  public:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() { Close(); }

    bool Open(const std::filesystem::path& file);
    void Close();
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

    std::optional<int64_t> Child(int64_t parent, std::wstring_view name);
    std::optional<int64_t> AddChild(int64_t parent, std::wstring_view name);
    void Touch(int64_t id);
    bool Alive(int64_t id);
    // Names from the hive down to the key (the hive row's own name first).
    std::vector<std::wstring> PathOf(int64_t id);
    // Walks (and with create, makes) the components under start.
    LONG Walk(int64_t start, const std::vector<std::wstring>& parts, bool create, int64_t& out,
              bool* created);
    LONG PutValue(int64_t key, std::wstring_view name, DWORD type, const std::string& stored);

  private:
    sqlite3_stmt* Prepare(const char* sql);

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

} // namespace platform::registry::detail

#include "files/attributes_table.h"

#include <fstream>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/machine.h"
#include "platform/locking.h"

namespace fs = std::filesystem;

namespace platform::files::bits_table {

namespace {

// The table of bits that cannot live on the file itself, keyed by Linux path. Each call touches one key
// (or one folder's range of keys), so its cost does not grow with the files of the machine; a machine
// that never needed the table has no database at all.
class BitsTable {
    struct Stmt {
        Stmt(sqlite3* db, const char* sql) {
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
                stmt = nullptr;
        }
        ~Stmt() { sqlite3_finalize(stmt); }
        void Text(int i, const std::string& v) {
            sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        }
        int Step() { return stmt ? sqlite3_step(stmt) : SQLITE_ERROR; }
        sqlite3_stmt* stmt = nullptr;
    };

  public:
    ~BitsTable() {
        locking::MutexLock lock(mutex_);
        Close();
    }

    std::optional<DWORD> Get(const std::string& key) {
        locking::MutexLock lock(mutex_);
        if (!Open(false))
            return std::nullopt;
        Stmt s(db_, "SELECT bits FROM attrs WHERE path = ?1");
        s.Text(1, key);
        if (s.Step() != SQLITE_ROW)
            return std::nullopt;
        return static_cast<DWORD>(sqlite3_column_int64(s.stmt, 0));
    }

    void Put(const std::string& key, DWORD bits) {
        locking::MutexLock lock(mutex_);
        if (!Open(true))
            return;
        Stmt s(db_, "INSERT OR REPLACE INTO attrs(path, bits) VALUES (?1, ?2)");
        s.Text(1, key);
        sqlite3_bind_int64(s.stmt, 2, bits);
        s.Step();
    }

    // Drops key, and with subtree every key below it.
    void Forget(const std::string& key, bool subtree) {
        locking::MutexLock lock(mutex_);
        if (!Open(false) || !Has(key, subtree)) // a look first: it takes no write lock
            return;
        Stmt s(db_, subtree ? "DELETE FROM attrs WHERE path = ?1 OR (path >= ?2 AND path < ?3)"
                            : "DELETE FROM attrs WHERE path = ?1");
        Bind(s, key, subtree);
        s.Step();
    }

    // A rename: the keys of from and below it become those of to, replacing what to had.
    void Move(const std::string& from, const std::string& to) {
        locking::MutexLock lock(mutex_);
        if (from == to || !Open(false) || !(Has(from) || Has(to)))
            return;
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        {
            Stmt drop(db_, "DELETE FROM attrs WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
            Bind(drop, to, true);
            drop.Step();
            Stmt move(db_, "UPDATE attrs SET path = ?4 || substr(path, length(?1) + 1)"
                           " WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
            Bind(move, from, true);
            move.Text(4, to);
            move.Step();
        }
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

  private:
    // Whether key (with subtree, or a key below it) is in the table.
    bool Has(const std::string& key, bool subtree = true) REQUIRES(mutex_) {
        Stmt s(db_, subtree ? "SELECT 1 FROM attrs WHERE path = ?1 OR (path >= ?2 AND path < ?3) LIMIT 1"
                            : "SELECT 1 FROM attrs WHERE path = ?1");
        Bind(s, key, subtree);
        return s.Step() == SQLITE_ROW;
    }

    // ?1 the key; with subtree ?2 and ?3 bound the keys below it.
    static void Bind(Stmt& s, const std::string& key, bool subtree) {
        s.Text(1, key);
        if (subtree) {
            s.Text(2, key + "/");
            s.Text(3, key + "0"); // '0' follows '/'
        }
    }

    // The current machine's table; without create, only when it exists already.
    bool Open(bool create) REQUIRES(mutex_) {
        fs::path root = Machine::Current().Root();
        if (db_ && root == root_)
            return true;
        Close();
        fs::path file = root / "fileattrs.db";
        fs::path old = root / "fileattrs.json";
        if (!create && ::access(file.c_str(), F_OK) != 0 && ::access(old.c_str(), F_OK) != 0)
            return false;
        if (sqlite3_open_v2(file.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            Close();
            return false;
        }
        sqlite3_busy_timeout(db_, 10000);
        if (sqlite3_exec(db_,
                         "PRAGMA journal_mode=WAL;"
                         "PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE IF NOT EXISTS attrs(path TEXT PRIMARY KEY, bits INTEGER NOT NULL)"
                         " WITHOUT ROWID;",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            Close();
            return false;
        }
        root_ = root;
        ImportOldTable(old);
        return true;
    }

    // Machines made before the table was a database kept it as one JSON object.
    void ImportOldTable(const fs::path& json) REQUIRES(mutex_) {
        std::ifstream in(json);
        if (!in)
            return;
        nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
        in.close();
        if (j.is_object()) {
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (!it->is_number_unsigned())
                    continue;
                Stmt s(db_, "INSERT OR IGNORE INTO attrs(path, bits) VALUES (?1, ?2)");
                s.Text(1, it.key());
                sqlite3_bind_int64(s.stmt, 2, it->get<DWORD>());
                s.Step();
            }
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        }
        std::error_code ec;
        fs::remove(json, ec);
    }

    void Close() REQUIRES(mutex_) {
        if (db_)
            sqlite3_close(db_);
        db_ = nullptr;
        root_.clear();
    }

    locking::Mutex mutex_;
    sqlite3* db_ GUARDED_BY(mutex_) = nullptr;
    fs::path root_ GUARDED_BY(mutex_);
};

BitsTable& Table() {
    static auto* table = new BitsTable();
    return *table;
}

std::string Key(const fs::path& p) {
    return p.lexically_normal().string();
}

} // namespace

std::optional<DWORD> Get(const fs::path& p) {
    return Table().Get(Key(p));
}

void Put(const fs::path& p, DWORD bits) {
    Table().Put(Key(p), bits);
}

void Forget(const fs::path& p, bool subtree) {
    Table().Forget(Key(p), subtree);
}

void Move(const fs::path& from, const fs::path& to) {
    Table().Move(Key(from), Key(to));
}

} // namespace platform::files::bits_table

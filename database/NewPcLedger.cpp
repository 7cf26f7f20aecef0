// The new PC's ledger on SQLite: WAL, one connection held while the ledger lives, the PC's busy handler
// for another program's writer, and one transaction for the rows that gathered while the last was written.
// A ledger SQLite finds damaged when it is opened is kept aside for a look and a new one begun.
#include "NewPcLedger.h"
#include "DataBaseInternal.h"
#include "TaskStore.h"

#include <cwchar>
#include <iterator>

#include <sqlite3.h>

#include "fileapi.h"
#include "sysinfoapi.h"
#include "winbase_files.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace {

using db_internal::ForEachRow;
using db_internal::Log;
using db_internal::LogSqliteError;

constexpr const char* CREATE_STATEMENTS[] = {
    // An old PC of no identity (an earlier version's record named it by an address) is never met again.
    "CREATE TABLE IF NOT EXISTS OldPc (pcKey INTEGER PRIMARY KEY AUTOINCREMENT, identity BLOB UNIQUE, "
    "address TEXT, lastMet INTEGER)",
    "CREATE TABLE IF NOT EXISTS PlacedItem (pcKey INTEGER NOT NULL, source TEXT NOT NULL, target TEXT NOT "
    "NULL, "
    "fileId TEXT, size INTEGER, lastWrite INTEGER, attributes INTEGER, digest BLOB, "
    "PRIMARY KEY (pcKey, source))",
    "CREATE TABLE IF NOT EXISTS TakenIn (name TEXT PRIMARY KEY)",
    // The order of the sessions is their rank: the highest is the newest.
    "CREATE TABLE IF NOT EXISTS TaskSession (session BLOB PRIMARY KEY, rank INTEGER NOT NULL, "
    "openFor INTEGER NOT NULL, oldPc BLOB)",
    // A file about to be renamed into place, written before the rename. Appended only, and settled as a
    // whole at the next stream's start: a row whose placed row names the same file is done with, any other
    // is judged by what stands at its target.
    "CREATE TABLE IF NOT EXISTS PlacingItem (pcKey INTEGER NOT NULL, source TEXT NOT NULL, target TEXT NOT "
    "NULL, fileId TEXT, size INTEGER, digest BLOB)",
    // A part file being written: noted before it is made, ended once it was renamed into place or removed.
    "CREATE TABLE IF NOT EXISTS PartFile (path TEXT PRIMARY KEY)",
    // An item a migration placed, by its source and the target asked for; written before its rename.
    "CREATE TABLE IF NOT EXISTS TaskItem (pcKey INTEGER NOT NULL, migration BLOB NOT NULL, source TEXT NOT "
    "NULL, "
    "requested TEXT NOT NULL, placedAt TEXT NOT NULL, fileId TEXT, placed INTEGER NOT NULL, PRIMARY KEY "
    "(pcKey, "
    "migration, source, requested))",
    "CREATE TABLE IF NOT EXISTS MigrationRun (pcKey INTEGER NOT NULL, session BLOB NOT NULL, migration BLOB "
    "NOT NULL, PRIMARY KEY (pcKey, session))",
    "CREATE TABLE IF NOT EXISTS AppliedSetting (pcKey INTEGER NOT NULL, migration BLOB NOT NULL, name TEXT "
    "NOT NULL, applied INTEGER NOT NULL, PRIMARY KEY (pcKey, migration, name))",
    "CREATE TABLE IF NOT EXISTS SettingFolder (pcKey INTEGER NOT NULL, migration BLOB NOT NULL, folder TEXT "
    "NOT NULL, PRIMARY KEY (pcKey, migration))",
    "CREATE TABLE IF NOT EXISTS InstalledApp (pcKey INTEGER NOT NULL, migration BLOB NOT NULL, name TEXT "
    "NOT NULL, installed INTEGER NOT NULL, PRIMARY KEY (pcKey, migration, name))",
};
constexpr const char* INSERT_OLD_PC =
    "INSERT INTO OldPc (identity, lastMet) VALUES (?, strftime('%s','now')) "
    "ON CONFLICT(identity) DO UPDATE SET lastMet = excluded.lastMet";
constexpr const char* QUERY_OLD_PC = "SELECT pcKey FROM OldPc WHERE identity = ?";
constexpr const char* INSERT_ADDRESS_PC = "INSERT INTO OldPc (identity, address) VALUES (NULL, ?)";
constexpr const char* QUERY_ADDRESS_PC = "SELECT pcKey FROM OldPc WHERE identity IS NULL AND address = ?";
constexpr const char* QUERY_PLACED = "SELECT target, fileId, size, lastWrite, attributes, digest FROM "
                                     "PlacedItem WHERE pcKey = ? AND source = ?";
constexpr const char* UPSERT_PLACED =
    "INSERT OR REPLACE INTO PlacedItem (pcKey, source, target, fileId, size, lastWrite, attributes, digest) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* QUERY_TAKEN_IN = "SELECT count(1) FROM TakenIn WHERE name = ?";
constexpr const char* INSERT_TAKEN_IN = "INSERT OR IGNORE INTO TakenIn (name) VALUES (?)";
constexpr const char* INSERT_PLACING =
    "INSERT INTO PlacingItem (pcKey, source, target, fileId, size, digest) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* QUERY_UNSETTLED = "SELECT pcKey, source, target, fileId, size, digest FROM PlacingItem "
                                        "AS i WHERE NOT EXISTS (SELECT 1 FROM "
                                        "PlacedItem AS p WHERE p.pcKey = i.pcKey AND p.source = i.source AND "
                                        "p.fileId IS i.fileId AND p.digest IS "
                                        "i.digest)";
constexpr const char* DELETE_PLACING = "DELETE FROM PlacingItem";
constexpr const char* INSERT_PART = "INSERT OR IGNORE INTO PartFile (path) VALUES (?)";
constexpr const char* DELETE_PART = "DELETE FROM PartFile WHERE path = ?";
constexpr const char* QUERY_PARTS = "SELECT path FROM PartFile ORDER BY path";
constexpr const char* CLEAR_PARTS = "DELETE FROM PartFile";
constexpr const char* UPSERT_ITEM =
    "INSERT OR REPLACE INTO TaskItem (pcKey, migration, source, requested, placedAt, "
    "fileId, placed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* MARK_ITEM_PLACED =
    "UPDATE TaskItem SET placedAt = ?5, placed = 1 WHERE pcKey = ?1 AND migration = "
    "?2 AND source = ?3 AND requested = ?4";
constexpr const char* QUERY_ITEMS =
    "SELECT source, requested, placedAt, fileId, placed FROM TaskItem WHERE pcKey = ? AND migration = ?";
constexpr const char* DELETE_UNPLACED =
    "DELETE FROM TaskItem WHERE pcKey = ? AND migration = ? AND placed = 0";
constexpr const char* DELETE_ITEMS = "DELETE FROM TaskItem WHERE pcKey = ? AND migration = ?";
constexpr const char* KEPT_RUNS = "CREATE TEMP TABLE IF NOT EXISTS KeptRun (session BLOB PRIMARY KEY)";
constexpr const char* CLEAR_KEPT_RUNS = "DELETE FROM temp.KeptRun";
constexpr const char* INSERT_KEPT_RUN = "INSERT OR IGNORE INTO temp.KeptRun (session) VALUES (?)";
constexpr const char* DELETE_UNKEPT_ITEMS = "DELETE FROM TaskItem WHERE NOT (pcKey = ?1 AND migration = ?2) "
                                            "AND NOT EXISTS (SELECT 1 FROM MigrationRun "
                                            "AS r WHERE r.pcKey = TaskItem.pcKey AND r.migration = "
                                            "TaskItem.migration AND r.session IN (SELECT session "
                                            "FROM temp.KeptRun))";
constexpr const char* QUERY_UNNAMED_MIGRATION =
    "SELECT migration FROM MigrationRun WHERE pcKey = 0 AND session = ?";
constexpr const char* ADOPT_ITEMS =
    "UPDATE OR REPLACE TaskItem SET pcKey = ?1, migration = ?2 WHERE pcKey = 0 AND migration = ?3";
constexpr const char* INSERT_EARLIER_RUN =
    "INSERT OR IGNORE INTO MigrationRun (pcKey, session, migration) VALUES (0, ?, ?)";

bool BindText(sqlite3_stmt* s, int index, const std::string& text) {
    return sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool BindBlob(sqlite3_stmt* s, int index, const std::string& bytes) {
    if (bytes.empty())
        return sqlite3_bind_null(s, index) == SQLITE_OK;
    return sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool BindItem(sqlite3_stmt* s, int64_t oldPc, const std::string& migration, const NewPcLedger::TaskItem& item,
              bool all) {
    return sqlite3_bind_int64(s, 1, oldPc) == SQLITE_OK &&
           (migration.empty() ? sqlite3_bind_null(s, 2)
                              : sqlite3_bind_blob(s, 2, migration.data(), static_cast<int>(migration.size()),
                                                  SQLITE_TRANSIENT)) == SQLITE_OK &&
           BindText(s, 3, platform::WideToUtf8(item.source)) &&
           BindText(s, 4, platform::WideToUtf8(item.requested)) &&
           (!all || (BindText(s, 5, platform::WideToUtf8(item.placedAt)) && BindText(s, 6, item.fileId) &&
                     sqlite3_bind_int(s, 7, item.placed ? 1 : 0) == SQLITE_OK));
}

std::string ColumnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

std::string ColumnBlob(sqlite3_stmt* s, int column) {
    const void* blob = sqlite3_column_blob(s, column);
    return blob ? std::string(static_cast<const char*>(blob),
                              static_cast<size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

bool Exec(sqlite3* db, const char* sql, const wchar_t* function) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        Log(LOG_LEVEL_ERROR, L"SQLite error:" + platform::Utf8ToWide(message ? message : sqlite3_errstr(rc)),
            function);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

// A transaction that takes the write lock at once, so that a second program's writer is waited for by
// the busy handler here and never fails the commit.
struct Transaction {
    sqlite3* db;
    const wchar_t* function;
    bool begun = false;
    bool Begin() { return begun = Exec(db, "BEGIN IMMEDIATE", function); }
    bool Commit() {
        begun = !Exec(db, "COMMIT", function);
        return !begun;
    }
    ~Transaction() {
        if (begun)
            Exec(db, "ROLLBACK", function);
    }
};

bool BindPlaced(sqlite3_stmt* s, int64_t oldPc, const NewPcLedger::Placed& placed) {
    return sqlite3_bind_int64(s, 1, oldPc) == SQLITE_OK &&
           BindText(s, 2, platform::WideToUtf8(placed.source)) &&
           BindText(s, 3, platform::WideToUtf8(placed.target)) && BindText(s, 4, placed.fileId) &&
           sqlite3_bind_int64(s, 5, static_cast<int64_t>(placed.size)) == SQLITE_OK &&
           sqlite3_bind_int64(s, 6, static_cast<int64_t>(placed.lastWrite)) == SQLITE_OK &&
           sqlite3_bind_int64(s, 7, placed.attributes) == SQLITE_OK && BindBlob(s, 8, placed.digest);
}

bool BindPlacing(sqlite3_stmt* s, int64_t oldPc, const NewPcLedger::Placed& placing) {
    return sqlite3_bind_int64(s, 1, oldPc) == SQLITE_OK &&
           BindText(s, 2, platform::WideToUtf8(placing.source)) &&
           BindText(s, 3, platform::WideToUtf8(placing.target)) && BindText(s, 4, placing.fileId) &&
           sqlite3_bind_int64(s, 5, static_cast<int64_t>(placing.size)) == SQLITE_OK &&
           BindBlob(s, 6, placing.digest);
}

// The connections of one program (the mailbox's, the placing's, the settings') open and check the ledger
// one at a time: one that met the damaged file must have kept it aside and begun the new one before
// another looks, or the second would take the new ledger for the damaged one.
locking::Mutex& OpeningLock() {
    static locking::Mutex lock;
    return lock;
}

// SQLite's word that the file is damaged, or no database at all. Anything else (busy, unreadable, a full
// disk) may pass, and the file is left as it is.
bool IsDamage(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

enum class Health { SOUND, DAMAGED, UNUSABLE };

// Closes a connection to a damaged file without the checkpoint SQLite makes at the last close, so that
// neither the file nor its WAL is changed before they are kept aside.
void CloseUnchanged(sqlite3* db) {
    if (!db)
        return;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
}

// Walks the file before anything is written to it: every page of every table is read once (the quick
// check, which leaves the indexes' agreement with their tables alone), so that a damaged ledger is known
// at its start and not by rows it loses later. reason: SQLite's word when it is not sound.
Health Check(sqlite3* db, std::wstring& reason) {
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    std::string verdict;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(check, 0);
            verdict = text ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK)
        reason = db_internal::ErrorText(db, rc);
    sqlite3_finalize(check);
    if (rc != SQLITE_OK)
        return IsDamage(rc) ? Health::DAMAGED : Health::UNUSABLE;
    if (verdict == "ok")
        return Health::SOUND;
    // One line in the log: the check's first finding comes after a line naming the database.
    for (char& c : verdict)
        if (c == '\n')
            c = ' ';
    reason = platform::Utf8ToWide(verdict);
    return Health::DAMAGED;
}

// Opens the ledger at path, checks it and makes its tables; db: the connection when sound.
Health OpenChecked(const std::wstring& path, sqlite3*& db, std::wstring& reason, const wchar_t* function) {
    db = nullptr;
    int rc = sqlite3_open_v2(platform::WideToUtf8(path).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             platform::sqlite::WindowsVfs());
    if (rc != SQLITE_OK) {
        reason = db_internal::ErrorText(db, rc);
        Log(LOG_LEVEL_ERROR,
            L"SQLite error:Open ledger failed,error code is " + std::to_wstring(rc) + L",reason:" + reason,
            function);
        CloseUnchanged(db);
        db = nullptr;
        return IsDamage(rc) ? Health::DAMAGED : Health::UNUSABLE;
    }
    sqlite3_busy_handler(db, TaskStore::BusyHandler, db);
    const Health health = Check(db, reason);
    if (health != Health::SOUND) {
        if (health == Health::UNUSABLE)
            Log(LOG_LEVEL_ERROR, L"SQLite error:" + reason, function);
        CloseUnchanged(db);
        db = nullptr;
        return health;
    }
    // A commit in WAL mode with normal syncing reaches the file at once and outlives the program's end;
    // only a power cut may take the newest transactions back, never leave the file damaged.
    bool made =
        Exec(db, "PRAGMA journal_mode=WAL", function) && Exec(db, "PRAGMA synchronous=NORMAL", function);
    for (const char* sql : CREATE_STATEMENTS)
        made = made && Exec(db, sql, function);
    if (!made) {
        const int code = sqlite3_extended_errcode(db);
        reason = db_internal::ErrorText(db, code);
        CloseUnchanged(db);
        db = nullptr;
        return IsDamage(code) ? Health::DAMAGED : Health::UNUSABLE;
    }
    return Health::SOUND;
}

// The name a damaged ledger is kept under beside its own: that name, "damaged" and the time it was found
// (UTC), with a count when that is taken, so that no earlier one is ever overwritten. Its WAL and shared
// memory keep SQLite's suffixes after it, so that SQLite opens the three together for a look.
std::wstring AsideName(const std::wstring& path) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    wchar_t stamp[40] = {};
    swprintf(stamp, std::size(stamp), L".damaged-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
             now.wHour, now.wMinute, now.wSecond);
    for (int count = 1; count < 1000; ++count) {
        const std::wstring name = path + stamp + (count > 1 ? L"-" + std::to_wstring(count) : std::wstring());
        if (!Exists(name) && !Exists(name + L"-wal") && !Exists(name + L"-shm"))
            return name;
    }
    return std::wstring();
}

// Moves the closed, damaged ledger and what lies beside it to aside. Its WAL goes first and must go: a new
// ledger that met it at its name would take its pages for its own. False when the ledger stays where it
// is (with its WAL).
bool MoveAside(const std::wstring& path, const std::wstring& aside) {
    const std::wstring wal = path + L"-wal", shm = path + L"-shm";
    const bool hadWal = Exists(wal);
    if (hadWal && !MoveFileExW(wal.c_str(), (aside + L"-wal").c_str(), 0))
        return false;
    if (!MoveFileExW(path.c_str(), aside.c_str(), 0)) {
        if (hadWal)
            MoveFileExW((aside + L"-wal").c_str(), wal.c_str(), 0);
        return false;
    }
    // The shared memory is only an index of the WAL, which SQLite makes anew for a new ledger: kept with
    // the rest when it can be, harmless where it is when not.
    if (Exists(shm))
        MoveFileExW(shm.c_str(), (aside + L"-shm").c_str(), 0);
    return true;
}

} // namespace

NewPcLedger::NewPcLedger(std::wstring path) : path_(std::move(path)) {}

NewPcLedger::~NewPcLedger() {
    locking::MutexLock lock(dbLock_);
    if (db_)
        FlushLocked();
    for (sqlite3_stmt* prepared : rowStmts_)
        sqlite3_finalize(prepared);
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool NewPcLedger::Open() {
    locking::MutexLock lock(dbLock_);
    return OpenLocked();
}

bool NewPcLedger::IsOpen() {
    locking::MutexLock lock(dbLock_);
    return db_ != nullptr;
}

bool NewPcLedger::OpenLocked() {
    const wchar_t* function = L"NewPcLedger::Open";
    if (db_)
        return true;
    if (path_.empty())
        return false;
    locking::MutexLock opening(OpeningLock());
    sqlite3* db = nullptr;
    std::wstring reason;
    Health health = OpenChecked(path_, db, reason, function);
    if (health == Health::DAMAGED) {
        // A ledger that cannot be read would leave every later placing and setting unrecorded. It is kept
        // for a look and a new one begun, which knows nothing placed before: no file already at a target
        // is then taken for one this PC placed, and each keeps its name.
        const std::wstring aside = AsideName(path_);
        if (aside.empty() || !MoveAside(path_, aside)) {
            Log(LOG_LEVEL_ERROR,
                L"The ledger " + path_ + L" is damaged (" + reason +
                    L") and could not be moved aside: nothing is recorded in it",
                function);
            return false;
        }
        Log(LOG_LEVEL_ERROR,
            L"The ledger " + path_ + L" is damaged (" + reason + L"): it is kept as " + aside +
                L" and a new ledger is begun",
            function);
        health = OpenChecked(path_, db, reason, function);
    }
    if (health != Health::SOUND)
        return false;
    db_ = db;
    return true;
}

int64_t NewPcLedger::MeetOldPc(const std::string& identity) {
    const wchar_t* function = L"NewPcLedger::MeetOldPc";
    if (identity.size() != IDENTITY_SIZE)
        return 0;
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return 0;
    if (!db_internal::RunWrite(
            db_, INSERT_OLD_PC, [&](sqlite3_stmt* s) { return BindBlob(s, 1, identity); }, function))
        return 0;
    int64_t key = 0;
    ForEachRow(
        db_, QUERY_OLD_PC, function,
        [&](sqlite3_stmt* s) {
            key = sqlite3_column_int64(s, 0);
            return false;
        },
        [&](sqlite3_stmt* s) { return BindBlob(s, 1, identity); });
    return key;
}

std::optional<NewPcLedger::Placed> NewPcLedger::FindPlaced(int64_t oldPc, const std::wstring& source) {
    if (oldPc <= 0)
        return std::nullopt;
    locking::MutexLock lock(dbLock_);
    // A row still gathered is read as well.
    if (!OpenLocked() || !FlushLocked())
        return std::nullopt;
    std::optional<Placed> found;
    const std::string key = platform::WideToUtf8(source);
    ForEachRow(
        db_, QUERY_PLACED, L"NewPcLedger::FindPlaced",
        [&](sqlite3_stmt* s) {
            Placed placed;
            placed.source = source;
            placed.target = platform::Utf8ToWide(ColumnText(s, 0));
            placed.fileId = ColumnText(s, 1);
            placed.size = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
            placed.lastWrite = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
            placed.attributes = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
            placed.digest = ColumnBlob(s, 5);
            found = std::move(placed);
            return false;
        },
        [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, oldPc) == SQLITE_OK && BindText(s, 2, key); });
    return found;
}

bool NewPcLedger::NotePlaced(int64_t oldPc, const Placed& placed) {
    return oldPc > 0 && Queue(Pending{oldPc, placed, Row::PLACED, {}, {}}) > 0;
}

uint64_t NewPcLedger::Queue(Pending pending) {
    uint64_t noted = 0;
    {
        locking::MutexLock lock(queueLock_);
        queue_.push_back(std::move(pending));
        noted = ++queued_;
        if (queue_.size() < BATCH_ROWS)
            return noted;
    }
    // The thread that fills a batch writes it; while another writes, the rows wait for the next one.
    if (dbLock_.TryLock()) {
        FlushLocked();
        dbLock_.Unlock();
    }
    return noted;
}

bool NewPcLedger::Flush() {
    locking::MutexLock lock(dbLock_);
    return FlushLocked();
}

bool NewPcLedger::FlushLocked() {
    std::vector<Pending> batch;
    uint64_t last = 0;
    {
        locking::MutexLock queued(queueLock_);
        batch.swap(queue_);
        last = queued_;
    }
    const bool written = batch.empty() || (OpenLocked() && WriteBatch(batch));
    // Rows that could not be written are not tried again: their files are kept beside, never replaced.
    written_.store(last, std::memory_order_release);
    return written;
}

bool NewPcLedger::WriteBatch(const std::vector<Pending>& batch) {
    const wchar_t* function = L"NewPcLedger::NotePlaced";
    Transaction transaction{db_, function};
    if (!transaction.Begin())
        return false;
    static constexpr const char* SQL[] = {UPSERT_PLACED, INSERT_PLACING, INSERT_PART,
                                          DELETE_PART,   UPSERT_ITEM,    MARK_ITEM_PLACED};
    static_assert(std::size(SQL) == static_cast<size_t>(Row::COUNT));
    bool written = true;
    for (size_t i = 0; written && i < batch.size(); ++i) {
        const Pending& row = batch[i];
        // Prepared once for the connection: a stream writes many small transactions of these.
        sqlite3_stmt*& stmt = rowStmts_[static_cast<size_t>(row.row)];
        if (!stmt && sqlite3_prepare_v3(db_, SQL[static_cast<size_t>(row.row)], -1, SQLITE_PREPARE_PERSISTENT,
                                        &stmt, nullptr) != SQLITE_OK) {
            written = false;
            break;
        }
        switch (row.row) {
        case Row::PLACED:
            written = BindPlaced(stmt, row.oldPc, row.placed);
            break;
        case Row::PLACING:
            written = BindPlacing(stmt, row.oldPc, row.placed);
            break;
        case Row::ITEM_PLACING:
            written = BindItem(stmt, row.oldPc, row.migration, row.item, true);
            break;
        case Row::ITEM_PLACED:
            written = BindItem(stmt, row.oldPc, row.migration, row.item, false) &&
                      BindText(stmt, 5, platform::WideToUtf8(row.item.placedAt));
            break;
        default:
            written = BindText(stmt, 1, platform::WideToUtf8(row.placed.target));
            break;
        }
        written = written && sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
    }
    if (!written)
        LogSqliteError(db_, function);
    return written && transaction.Commit();
}

bool NewPcLedger::WasTakenIn(const std::string& name) {
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    bool taken = false;
    ForEachRow(
        db_, QUERY_TAKEN_IN, L"NewPcLedger::WasTakenIn",
        [&](sqlite3_stmt* s) {
            taken = sqlite3_column_int(s, 0) > 0;
            return false;
        },
        [&](sqlite3_stmt* s) { return BindText(s, 1, name); });
    return taken;
}

bool NewPcLedger::TakeIn(const std::string& name, const std::vector<std::pair<std::string, Placed>>& placed) {
    const wchar_t* function = L"NewPcLedger::TakeIn";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin())
        return false;
    // Each address once, under an old PC of no identity.
    std::vector<std::pair<std::string, int64_t>> keys;
    sqlite3* const db = db_; // the lambda runs under the lock held here
    auto keyOf = [&](const std::string& address) -> int64_t {
        for (const auto& [known, key] : keys)
            if (known == address)
                return key;
        int64_t key = 0;
        auto bind = [&](sqlite3_stmt* s) { return BindText(s, 1, address); };
        auto read = [&](sqlite3_stmt* s) {
            key = sqlite3_column_int64(s, 0);
            return false;
        };
        ForEachRow(db, QUERY_ADDRESS_PC, function, read, bind);
        if (key == 0 && db_internal::RunWrite(db, INSERT_ADDRESS_PC, bind, function))
            key = sqlite3_last_insert_rowid(db);
        keys.emplace_back(address, key);
        return key;
    };
    for (const auto& row : placed) {
        const NewPcLedger::Placed& file = row.second;
        const int64_t key = keyOf(row.first);
        if (key == 0 ||
            !db_internal::RunWrite(
                db_, UPSERT_PLACED, [&](sqlite3_stmt* s) { return BindPlaced(s, key, file); }, function))
            return false;
    }
    return db_internal::RunWrite(
               db_, INSERT_TAKEN_IN, [&](sqlite3_stmt* s) { return BindText(s, 1, name); }, function) &&
           transaction.Commit();
}

namespace {

constexpr const char* QUERY_SESSIONS = "SELECT session, openFor, oldPc FROM TaskSession ORDER BY rank DESC";
constexpr const char* DELETE_SESSIONS = "DELETE FROM TaskSession";
constexpr const char* INSERT_SESSION =
    "INSERT OR IGNORE INTO TaskSession (session, rank, openFor, oldPc) VALUES (?, ?, ?, ?)";

} // namespace

std::optional<std::vector<NewPcLedger::KeptSession>> NewPcLedger::KeptSessions() {
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return std::nullopt;
    std::vector<KeptSession> sessions;
    const bool read = ForEachRow(db_, QUERY_SESSIONS, L"NewPcLedger::KeptSessions", [&](sqlite3_stmt* s) {
        KeptSession kept;
        kept.session = ColumnBlob(s, 0);
        kept.openFor = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
        kept.oldPc = ColumnBlob(s, 2);
        // A row of another size names no session this PC could be asked about.
        if (kept.session.size() == 16)
            sessions.push_back(std::move(kept));
        return true;
    });
    if (!read)
        return std::nullopt;
    return sessions;
}

bool NewPcLedger::KeepSessions(const std::vector<KeptSession>& newestFirst, const std::string& takenIn) {
    const wchar_t* function = L"NewPcLedger::KeepSessions";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin() || !Exec(db_, DELETE_SESSIONS, function))
        return false;
    int64_t rank = static_cast<int64_t>(newestFirst.size());
    for (const KeptSession& kept : newestFirst) {
        auto bind = [&](sqlite3_stmt* s) {
            return BindBlob(s, 1, kept.session) && sqlite3_bind_int64(s, 2, rank) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 3, kept.openFor) == SQLITE_OK && BindBlob(s, 4, kept.oldPc);
        };
        if (!db_internal::RunWrite(db_, INSERT_SESSION, bind, function))
            return false;
        --rank;
    }
    if (!takenIn.empty() &&
        !db_internal::RunWrite(
            db_, INSERT_TAKEN_IN, [&](sqlite3_stmt* s) { return BindText(s, 1, takenIn); }, function))
        return false;
    return transaction.Commit();
}

uint64_t NewPcLedger::NotePlacing(int64_t oldPc, const Placed& placing) {
    return oldPc > 0 ? Queue(Pending{oldPc, placing, Row::PLACING, {}, {}}) : 0;
}

bool NewPcLedger::Written(uint64_t noted) {
    if (noted == 0)
        return false;
    if (noted <= written_.load(std::memory_order_acquire))
        return true;
    locking::MutexLock lock(dbLock_);
    // Another placing thread's transaction may have taken the row in while this one waited; otherwise
    // the next one takes it, since it was gathered before.
    return noted <= written_.load(std::memory_order_relaxed) || FlushLocked();
}

uint64_t NewPcLedger::NotePart(const std::wstring& path, bool made) {
    if (path_.empty() || path.empty())
        return 0;
    Pending pending;
    pending.placed.target = path;
    pending.row = made ? Row::PART_MADE : Row::PART_ENDED;
    return Queue(std::move(pending));
}

std::optional<std::vector<std::wstring>> NewPcLedger::Parts() {
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked() || !FlushLocked())
        return std::nullopt;
    std::vector<std::wstring> parts;
    if (!ForEachRow(db_, QUERY_PARTS, L"NewPcLedger::Parts", [&](sqlite3_stmt* s) {
            parts.push_back(platform::Utf8ToWide(ColumnText(s, 0)));
            return true;
        }))
        return std::nullopt;
    return parts;
}

bool NewPcLedger::KeepParts(const std::vector<std::wstring>& kept) {
    const wchar_t* function = L"NewPcLedger::KeepParts";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked() || !FlushLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin() || !Exec(db_, CLEAR_PARTS, function))
        return false;
    for (const std::wstring& part : kept)
        if (!db_internal::RunWrite(
                db_, INSERT_PART, [&](sqlite3_stmt* s) { return BindText(s, 1, platform::WideToUtf8(part)); },
                function))
            return false;
    return transaction.Commit();
}

bool NewPcLedger::TakeInParts(const std::string& name, const std::vector<std::wstring>& parts) {
    const wchar_t* function = L"NewPcLedger::TakeInParts";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin())
        return false;
    for (const std::wstring& part : parts)
        if (!db_internal::RunWrite(
                db_, INSERT_PART, [&](sqlite3_stmt* s) { return BindText(s, 1, platform::WideToUtf8(part)); },
                function))
            return false;
    return db_internal::RunWrite(
               db_, INSERT_TAKEN_IN, [&](sqlite3_stmt* s) { return BindText(s, 1, name); }, function) &&
           transaction.Commit();
}

bool NewPcLedger::Unsettled(std::vector<std::pair<int64_t, Placed>>& rows) {
    rows.clear();
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked() || !FlushLocked())
        return false;
    return ForEachRow(db_, QUERY_UNSETTLED, L"NewPcLedger::Unsettled", [&](sqlite3_stmt* s) {
        Placed placing;
        placing.source = platform::Utf8ToWide(ColumnText(s, 1));
        placing.target = platform::Utf8ToWide(ColumnText(s, 2));
        placing.fileId = ColumnText(s, 3);
        placing.size = static_cast<uint64_t>(sqlite3_column_int64(s, 4));
        placing.digest = ColumnBlob(s, 5);
        rows.emplace_back(sqlite3_column_int64(s, 0), std::move(placing));
        return true;
    });
}

bool NewPcLedger::Settle(const std::vector<std::pair<int64_t, Placed>>& placed) {
    const wchar_t* function = L"NewPcLedger::Settle";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin())
        return false;
    for (const auto& row : placed) {
        const int64_t oldPc = row.first;
        const Placed& file = row.second;
        if (!db_internal::RunWrite(
                db_, UPSERT_PLACED, [&](sqlite3_stmt* s) { return BindPlaced(s, oldPc, file); }, function))
            return false;
    }
    return Exec(db_, DELETE_PLACING, function) && transaction.Commit();
}

namespace {

constexpr const char* QUERY_MIGRATION = "SELECT migration FROM MigrationRun WHERE pcKey = ? AND session = ?";
constexpr const char* UPSERT_MIGRATION =
    "INSERT OR REPLACE INTO MigrationRun (pcKey, session, migration) VALUES (?, ?, ?)";
constexpr const char* UPSERT_SETTING =
    "INSERT OR REPLACE INTO AppliedSetting (pcKey, migration, name, applied) VALUES (?, ?, ?, ?)";
constexpr const char* UPSERT_APPLICATION =
    "INSERT OR REPLACE INTO InstalledApp (pcKey, migration, name, installed) VALUES (?, ?, ?, ?)";
constexpr const char* QUERY_INSTALLED =
    "SELECT name FROM InstalledApp WHERE pcKey = ? AND migration = ? AND installed = 1 ORDER BY name";
constexpr const char* QUERY_APPLIED =
    "SELECT name FROM AppliedSetting WHERE pcKey = ? AND migration = ? AND applied = 1 ORDER BY name";
constexpr const char* QUERY_FOLDER = "SELECT folder FROM SettingFolder WHERE pcKey = ? AND migration = ?";
constexpr const char* UPSERT_FOLDER =
    "INSERT OR REPLACE INTO SettingFolder (pcKey, migration, folder) VALUES (?, ?, ?)";

bool BindMigration(sqlite3_stmt* s, int64_t oldPc, const std::string& migration) {
    return sqlite3_bind_int64(s, 1, oldPc) == SQLITE_OK && BindBlob(s, 2, migration);
}

} // namespace

std::string NewPcLedger::JoinMigration(int64_t oldPc, const std::string& current,
                                       const std::vector<std::string>& continued, bool* joined) {
    const wchar_t* function = L"NewPcLedger::JoinMigration";
    if (oldPc < 0 || current.size() != IDENTITY_SIZE)
        return {};
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return {};
    std::string migration;
    for (const std::string& session : continued) {
        if (session.size() != IDENTITY_SIZE || session == current)
            continue;
        ForEachRow(
            db_, QUERY_MIGRATION, function,
            [&](sqlite3_stmt* s) {
                migration = ColumnBlob(s, 0);
                return false;
            },
            [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, session); });
        if (!migration.empty())
            break;
    }
    // A run taken up again under the session it already had keeps its migration too.
    if (migration.empty())
        ForEachRow(
            db_, QUERY_MIGRATION, function,
            [&](sqlite3_stmt* s) {
                migration = ColumnBlob(s, 0);
                return false;
            },
            [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, current); });
    if (joined)
        *joined = !migration.empty();
    if (migration.empty())
        migration = current;
    if (!db_internal::RunWrite(
            db_, UPSERT_MIGRATION,
            [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, current) && BindBlob(s, 3, migration); },
            function))
        return {};
    return migration;
}

bool NewPcLedger::NoteSetting(int64_t oldPc, const std::string& migration, const std::wstring& name,
                              bool applied) {
    return NoteMigrationRow(UPSERT_SETTING, L"NewPcLedger::NoteSetting", oldPc, migration, name, applied);
}

bool NewPcLedger::NoteMigrationRow(const char* upsert, const wchar_t* function, int64_t oldPc,
                                   const std::string& migration, const std::wstring& name, bool done) {
    if (migration.empty())
        return false;
    locking::MutexLock lock(dbLock_);
    return OpenLocked() && db_internal::RunWrite(
                               db_, upsert,
                               [&](sqlite3_stmt* s) {
                                   return BindMigration(s, oldPc, migration) &&
                                          BindText(s, 3, platform::WideToUtf8(name)) &&
                                          sqlite3_bind_int(s, 4, done ? 1 : 0) == SQLITE_OK;
                               },
                               function);
}

std::vector<std::wstring> NewPcLedger::MigrationTexts(const char* query, const wchar_t* function,
                                                      int64_t oldPc, const std::string& migration,
                                                      bool first) {
    std::vector<std::wstring> texts;
    if (migration.empty())
        return texts;
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return texts;
    ForEachRow(
        db_, query, function,
        [&](sqlite3_stmt* s) {
            texts.push_back(platform::Utf8ToWide(ColumnText(s, 0)));
            return !first;
        },
        [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration); });
    return texts;
}

std::vector<std::wstring> NewPcLedger::AppliedSettings(int64_t oldPc, const std::string& migration) {
    return MigrationTexts(QUERY_APPLIED, L"NewPcLedger::AppliedSettings", oldPc, migration, false);
}

std::wstring NewPcLedger::SettingFolder(int64_t oldPc, const std::string& migration) {
    std::vector<std::wstring> folder =
        MigrationTexts(QUERY_FOLDER, L"NewPcLedger::SettingFolder", oldPc, migration, true);
    return folder.empty() ? std::wstring() : folder.front();
}

bool NewPcLedger::NoteSettingFolder(int64_t oldPc, const std::string& migration, const std::wstring& folder) {
    if (migration.empty() || folder.empty())
        return false;
    locking::MutexLock lock(dbLock_);
    return OpenLocked() && db_internal::RunWrite(
                               db_, UPSERT_FOLDER,
                               [&](sqlite3_stmt* s) {
                                   return BindMigration(s, oldPc, migration) &&
                                          BindText(s, 3, platform::WideToUtf8(folder));
                               },
                               L"NewPcLedger::NoteSettingFolder");
}

bool NewPcLedger::NoteApplication(int64_t oldPc, const std::string& migration, const std::wstring& name,
                                  bool installed) {
    if (name.empty())
        return false;
    return NoteMigrationRow(UPSERT_APPLICATION, L"NewPcLedger::NoteApplication", oldPc, migration, name,
                            installed);
}

std::vector<std::wstring> NewPcLedger::InstalledApplications(int64_t oldPc, const std::string& migration) {
    return MigrationTexts(QUERY_INSTALLED, L"NewPcLedger::InstalledApplications", oldPc, migration, false);
}

uint64_t NewPcLedger::NoteTaskItem(int64_t oldPc, const std::string& migration, const TaskItem& item) {
    if (path_.empty() || migration.empty())
        return 0;
    Pending pending;
    pending.oldPc = oldPc;
    pending.row = item.placed ? Row::ITEM_PLACED : Row::ITEM_PLACING;
    pending.migration = migration;
    pending.item = item;
    return Queue(std::move(pending));
}

std::optional<std::vector<NewPcLedger::TaskItem>> NewPcLedger::TaskItems(int64_t oldPc,
                                                                         const std::string& migration) {
    locking::MutexLock lock(dbLock_);
    if (migration.empty() || !OpenLocked() || !FlushLocked())
        return std::nullopt;
    std::vector<TaskItem> items;
    const bool read = ForEachRow(
        db_, QUERY_ITEMS, L"NewPcLedger::TaskItems",
        [&](sqlite3_stmt* s) {
            TaskItem item;
            item.source = platform::Utf8ToWide(ColumnText(s, 0));
            item.requested = platform::Utf8ToWide(ColumnText(s, 1));
            item.placedAt = platform::Utf8ToWide(ColumnText(s, 2));
            item.fileId = ColumnText(s, 3);
            item.placed = sqlite3_column_int(s, 4) != 0;
            items.push_back(std::move(item));
            return true;
        },
        [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration); });
    if (!read)
        return std::nullopt;
    return items;
}

bool NewPcLedger::RunItems(const char* sql, const wchar_t* function, int64_t oldPc,
                           const std::string& migration, const std::vector<TaskItem>& items) {
    for (const TaskItem& item : items)
        if (!db_internal::RunWrite(
                db_, sql, [&](sqlite3_stmt* s) { return BindItem(s, oldPc, migration, item, false); },
                function))
            return false;
    return true;
}

bool NewPcLedger::SettleTaskItems(int64_t oldPc, const std::string& migration,
                                  const std::vector<TaskItem>& found) {
    const wchar_t* function = L"NewPcLedger::SettleTaskItems";
    static constexpr const char* SETTLE =
        "UPDATE TaskItem SET placed = 1 WHERE pcKey = ?1 AND migration = ?2 AND "
        "source = ?3 AND requested = ?4";
    locking::MutexLock lock(dbLock_);
    if (migration.empty() || !OpenLocked() || !FlushLocked())
        return false;
    Transaction transaction{db_, function};
    return transaction.Begin() && RunItems(SETTLE, function, oldPc, migration, found) &&
           db_internal::RunWrite(
               db_, DELETE_UNPLACED, [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration); },
               function) &&
           transaction.Commit();
}

bool NewPcLedger::ClearTaskItems(int64_t oldPc, const std::string& migration) {
    locking::MutexLock lock(dbLock_);
    if (migration.empty() || !OpenLocked() || !FlushLocked())
        return false;
    return db_internal::RunWrite(
        db_, DELETE_ITEMS, [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration); },
        L"NewPcLedger::ClearTaskItems");
}

bool NewPcLedger::KeepTaskItems(const std::vector<std::string>& kept, int64_t oldPc,
                                const std::string& migration) {
    const wchar_t* function = L"NewPcLedger::KeepTaskItems";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked() || !FlushLocked() || !Exec(db_, KEPT_RUNS, function))
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin() || !Exec(db_, CLEAR_KEPT_RUNS, function))
        return false;
    for (const std::string& session : kept)
        if (!db_internal::RunWrite(
                db_, INSERT_KEPT_RUN, [&](sqlite3_stmt* s) { return BindBlob(s, 1, session); }, function))
            return false;
    return db_internal::RunWrite(
               db_, DELETE_UNKEPT_ITEMS, [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration); },
               function) &&
           transaction.Commit();
}

bool NewPcLedger::AdoptTaskItems(const std::vector<std::string>& sessions, int64_t oldPc,
                                 const std::string& migration) {
    const wchar_t* function = L"NewPcLedger::AdoptTaskItems";
    locking::MutexLock lock(dbLock_);
    if (oldPc == 0 || migration.empty() || !OpenLocked() || !FlushLocked())
        return false;
    std::string unnamed;
    for (const std::string& session : sessions) {
        ForEachRow(
            db_, QUERY_UNNAMED_MIGRATION, function,
            [&](sqlite3_stmt* s) {
                unnamed = ColumnBlob(s, 0);
                return false;
            },
            [&](sqlite3_stmt* s) { return BindBlob(s, 1, session); });
        if (!unnamed.empty())
            break;
    }
    if (unnamed.empty())
        return false;
    return db_internal::RunWrite(
               db_, ADOPT_ITEMS,
               [&](sqlite3_stmt* s) { return BindMigration(s, oldPc, migration) && BindBlob(s, 3, unnamed); },
               function) &&
           sqlite3_changes(db_) > 0;
}

bool NewPcLedger::TakeInTasks(const std::string& name, const std::vector<EarlierTask>& tasks) {
    const wchar_t* function = L"NewPcLedger::TakeInTasks";
    locking::MutexLock lock(dbLock_);
    if (!OpenLocked())
        return false;
    Transaction transaction{db_, function};
    if (!transaction.Begin())
        return false;
    for (const EarlierTask& task : tasks) {
        if (task.sessions.empty())
            continue;
        const std::string& migration = task.sessions.front();
        for (const std::string& session : task.sessions)
            if (!db_internal::RunWrite(
                    db_, INSERT_EARLIER_RUN,
                    [&](sqlite3_stmt* s) { return BindBlob(s, 1, session) && BindBlob(s, 2, migration); },
                    function))
                return false;
        for (const TaskItem& item : task.items)
            if (!db_internal::RunWrite(
                    db_, UPSERT_ITEM, [&](sqlite3_stmt* s) { return BindItem(s, 0, migration, item, true); },
                    function))
                return false;
    }
    return db_internal::RunWrite(
               db_, INSERT_TAKEN_IN, [&](sqlite3_stmt* s) { return BindText(s, 1, name); }, function) &&
           transaction.Commit();
}

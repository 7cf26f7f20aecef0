// The task database's file and its connections: where it lives, its tables and their upgrades, the busy
// handler and transactions, and the statements each kind of rows runs through them.
#include "TaskStore.h"
#include "DataBaseInternal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <sstream>
#include <string_view>

#include <sqlite3.h>

#include "DEFile.h"
#include "QrLogger.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "securec.h"
#include "shlobj.h"
#include "windows.h"
#include "wtsapi32.h"

namespace {

constexpr const char* DB_FOLDER_SUFFIX = "\\Vaved\\Relocra";
constexpr const char* DB_FILE_NAME = "relocra.db";
constexpr int BUSY_HANDLER_MAX_CALLS = 500;
constexpr int BUSY_WAITS_MS[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int EXECUTE_BUSY_PAUSES = 3;
constexpr DWORD EXECUTE_BUSY_PAUSE_MS = 500;

struct UpgradeStep {
    const char* probe;
    const char* change;
};

constexpr const char* CREATE_TASK_TABLE =
    "CREATE TABLE IF NOT EXISTS TransferTask                                     (taskID INTEGER PRIMARY KEY "
    "AUTOINCREMENT,startTime integer,endTime integer,                                    transferFileNums "
    "INTEGER NOT NULL,completeNums INTEGER NOT NULL,                                    transferSize INTEGER "
    "NOT NULL,completeSize INTEGER NOT NULL,                                    completeEmptyFolderNum "
    "INTEGER DEFAULT 0,                                    status INTEGER NOT NULL,transferAppNums INTEGER "
    "NOT NULL,                                    transferSucAppNums INTEGER NOT NULL,macAddr TEXT,          "
    "                          transferSettingNums INTEGER NOT NULL,                                    "
    "transferSucSettingNums INTEGER NOT NULL,                                    session BLOB DEFAULT '',    "
    "                                fileStatus integer DEFAULT 0, appStatus integer DEFAULT 0,              "
    "                      settingStatus integer DEFAULT 0)";
constexpr const char* CREATE_FILE_TABLE =
    "create table if not exists TransferFileInfo                                  (taskID integer not "
    "null,fileName text,sendFilePath text,errCode integer DEFAULT -1,                                  "
    "targetPath text,status integer DEFAULT -1, keptPath text, isFolder integer, placedSize integer)";
constexpr const char* CREATE_APP_TABLE =
    "CREATE TABLE IF NOT EXISTS TransferAppInfo                                   (taskID INTEGER NOT "
    "NULL,appName TEXT,downStatusIndex INTEGER DEFAULT -1,                                   "
    "installStatusIndex INTEGER DEFAULT -1,appIconPath text DEFAULT '')";
constexpr const char* CREATE_SETTING_TABLE =
    "CREATE TABLE IF NOT EXISTS TransferSettingInfo                                   (taskID INTEGER NOT "
    "NULL,settingName TEXT,                                   resultType INTEGER DEFAULT 0, primary key "
    "(taskID,settingName))";
// This PC's identity as an old PC: made once, kept for as long as the database, never part of a task (the
// history's clean-up leaves it), so that a new PC tells this PC's migrations from another's.
constexpr const char* CREATE_IDENTITY_TABLE =
    "CREATE TABLE IF NOT EXISTS PcIdentity (identity BLOB NOT NULL)";
// Probe and change of each upgrade step, in the order they run.
constexpr UpgradeStep UPGRADE_STEPS[] = {
    {"select count(1) from sqlite_master                                                 where name = "
     "'TransferTask' and sql like '%transferSettingNums%'",
     "alter table TransferTask add column                                                 "
     "transferSettingNums integer DEFAULT 0"},
    {"select count(1) from sqlite_master where name = 'TransferTask' and sql like '%transferSucSettingNums%'",
     "alter table TransferTask add column transferSucSettingNums integer DEFAULT 0"},
    {"select count(1) from sqlite_master                                             where name = "
     "'TransferTask' and sql like '%session%'",
     "alter table TransferTask add column session BLOB DEFAULT ''"},
    {"select count(1) from sqlite_master                                                 where name = "
     "'TransferTask' and sql like '%fileStatus%'",
     "alter table TransferTask add column fileStatus integer DEFAULT 0"},
    {"select count(1) from sqlite_master                                                 where name = "
     "'TransferTask' and sql like '%appStatus%'",
     "alter table TransferTask add column appStatus integer DEFAULT 0"},
    {"select count(1) from sqlite_master                                                     where name = "
     "'TransferTask' and sql like '%settingStatus%'",
     "alter table TransferTask                                                     add column settingStatus "
     "integer DEFAULT 0"},
    {"select count(1) from sqlite_master where name = 'TransferTask'                                         "
     "            and sql like '%completeEmptyFolderNum%'",
     "alter table TransferTask                                                     add column "
     "completeEmptyFolderNum integer DEFAULT 0"},
    {"select count(1) from sqlite_master where name = 'fileIndex'                                            "
     "     and tbl_name = 'TransferFileInfo'                                                 and sql like "
     "'%create index fileIndex%'",
     "create index fileIndex on TransferFileInfo(taskID,sendFilePath)"},
    {"select count(1) from sqlite_master                                                     where name = "
     "'TransferFileInfo' and sql like '%targetPath%'",
     "alter table TransferFileInfo                                                 add column targetPath "
     "text"},
    {"select count(1) from sqlite_master                                                     where name = "
     "'TransferFileInfo' and sql like '%status%'",
     "alter table TransferFileInfo                                             add column status integer "
     "DEFAULT -1"},
    {"select count(1) from sqlite_master                                                     where name = "
     "'TransferAppInfo' and sql like '%appIconPath%'",
     "alter table TransferAppInfo                                             add column appIconPath text "
     "DEFAULT ''"},
    // The name a file was kept under on the new PC, beside an existing file of its own name.
    {"select count(1) from sqlite_master where name = 'TransferFileInfo' and sql like '%keptPath%'",
     "alter table TransferFileInfo add column keptPath text"},
    // The session a resumed run sent, until the new PC is known to hold it.
    {"select count(1) from sqlite_master where name = 'TransferTask' and sql like '%pendingSession%'",
     "alter table TransferTask add column pendingSession BLOB DEFAULT ''"},
    // Whether the item was a folder when it was selected: a resumed run fails one whose kind changed.
    {"select count(1) from sqlite_master where name = 'TransferFileInfo' and sql like '%isFolder%'",
     "alter table TransferFileInfo add column isFolder integer"},
    // The bytes a placed file was placed with: what it counts as moved, whatever its source became since.
    {"select count(1) from sqlite_master where name = 'TransferFileInfo' and sql like '%placedSize%'",
     "alter table TransferFileInfo add column placedSize integer"},
};

} // namespace

// ---- Shared with the rows ----

namespace db_internal {

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[DATABASE] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

void LogNotInit(const wchar_t* operation, const wchar_t* function) {
    Log(LOG_LEVEL_ERROR, std::wstring(operation) + L" sql is not init", function);
}

void LogNotInit(const wchar_t* function) {
    const std::wstring_view name(function);
    const size_t scope = name.rfind(L"::");
    const std::wstring operation(scope == std::wstring_view::npos ? name : name.substr(scope + 2));
    LogNotInit(operation.c_str(), function);
}

// A connection whose open failed without SQLite handing out a handle has no message of its own.
std::wstring ErrorText(sqlite3* db, int code) {
    return platform::Utf8ToWide(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void LogSqliteError(sqlite3* db, const wchar_t* function) {
    Log(LOG_LEVEL_ERROR, L"SQLite error:" + ErrorText(db, SQLITE_ERROR), function);
}

// bind returns false when a value could not be bound; the statement is then not run.
bool RunWrite(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& bind,
              const wchar_t* function) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
        rc = bind(stmt) ? sqlite3_step(stmt) : SQLITE_ERROR;
    if (rc != SQLITE_DONE)
        LogSqliteError(db, function);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

// A damaged file must not read as an empty one without a word.
bool ForEachRow(sqlite3* db, const std::string& sql, const wchar_t* function,
                const std::function<bool(sqlite3_stmt*)>& row,
                const std::function<bool(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK && bind && !bind(stmt))
        rc = SQLITE_ERROR;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!row(stmt)) {
                rc = SQLITE_DONE;
                break;
            }
        }
    }
    if (rc != SQLITE_DONE)
        LogSqliteError(db, function);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

} // namespace db_internal

using db_internal::ErrorText;
using db_internal::ForEachRow;
using db_internal::Log;
using db_internal::LogNotInit;
using db_internal::LogSqliteError;

void TaskStore::InitInstance() {
    const wchar_t* function = L"TaskStore::InitInstance";
    HANDLE token = nullptr;
    DWORD sessionId = WTSGetActiveConsoleSessionId();
    if (WTSQueryUserToken(sessionId, &token)) {
        // Creating the file as the console user leaves it owned by that user rather than by the
        // service account, so the user's own processes can open it too.
        if (ImpersonateLoggedOnUser(token)) {
            Initialize();
            RevertToSelf();
        } else {
            Log(LOG_LEVEL_ERROR, L"DataBaseManager ImpersonateLoggedOnUser failed!", function);
        }
        CloseHandle(token);
        return;
    }
    DWORD error = GetLastError();
    if (error == ERROR_PRIVILEGE_NOT_HELD)
        Initialize(); // not a service: the caller is the user already
    else
        Log(LOG_LEVEL_ERROR, L"DataBaseManager WTSQueryUserToken failed!: " + std::to_wstring(error),
            function);
    if (token)
        CloseHandle(token);
}

void TaskStore::Initialize() {
    const wchar_t* function = L"TaskStore::Initialize";
    if (isInit)
        return;
    std::string folder;
    int error = GetDBFilePath(folder);
    if (error != 0) {
        // Without the common data folder the path would fall back to the drive root; stay
        // uninitialised instead of creating a database there.
        Log(LOG_LEVEL_ERROR, L"Get database folder failed,error code is " + std::to_wstring(error), function);
        return;
    }
    std::string path = folder + "\\" + DB_FILE_NAME;
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    try {
        CreateDb(path);
    } catch (const std::exception& e) {
        Log(LOG_LEVEL_ERROR, L"SQLite exception: " + platform::Utf8ToWide(e.what()), function);
        return;
    }
    // Each start runs every create statement once (a list that outlived the start would grow by
    // another set on every start).
    const char* const createStatements[] = {CREATE_TASK_TABLE, CREATE_FILE_TABLE, CREATE_APP_TABLE,
                                            CREATE_SETTING_TABLE, CREATE_IDENTITY_TABLE};
    sqlite3* db = nullptr;
    bool made = ConnectDb(&db, false, DB_TYPE_TASK);
    if (made) {
        for (const char* sql : createStatements)
            made = ExecuteNoQuerySqlCmd(db, sql) == SQLITE_OK && made;
    }
    // A table the schema names can still be damaged: it is walked once, so that a store whose rows
    // cannot be read is not taken for one that keeps none.
    const char* unreadable = nullptr;
    for (const char* table : db_internal::TABLE_LIST) {
        if (!made || unreadable)
            break;
        // Counted through the table itself: an index would answer without reading its pages.
        if (!ForEachRow(db, std::string("SELECT count(*) FROM ") + table + " NOT INDEXED", function,
                        [](sqlite3_stmt*) { return true; }))
            unreadable = table;
    }
    CloseDb(db);
    // A file SQLite cannot use (damaged, not a database) stays as it is and the store stays closed:
    // every operation then says it is not open instead of answering as if no task were kept. A later
    // start tries again.
    if (!made) {
        Log(LOG_LEVEL_ERROR, L"SQLite error:Create tables failed, the database is not usable", function);
        return;
    }
    if (unreadable) {
        Log(LOG_LEVEL_ERROR,
            L"SQLite error:Table " + platform::Utf8ToWide(unreadable) +
                L" cannot be read, the database is not usable",
            function);
        return;
    }
    isInit = true;
    UpdateTable();
}

int TaskStore::GetDBFilePath(std::string& folder) {
    const wchar_t* function = L"TaskStore::GetDBFilePath";
    if (!folder_.empty()) {
        folder = folder_;
        if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
            DE::CreateDeepDirectory(folder.c_str(), nullptr) == 0)
            Log(LOG_LEVEL_ERROR, L"DE::CreateDeepDirectory process failed!", function);
        return 0;
    }
    char path[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr)) {
        DWORD error = GetLastError();
        // A failure that set no thread error must still read as a failure.
        return error != 0 ? static_cast<int>(error) : static_cast<int>(hr);
    }
    folder = std::string(path) + DB_FOLDER_SUFFIX;
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
        DE::CreateDeepDirectory(folder.c_str(), nullptr) == 0)
        Log(LOG_LEVEL_ERROR, L"DE::CreateDeepDirectory process failed!", function);
    return 0;
}

bool TaskStore::CreateDb(const std::string& path) {
    const wchar_t* function = L"TaskStore::CreateDb";
    sqlite3* db = nullptr;
    // SQLite takes file names in UTF-8; the folder functions give them in the ANSI code page.
    int rc = sqlite3_open_v2(platform::WideToUtf8(platform::AnsiToWide(path)).c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             platform::sqlite::WindowsVfs());
    bool result = true;
    if (rc != SQLITE_OK) {
        Log(LOG_LEVEL_ERROR,
            L"SQLite error:Create sync database failed,error code is ." + std::to_wstring(rc), function);
        result = false;
    } else {
        char* message = nullptr;
        sqlite3_exec(db, "PRAGMA auto_vacuum=1;", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        rc = sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            Log(LOG_LEVEL_ERROR,
                L"SQLite error:Set wal or synchronous failed,error code: " + std::to_wstring(rc) +
                    L",reason:" + (message ? platform::Utf8ToWide(message) : ErrorText(db, rc)),
                function);
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return result;
}

void TaskStore::UpdateTable() {
    const wchar_t* function = L"TaskStore::UpdateTable";
    Log(LOG_LEVEL_PROGRESS, L"Start update table.", function);
    sqlite3* db = nullptr;
    if (ConnectDb(&db, false, DB_TYPE_TASK)) {
        UpdateTaskTable(db);
        UpdateFileTable(db);
        UpdateAppTable(db);
    }
    CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"End update table.", function);
}

void TaskStore::UpdateTaskTable(sqlite3* db) {
    for (size_t i = 0; i < 8; ++i)
        AlterTableAddItem(db, UPGRADE_STEPS[i].probe, UPGRADE_STEPS[i].change);
    AlterTableAddItem(db, UPGRADE_STEPS[12].probe, UPGRADE_STEPS[12].change);
}

void TaskStore::UpdateFileTable(sqlite3* db) {
    for (size_t i = 8; i < 10; ++i)
        AlterTableAddItem(db, UPGRADE_STEPS[i].probe, UPGRADE_STEPS[i].change);
    AlterTableAddItem(db, UPGRADE_STEPS[11].probe, UPGRADE_STEPS[11].change);
    AlterTableAddItem(db, UPGRADE_STEPS[13].probe, UPGRADE_STEPS[13].change);
    AlterTableAddItem(db, UPGRADE_STEPS[14].probe, UPGRADE_STEPS[14].change);
}

void TaskStore::UpdateAppTable(sqlite3* db) {
    AlterTableAddItem(db, UPGRADE_STEPS[10].probe, UPGRADE_STEPS[10].change);
}

void TaskStore::AlterTableAddItem(sqlite3* db, const std::string& probe, const std::string& change) {
    bool missing = false;
    ForEachRow(db, probe, L"TaskStore::AlterTableAddItem", [&](sqlite3_stmt* stmt) {
        missing = missing || sqlite3_column_int(stmt, 0) == 0;
        return true;
    });
    // The probe is finished before the schema changes under it.
    if (missing)
        ExecuteNoQuerySqlCmd(db, change);
}

bool TaskStore::ConnectDb(sqlite3** db, bool busyHandler, DbType) {
    return OpenDb(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busyHandler,
                  L"connect DB, dataBase pointer is nullptr", L"TaskStore::ConnectDb");
}

bool TaskStore::ConnectDbReadonly(sqlite3** db, DbType) {
    return OpenDb(db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, true,
                  L"Connect Db read only, dataBase pointer is nullptr", L"TaskStore::ConnectDbReadonly");
}

bool TaskStore::OpenDb(sqlite3** db, int flags, bool busyHandler, const wchar_t* nullText,
                       const wchar_t* function) {
    if (!db) {
        Log(LOG_LEVEL_ERROR, nullText, function);
        return false;
    }
    *db = nullptr;
    std::string folder;
    // Without the common data folder there is no database to open; never fall back to the root.
    int rc = GetDBFilePath(folder) == 0
                 ? sqlite3_open_v2(
                       platform::WideToUtf8(platform::AnsiToWide(folder + "\\" + DB_FILE_NAME)).c_str(), db,
                       flags, platform::sqlite::WindowsVfs())
                 : SQLITE_CANTOPEN;
    if (rc != SQLITE_OK) {
        Log(LOG_LEVEL_ERROR,
            L"SQLite error:Open database failed,error code is " + std::to_wstring(rc) + L",reason:" +
                ErrorText(*db, rc),
            function);
        return false;
    }
    if (busyHandler) {
        rc = sqlite3_busy_handler(*db, BusyHandler, *db);
        if (rc != SQLITE_OK)
            Log(LOG_LEVEL_ERROR,
                L"SQLite error:Set busy handler error,error code is " + std::to_wstring(rc) + L",reason:" +
                    ErrorText(*db, rc),
                function);
    }
    return true;
}

bool TaskStore::CloseDb(sqlite3* db) {
    if (!db)
        return true;
    int rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        Log(LOG_LEVEL_ERROR, L"SQLite error:Close database failed,error code is " + std::to_wstring(rc),
            L"TaskStore::CloseDb");
        return false;
    }
    return true;
}

int TaskStore::BusyHandler(void*, int count) {
    Sleep(static_cast<DWORD>(BUSY_WAITS_MS[rand() % 10]));
    return count < BUSY_HANDLER_MAX_CALLS ? 1 : 0;
}

int TaskStore::ExecuteNoQuerySqlCmd(sqlite3* db, const std::string& sql) {
    if (!db)
        return 1;
    char* message = nullptr;
    auto execute = [&] {
        sqlite3_free(message);
        message = nullptr;
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    };
    int rc = execute();
    if (rc == SQLITE_BUSY) {
        rc = execute();
        for (int pauses = 0; rc == SQLITE_BUSY;) {
            Sleep(EXECUTE_BUSY_PAUSE_MS);
            if (++pauses == EXECUTE_BUSY_PAUSES)
                break;
            rc = execute();
        }
    }
    if (rc != SQLITE_OK)
        Log(LOG_LEVEL_ERROR,
            L"SQLite error:ExecuteNoQuerySqlCmd failed,error code is " + std::to_wstring(rc) + L",reason:" +
                (message ? platform::Utf8ToWide(message) : ErrorText(db, rc)),
            L"TaskStore::ExecuteNoQuerySqlCmd");
    sqlite3_free(message);
    return rc;
}

namespace {

bool RunTransactionStatement(sqlite3* db, const char* sql, const wchar_t* failure, const wchar_t* function) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        Log(LOG_LEVEL_ERROR,
            std::wstring(L"SQLite error:") + failure + std::to_wstring(rc) + L",reason:" +
                (message ? platform::Utf8ToWide(message) : ErrorText(db, rc)),
            function);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

} // namespace

bool TaskStore::BeginTransaction(sqlite3* db) {
    return RunTransactionStatement(db, "begin transaction;", L"Begin transaction failed,error code is ",
                                   L"TaskStore::BeginTransaction");
}

bool TaskStore::CommitTransaction(sqlite3* db) {
    return RunTransactionStatement(db, "commit transaction;", L"Commit transaction failed,error code is ",
                                   L"TaskStore::CommitTransaction");
}

// ---- The statements of the rows ----

namespace {

// Binds and steps sql for rows 0 to count - 1 of one prepared statement; false when any failed.
bool StepRows(sqlite3* db, const wchar_t* function, const char* sql, size_t count,
              const TaskStore::BindRow& bind) {
    sqlite3_stmt* stmt = nullptr;
    bool written = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
    if (!written)
        LogSqliteError(db, function);
    for (size_t i = 0; stmt && i < count; ++i) {
        if (!bind(stmt, i) || sqlite3_step(stmt) != SQLITE_DONE) {
            LogSqliteError(db, function);
            written = false;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return written;
}

} // namespace

// A write that loses its row to a progress update or a second program reads as another migration's
// state (a finished task as interrupted): it waits for the other writer's lock instead.
bool TaskStore::WriteOne(const wchar_t* function, const char* sql, const Bind& bind, int64_t* rowid) {
    if (!isInit) {
        LogNotInit(function);
        return false;
    }
    sqlite3* db = nullptr;
    bool written = ConnectDb(&db, true, DB_TYPE_TASK) && db_internal::RunWrite(db, sql, bind, function);
    if (written && rowid)
        *rowid = sqlite3_last_insert_rowid(db);
    CloseDb(db);
    return written;
}

bool TaskStore::WriteRows(const wchar_t* function, const char* sql, size_t count, const BindRow& bind) {
    if (count == 0)
        return true;
    if (!isInit)
        return false;
    sqlite3* db = nullptr;
    bool written = ConnectDb(&db, true, DB_TYPE_TASK);
    if (written) {
        // One transaction for all the rows: a commit per row would cost a sync each.
        written = BeginTransaction(db);
        written = StepRows(db, function, sql, count, bind) && written;
        written = CommitTransaction(db) && written;
    }
    CloseDb(db);
    return written;
}

void TaskStore::WriteEach(const wchar_t* function, const char* sql, size_t count, const BindRow& bind) {
    if (count == 0 || !isInit) {
        LogNotInit(function);
        return;
    }
    sqlite3* db = nullptr;
    if (ConnectDb(&db, true, DB_TYPE_TASK))
        StepRows(db, function, sql, count, bind);
    CloseDb(db);
}

bool TaskStore::WriteAll(const wchar_t* function, const std::vector<Write>& writes) {
    if (writes.empty())
        return true;
    if (!isInit)
        return false;
    sqlite3* db = nullptr;
    bool written = ConnectDb(&db, true, DB_TYPE_TASK) && BeginTransaction(db);
    // Writes of one statement in a row share it: preparing it costs more than the row it writes, and a
    // run's confirmations come by thousands.
    sqlite3_stmt* stmt = nullptr;
    const char* prepared = nullptr;
    for (const auto& [sql, bind] : writes) {
        if (!written)
            break;
        if (stmt && std::strcmp(sql, prepared) == 0) {
            written = sqlite3_reset(stmt) == SQLITE_OK && sqlite3_clear_bindings(stmt) == SQLITE_OK;
        } else {
            sqlite3_finalize(stmt);
            stmt = nullptr;
            prepared = sql;
            written = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
        }
        written = written && bind(stmt) && sqlite3_step(stmt) == SQLITE_DONE;
        if (!written)
            LogSqliteError(db, function);
    }
    sqlite3_finalize(stmt);
    if (db)
        written = CommitTransaction(db) && written;
    CloseDb(db);
    return written;
}

bool TaskStore::Read(const wchar_t* operation, const wchar_t* function, const char* sql, const Row& row,
                     const Bind& bind) {
    if (!isInit) {
        LogNotInit(operation, function);
        return false;
    }
    sqlite3* db = nullptr;
    bool open = ConnectDbReadonly(&db, DB_TYPE_TASK);
    if (open)
        ForEachRow(db, sql, function, row, bind);
    CloseDb(db);
    return open;
}

bool TaskStore::ReadRecords(const wchar_t* function, const char* query, const Bind& bind, const Row& row) {
    if (!isInit) {
        LogNotInit(function);
        return false;
    }
    Read(function, function, query, row, bind);
    return true;
}

int TaskStore::QueryCountById(const char* query, const Bind& bind) {
    int count = 0;
    ReadRecords(L"TaskStore::QueryCountById", query, bind, [&](sqlite3_stmt* s) {
        count = sqlite3_column_int(s, 0);
        return true;
    });
    return count;
}

int64_t TaskStore::QueryScalar(const char* sql, const wchar_t* function, const Bind& bind) {
    int64_t value = 0;
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(
            db, sql, function,
            [&](sqlite3_stmt* stmt) {
                value = sqlite3_column_int(stmt, 0); // NULL of an empty table reads as 0
                return true;
            },
            bind);
    }
    CloseDb(db);
    return value;
}

TaskStore::Bind TaskStore::Values(std::vector<int32_t> values) {
    return [values = std::move(values)](sqlite3_stmt* s) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (sqlite3_bind_int(s, static_cast<int>(i + 1), values[i]) != SQLITE_OK)
                return false;
        }
        return true;
    };
}

#include "DataBaseManager.h"
#include "DataBaseInternal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <sstream>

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
constexpr const char* TABLE_LIST[] = {"TransferTask", "TransferFileInfo", "TransferAppInfo",
                                      "TransferSettingInfo"};
constexpr int HISTORY_TASKS_KEPT = 3;
constexpr int BUSY_HANDLER_MAX_CALLS = 500;
constexpr int BUSY_WAITS_MS[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
constexpr int EXECUTE_BUSY_PAUSES = 3;
constexpr DWORD EXECUTE_BUSY_PAUSE_MS = 500;
constexpr size_t SESSION_SIZE = 16;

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
    "targetPath text,status integer DEFAULT -1, keptPath text, isFolder integer)";
constexpr const char* CREATE_APP_TABLE =
    "CREATE TABLE IF NOT EXISTS TransferAppInfo                                   (taskID INTEGER NOT "
    "NULL,appName TEXT,downStatusIndex INTEGER DEFAULT -1,                                   "
    "installStatusIndex INTEGER DEFAULT -1,appIconPath text DEFAULT '')";
constexpr const char* CREATE_SETTING_TABLE =
    "CREATE TABLE IF NOT EXISTS TransferSettingInfo                                   (taskID INTEGER NOT "
    "NULL,settingName TEXT,                                   resultType INTEGER DEFAULT 0, primary key "
    "(taskID,settingName))";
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
};
constexpr const char* INSERT_TASK =
    "INSERT INTO TransferTask "
    "(taskID,startTime,endTime,transferFileNums,completeNums,\t\t\ttransferSize,completeSize,status,"
    "transferAppNums,transferSucAppNums,macAddr,session,            transferSettingNums, "
    "transferSucSettingNums)            VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* UPDATE_FILE_TASK =
    "UPDATE TransferTask SET completeNums=?,completeSize=?,endTime=?,fileStatus=?,completeEmptyFolderNum=? "
    "where taskID=?";
constexpr const char* UPDATE_APP_TASK =
    "UPDATE TransferTask SET endTime=?,transferAppNums=?,transferSucAppNums=?,appStatus=? where taskID=?";
constexpr const char* UPDATE_SETTING_TASK =
    "UPDATE TransferTask SET endTime=?,transferSettingNums=?,transferSucSettingNums=?,            "
    "settingStatus=? where taskID=?";
constexpr const char* UPDATE_TASK_STATUS = "UPDATE TransferTask SET status=? where taskID=?";
constexpr const char* UPDATE_TASK_SESSION = "UPDATE TransferTask SET session=? where taskID=?";
constexpr const char* UPDATE_TASK_PENDING_SESSION = "UPDATE TransferTask SET pendingSession=? where taskID=?";
constexpr const char* UPDATE_TASK_COMPLETE =
    "UPDATE TransferTask SET completeNums=?, completeSize=?, completeEmptyFolderNum=? where taskID=?";
constexpr const char* QUERY_TASK_COMPLETE =
    "SELECT completeNums, completeSize, completeEmptyFolderNum FROM TransferTask where taskID = ";
constexpr const char* QUERY_TASK_FILE_STATUS = "SELECT fileStatus FROM TransferTask where taskID = ";
constexpr const char* QUERY_LAST_TASK =
    "select taskID, startTime, endTime, transferFileNums, completeNums, transferSize,         completeSize, "
    "status, session, pendingSession from TransferTask order by taskID desc limit 1";
constexpr const char* QUERY_OPEN_TASKS =
    "select taskID, startTime, endTime, transferFileNums, completeNums, transferSize, completeSize, status, "
    "session, pendingSession from TransferTask where status != 1 order by taskID desc";
constexpr const char* QUERY_CONSUMER_TIME = "SELECT startTime,endTime FROM TransferTask WHERE taskID = ";
constexpr const char* QUERY_MAX_TASK_ID = "select max(taskID) from TransferTask";
constexpr const char* QUERY_ALL_TASK_INFO =
    "SELECT taskId,startTime,endTime,transferFileNums,completeNums,                  "
    "completeSize,transferAppNums,transferSucAppNums,transferSettingNums,transferSucSettingNums,             "
    "     status FROM TransferTask order by taskId desc limit 3";
constexpr const char* QUERY_HISTORY_NUM = "SELECT COUNT(1) FROM TransferTask";
constexpr const char* QUERY_MIN_TASK_ID = "SELECT MIN(taskID) FROM TransferTask";

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[DATABASE] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

void LogNotInit(const wchar_t* operation, const wchar_t* function) {
    Log(LOG_LEVEL_ERROR, std::wstring(operation) + L" sql is not init", function);
}

// A connection whose open failed without SQLite handing out a handle has no message of its own.
std::wstring ErrorText(sqlite3* db, int code) {
    return platform::Utf8ToWide(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void LogSqliteError(sqlite3* db, const wchar_t* function) {
    Log(LOG_LEVEL_ERROR, L"SQLite error:" + ErrorText(db, SQLITE_ERROR), function);
}

// Prepares, binds and steps one write. bind returns false when a value could not be bound; the
// statement is then not run.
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

// Steps through the rows of a query; row returns false to stop early. A statement that cannot be
// prepared, or that fails on the way, yields no further row and leaves SQLite's reason in the log
// under function: a damaged file must not read as an empty one without a word.
bool ForEachRow(sqlite3* db, const std::string& sql, const wchar_t* function,
                const std::function<bool(sqlite3_stmt*)>& row) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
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

bool BindSession(sqlite3_stmt* stmt, int index, const unsigned char* session) {
    return sqlite3_bind_blob(stmt, index, session, static_cast<int>(SESSION_SIZE), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

} // namespace

DataBaseManager* DataBaseManager::GetInstance() {
    static DataBaseManager instance;
    return &instance;
}

DataBaseManager::DataBaseManager() {
    InitInstance();
}

DataBaseManager::~DataBaseManager() = default;

void DataBaseManager::InitInstance() {
    const wchar_t* function = L"DataBaseManager::InitInstance";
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

void DataBaseManager::Initialize() {
    const wchar_t* function = L"DataBaseManager::Initialize";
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
                                            CREATE_SETTING_TABLE};
    sqlite3* db = nullptr;
    bool made = ConnectDb(&db, false, DB_TYPE_TASK);
    if (made) {
        for (const char* sql : createStatements)
            made = ExecuteNoQuerySqlCmd(db, sql) == SQLITE_OK && made;
    }
    // A table the schema names can still be damaged: it is walked once, so that a store whose rows
    // cannot be read is not taken for one that keeps none.
    const char* unreadable = nullptr;
    for (const char* table : TABLE_LIST) {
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

int DataBaseManager::GetDBFilePath(std::string& folder) {
    const wchar_t* function = L"DataBaseManager::GetDBFilePath";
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

bool DataBaseManager::CreateDb(const std::string& path) {
    const wchar_t* function = L"DataBaseManager::CreateDb";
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

void DataBaseManager::UpdateTable() {
    const wchar_t* function = L"DataBaseManager::UpdateTable";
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

void DataBaseManager::UpdateTaskTable(sqlite3* db) {
    for (size_t i = 0; i < 8; ++i)
        AlterTableAddItem(db, UPGRADE_STEPS[i].probe, UPGRADE_STEPS[i].change);
    AlterTableAddItem(db, UPGRADE_STEPS[12].probe, UPGRADE_STEPS[12].change);
}

void DataBaseManager::UpdateFileTable(sqlite3* db) {
    for (size_t i = 8; i < 10; ++i)
        AlterTableAddItem(db, UPGRADE_STEPS[i].probe, UPGRADE_STEPS[i].change);
    AlterTableAddItem(db, UPGRADE_STEPS[11].probe, UPGRADE_STEPS[11].change);
    AlterTableAddItem(db, UPGRADE_STEPS[13].probe, UPGRADE_STEPS[13].change);
}

void DataBaseManager::UpdateAppTable(sqlite3* db) {
    AlterTableAddItem(db, UPGRADE_STEPS[10].probe, UPGRADE_STEPS[10].change);
}

void DataBaseManager::AlterTableAddItem(sqlite3* db, const std::string& probe, const std::string& change) {
    bool missing = false;
    ForEachRow(db, probe, L"DataBaseManager::AlterTableAddItem", [&](sqlite3_stmt* stmt) {
        missing = missing || sqlite3_column_int(stmt, 0) == 0;
        return true;
    });
    // The probe is finished before the schema changes under it.
    if (missing)
        ExecuteNoQuerySqlCmd(db, change);
}

bool DataBaseManager::ConnectDb(sqlite3** db, bool busyHandler, DbType) {
    return OpenDb(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busyHandler,
                  L"connect DB, dataBase pointer is nullptr", L"DataBaseManager::ConnectDb");
}

bool DataBaseManager::ConnectDbReadonly(sqlite3** db, DbType) {
    return OpenDb(db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, true,
                  L"Connect Db read only, dataBase pointer is nullptr",
                  L"DataBaseManager::ConnectDbReadonly");
}

bool DataBaseManager::OpenDb(sqlite3** db, int flags, bool busyHandler, const wchar_t* nullText,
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

bool DataBaseManager::CloseDb(sqlite3* db) {
    if (!db)
        return true;
    int rc = sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        Log(LOG_LEVEL_ERROR, L"SQLite error:Close database failed,error code is " + std::to_wstring(rc),
            L"DataBaseManager::CloseDb");
        return false;
    }
    return true;
}

int DataBaseManager::BusyHandler(void*, int count) {
    Sleep(static_cast<DWORD>(BUSY_WAITS_MS[rand() % 10]));
    return count < BUSY_HANDLER_MAX_CALLS ? 1 : 0;
}

int DataBaseManager::ExecuteNoQuerySqlCmd(sqlite3* db, const std::string& sql) {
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
            L"DataBaseManager::ExecuteNoQuerySqlCmd");
    sqlite3_free(message);
    return rc;
}

bool DataBaseManager::ExecuteMulitNoQuerySQL(const std::vector<std::string>& sqls) {
    sqlite3* db = nullptr;
    bool ok = ConnectDb(&db, false, DB_TYPE_TASK);
    if (ok) {
        for (const auto& sql : sqls)
            ok = ExecuteNoQuerySqlCmd(db, sql) == SQLITE_OK && ok;
    }
    CloseDb(db);
    return ok;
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

bool DataBaseManager::BeginTransaction(sqlite3* db) {
    return RunTransactionStatement(db, "begin transaction;", L"Begin transaction failed,error code is ",
                                   L"DataBaseManager::BeginTransaction");
}

bool DataBaseManager::CommitTransaction(sqlite3* db) {
    return RunTransactionStatement(db, "commit transaction;", L"Commit transaction failed,error code is ",
                                   L"DataBaseManager::CommitTransaction");
}

bool DataBaseManager::ClearData() {
    sqlite3* db = nullptr;
    if (ConnectDb(&db, false, DB_TYPE_TASK)) {
        for (const char* table : TABLE_LIST) {
            int rc = ExecuteNoQuerySqlCmd(db, std::string("DELETE FROM ") + table);
            if (rc != SQLITE_OK)
                Log(LOG_LEVEL_ERROR,
                    L"SQLite error:DeleteErrorTask failed,error code is " + std::to_wstring(rc) +
                        L",reason:" + ErrorText(db, rc),
                    L"DataBaseManager::ClearData");
        }
    }
    CloseDb(db);
    return true;
}

int64_t DataBaseManager::QueryScalar(const std::string& sql, const wchar_t* function) {
    int64_t value = 0;
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(db, sql, function, [&](sqlite3_stmt* stmt) {
            value = sqlite3_column_int(stmt, 0); // NULL of an empty table reads as 0
            return true;
        });
    }
    CloseDb(db);
    return value;
}

// ---- Task rows ----

// One write to the task table: refused with the "not init" line before the store is open, logged
// when SQLite fails. It waits for another writer's lock as the record tables' writes do: a task row
// that loses its write to a progress update or a second program reads as another migration's state
// (a finished one as interrupted). False when the row was not written.
bool DataBaseManager::WriteTask(const wchar_t* name, const char* sql,
                                const std::function<bool(sqlite3_stmt*)>& bind, int64_t* rowid) {
    const std::wstring function = std::wstring(L"DataBaseManager::") + name;
    if (!isInit) {
        LogNotInit(name, function.c_str());
        return false;
    }
    sqlite3* db = nullptr;
    bool written = ConnectDb(&db, true, DB_TYPE_TASK) && RunWrite(db, sql, bind, function.c_str());
    if (written && rowid)
        *rowid = sqlite3_last_insert_rowid(db);
    CloseDb(db);
    return written;
}

bool DataBaseManager::InsertOneTask(TransferTask& task) {
    return InsertTask(task, nullptr);
}

bool DataBaseManager::InsertTask(const TransferTask& task, int64_t* id) {
    return WriteTask(
        L"InsertOneTask", INSERT_TASK,
        [&](sqlite3_stmt* s) {
            return sqlite3_bind_int64(s, 1, task.startTime) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 2, task.endTime) == SQLITE_OK &&
                   sqlite3_bind_int(s, 3, task.transferFileNums) == SQLITE_OK &&
                   sqlite3_bind_int(s, 4, task.completeNums) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 5, task.transferSize) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 6, task.completeSize) == SQLITE_OK &&
                   sqlite3_bind_int(s, 7, task.status) == SQLITE_OK &&
                   sqlite3_bind_int(s, 8, task.transferAppNums) == SQLITE_OK &&
                   sqlite3_bind_int(s, 9, task.transferSucAppNums) == SQLITE_OK &&
                   sqlite3_bind_text(s, 10, task.macAddr.c_str(), static_cast<int>(task.macAddr.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK &&
                   BindSession(s, 11, task.session) &&
                   sqlite3_bind_int(s, 12, task.transferSettingNums) == SQLITE_OK &&
                   sqlite3_bind_int(s, 13, task.transferSucSettingNums) == SQLITE_OK;
        },
        id);
}

int32_t DataBaseManager::InsertOneTask(int32_t fileNums, const unsigned char* session, int32_t appNums) {
    TransferTask task;
    task.startTime = time(nullptr);
    task.endTime = task.startTime;
    task.transferFileNums = fileNums;
    task.transferAppNums = appNums;
    task.macAddr.assign(1, ' '); // assign() rather than = " ": GCC 12 reports a false -Wrestrict there
    // A null session leaves sixteen zero bytes: the bounded copy clears its target when it fails.
    if (memcpy_s(task.session, sizeof(task.session), session, SESSION_SIZE) != EOK)
        Log(LOG_LEVEL_ERROR, L"memcpy_s failed, GetLastError=" + std::to_wstring(GetLastError()),
            L"DataBaseManager::InsertOneTask");
    // The run knows its task by the row it wrote: the newest row may be another program's.
    int64_t id = 0;
    return InsertTask(task, &id) ? static_cast<int32_t>(id) : 0;
}

bool DataBaseManager::UpdateFileTaskInfo(TransferTask& task) {
    return WriteTask(L"UpdateFileTaskInfo", UPDATE_FILE_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, task.completeNums) == SQLITE_OK &&
               sqlite3_bind_int64(s, 2, task.completeSize) == SQLITE_OK &&
               sqlite3_bind_int64(s, 3, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.fileStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.completeEmptyFolderNum) == SQLITE_OK &&
               sqlite3_bind_int(s, 6, task.taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateAppTaskInfo(TransferTask& task) {
    return WriteTask(L"UpdateAppTaskInfo", UPDATE_APP_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int64(s, 1, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.transferAppNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, task.transferSucAppNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.appStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateSettingTaskInfo(TransferTask& task) {
    return WriteTask(L"UpdateSettingTaskInfo", UPDATE_SETTING_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int64(s, 1, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.transferSettingNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, task.transferSucSettingNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.settingStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateTaskStatus(TransferTask& task) {
    return WriteTask(L"UpdateTaskStatus", UPDATE_TASK_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, task.status) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateTaskStatusById(const int32_t& taskID, const int32_t& status) {
    return WriteTask(L"UpdateTaskStatusById", UPDATE_TASK_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, status) == SQLITE_OK && sqlite3_bind_int(s, 2, taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateTaskSessionById(const int32_t& taskID, const unsigned char* session) {
    return WriteSession(L"UpdateTaskSessionById", UPDATE_TASK_SESSION, taskID, session);
}

bool DataBaseManager::UpdateTaskPendingSessionById(int32_t taskID, const unsigned char* session) {
    return WriteSession(L"UpdateTaskPendingSessionById", UPDATE_TASK_PENDING_SESSION, taskID, session);
}

bool DataBaseManager::WriteSession(const wchar_t* name, const char* sql, int32_t taskID,
                                   const unsigned char* session) {
    if (!isInit) {
        LogNotInit(name, (std::wstring(L"DataBaseManager::") + name).c_str());
        return false;
    }
    if (!session) {
        // Sixteen bytes are read from the pointer; a null one would crash the caller's thread.
        Log(LOG_LEVEL_ERROR, L"SQLite error, session is nullptr",
            (std::wstring(L"DataBaseManager::") + name).c_str());
        return false;
    }
    return WriteTask(name, sql, [&](sqlite3_stmt* s) {
        return BindSession(s, 1, session) && sqlite3_bind_int(s, 2, taskID) == SQLITE_OK;
    });
}

bool DataBaseManager::UpdateTaskCompleteInfoById(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                                 int32_t completeEmptyFolderNum) {
    return WriteTask(L"UpdateTaskCompleteInfoById", UPDATE_TASK_COMPLETE, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, completeNums) == SQLITE_OK &&
               sqlite3_bind_int64(s, 2, completeSize) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, completeEmptyFolderNum) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, taskID) == SQLITE_OK;
    });
}

void DataBaseManager::QueryTaskCompleteInfoByID(int32_t taskID, int32_t& completeNums, int64_t& completeSize,
                                                int32_t& completeEmptyFolderNum) {
    if (!isInit) {
        LogNotInit(L"QueryTaskCompleteInfoByID", L"DataBaseManager::QueryTaskCompleteInfoByID");
        return;
    }
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(db, QUERY_TASK_COMPLETE + std::to_string(taskID),
                   L"DataBaseManager::QueryTaskCompleteInfoByID", [&](sqlite3_stmt* s) {
                       completeNums = sqlite3_column_int(s, 0);
                       completeSize = sqlite3_column_int64(s, 1);
                       completeEmptyFolderNum = sqlite3_column_int(s, 2);
                       return true;
                   });
    }
    CloseDb(db);
}

int32_t DataBaseManager::QueryTaskFileStatusByID(int32_t taskID) {
    const wchar_t* function = L"DataBaseManager::QueryTaskFileStatusByID";
    if (!isInit) {
        LogNotInit(L"QueryTaskFileStatusByID", function);
        return 0;
    }
    return static_cast<int32_t>(QueryScalar(QUERY_TASK_FILE_STATUS + std::to_string(taskID), function));
}

namespace {

// A row of QUERY_LAST_TASK or QUERY_OPEN_TASKS.
void ReadTaskRow(sqlite3_stmt* s, TransferTask& task, const wchar_t* function) {
    task.taskID = sqlite3_column_int(s, 0);
    task.startTime = sqlite3_column_int64(s, 1);
    task.endTime = sqlite3_column_int64(s, 2);
    task.transferFileNums = sqlite3_column_int(s, 3);
    task.completeNums = sqlite3_column_int(s, 4);
    task.transferSize = sqlite3_column_int64(s, 5);
    task.completeSize = sqlite3_column_int64(s, 6);
    task.status = sqlite3_column_int(s, 7);
    const void* blob = sqlite3_column_blob(s, 8);
    int size = sqlite3_column_bytes(s, 8);
    if (!blob || size == 0) {
        Log(LOG_LEVEL_ERROR, L"SQLite error, session is nullptr", function);
    } else if (size != static_cast<int>(SESSION_SIZE)) {
        // Copying 16 bytes out of a shorter value would read past it; a longer one is not a
        // session the peer could have been sent.
        Log(LOG_LEVEL_ERROR, L"SQLite error, session size is " + std::to_wstring(size), function);
    } else {
        std::memcpy(task.session, blob, SESSION_SIZE);
    }
    // Empty unless a resumed run's session is not yet known to be held by the new PC.
    if (sqlite3_column_bytes(s, 9) == static_cast<int>(SESSION_SIZE))
        std::memcpy(task.pendingSession, sqlite3_column_blob(s, 9), SESSION_SIZE);
}

} // namespace

void DataBaseManager::GetLastUnCompleteTask(TransferTask& task) {
    const wchar_t* function = L"DataBaseManager::GetLastUnCompleteTask";
    if (!isInit) {
        LogNotInit(L"GetLastUnCompleteTask", function);
        return;
    }
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(db, QUERY_LAST_TASK, function, [&](sqlite3_stmt* s) {
            ReadTaskRow(s, task, function);
            return true;
        });
    }
    CloseDb(db);
}

std::vector<TransferTask> DataBaseManager::GetUnCompleteTasks() {
    const wchar_t* function = L"DataBaseManager::GetUnCompleteTasks";
    std::vector<TransferTask> tasks;
    if (!isInit) {
        LogNotInit(L"GetUnCompleteTasks", function);
        return tasks;
    }
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(db, QUERY_OPEN_TASKS, function, [&](sqlite3_stmt* s) {
            tasks.emplace_back();
            ReadTaskRow(s, tasks.back(), function);
            return true;
        });
    }
    CloseDb(db);
    return tasks;
}

int64_t DataBaseManager::GetMigrationConsumerTime() {
    if (!isInit) {
        LogNotInit(L"GetMigrationConsumerTime", L"DataBaseManager::GetMigrationConsumerTime");
        return 0;
    }
    int64_t consumed = 0;
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        std::string sql = QUERY_CONSUMER_TIME + std::to_string(GetMaxTaskID());
        ForEachRow(db, sql, L"DataBaseManager::GetMigrationConsumerTime", [&](sqlite3_stmt* s) {
            int64_t endTime = sqlite3_column_int64(s, 1);
            int64_t startTime = sqlite3_column_int64(s, 0);
            // Times of a damaged row can be any 64-bit values; a span that does not fit is no time
            // the migration took.
            if (__builtin_sub_overflow(endTime, startTime, &consumed)) {
                Log(LOG_LEVEL_ERROR, L"SQLite error, task times out of range",
                    L"DataBaseManager::GetMigrationConsumerTime");
                consumed = 0;
            }
            return true;
        });
    }
    CloseDb(db);
    return consumed;
}

int32_t DataBaseManager::GetMaxTaskID() {
    if (!isInit) {
        LogNotInit(L"GetMaxTaskID", L"DataBaseManager::GetMaxTaskID");
        return 0;
    }
    std::lock_guard<std::mutex> lock(dbMutex);
    return static_cast<int32_t>(QueryScalar(QUERY_MAX_TASK_ID, L"DataBaseManager::GetMaxTaskID"));
}

int32_t DataBaseManager::GetAllTaskInfo(TaskInfoNode* nodes, int32_t count) {
    if (!isInit) {
        LogNotInit(L"GetAllTaskInfo", L"DataBaseManager::GetAllTaskInfo");
        return 0;
    }
    if (!nodes || count <= 0)
        return 0;
    int32_t filled = 0;
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK)) {
        ForEachRow(db, QUERY_ALL_TASK_INFO, L"DataBaseManager::GetAllTaskInfo", [&](sqlite3_stmt* s) {
            TaskInfoNode& node = nodes[filled++];
            node.taskId = sqlite3_column_int(s, 0);
            node.startTime = sqlite3_column_int64(s, 1);
            node.endTime = sqlite3_column_int64(s, 2);
            node.transferFileNums = sqlite3_column_int(s, 3);
            node.completeNums = sqlite3_column_int(s, 4);
            node.completeSize = sqlite3_column_int64(s, 5);
            node.transferAppNums = sqlite3_column_int(s, 6);
            node.transferSucAppNums = sqlite3_column_int(s, 7);
            node.transferSettingNums = sqlite3_column_int(s, 8);
            node.transferSucSettingNums = sqlite3_column_int(s, 9);
            node.status = sqlite3_column_int(s, 10);
            return filled < count;
        });
    }
    CloseDb(db);
    return filled;
}

// ---- History ----

void DataBaseManager::UpdateTransferHistory() {
    const wchar_t* function = L"DataBaseManager::UpdateTransferHistory";
    if (!isInit)
        return;
    Log(LOG_LEVEL_PROGRESS, L"Start update transfer history", function);
    sqlite3* db = nullptr;
    if (ConnectDb(&db, false, DB_TYPE_TASK) && GetTransferHistoryNum() > HISTORY_TASKS_KEPT) {
        // In 64 bits: the highest identifier of a damaged table may be the lowest 32-bit number.
        std::string limit = std::to_string(int64_t{GetMaxTaskID()} - HISTORY_TASKS_KEPT);
        for (const char* table : TABLE_LIST) {
            int rc =
                ExecuteNoQuerySqlCmd(db, std::string("DELETE FROM ") + table + " WHERE taskID <= " + limit);
            if (rc != SQLITE_OK)
                Log(LOG_LEVEL_ERROR,
                    L"SQLite error:UpdateTransferHistory failed,error code is " + std::to_wstring(rc) +
                        L",reason:" + ErrorText(db, rc),
                    function);
        }
    }
    CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"Finish update transfer history", function);
}

int32_t DataBaseManager::GetTransferHistoryNum() {
    if (!isInit)
        return 0;
    return static_cast<int32_t>(QueryScalar(QUERY_HISTORY_NUM, L"DataBaseManager::GetTransferHistoryNum"));
}

int32_t DataBaseManager::GetMinTaskID() {
    if (!isInit)
        return 0;
    return static_cast<int32_t>(QueryScalar(QUERY_MIN_TASK_ID, L"DataBaseManager::GetMinTaskID"));
}

bool DataBaseManager::CleanTransferHistory() {
    return ClearData();
}

// ---- Shared with the record files ----

namespace db_internal {

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    ::Log(level, message, function);
}

void LogNotInit(const wchar_t* operation, const wchar_t* function) {
    ::LogNotInit(operation, function);
}

void LogSqliteError(sqlite3* db, const wchar_t* function) {
    ::LogSqliteError(db, function);
}

void RunWrite(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& bind,
              const wchar_t* function) {
    ::RunWrite(db, sql, bind, function);
}

void ForEachRow(sqlite3* db, const std::string& sql, const wchar_t* function,
                const std::function<bool(sqlite3_stmt*)>& row) {
    ::ForEachRow(db, sql, function, row);
}

} // namespace db_internal

// The task database: one SQLite file per PC holding the migration's transfer tasks and their
// per-file, per-application and per-setting results. Every operation opens a connection of its own
// and closes it again; the manager keeps no connection and takes no lock of its own besides the one
// around GetMaxTaskID, leaving concurrent writers to SQLite's file locking.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DataBase_export.h"
#include "TransferRecords.h"
#include "TransferTask.h"

struct sqlite3;
struct sqlite3_stmt;
struct DirTreeNode;

enum DbType {
    DB_TYPE_TASK = 0,
};

class DATABASE_EXPORT DataBaseManager {
  public:
    static DataBaseManager* GetInstance();

    // Creates the database as the console user where the process may act for it; a later call
    // after a successful one changes nothing in the database.
    void InitInstance();
    // Whether the store is open: false until the database and its tables could be made, so a reader
    // can tell a database it could not read from one that holds no task.
    bool IsInit() const { return isInit; }

    // Task rows. Each write waits for another writer's lock (bounded by the busy handler) and says
    // whether the row was written; a failure is logged under the write's name.
    bool InsertOneTask(TransferTask& task);
    // The new row's id; 0 when it was not written.
    int32_t InsertOneTask(int32_t fileNums, const unsigned char* session, int32_t appNums);
    bool UpdateFileTaskInfo(TransferTask& task);
    bool UpdateAppTaskInfo(TransferTask& task);
    bool UpdateSettingTaskInfo(TransferTask& task);
    bool UpdateTaskStatus(TransferTask& task);
    bool UpdateTaskStatusById(const int32_t& taskID, const int32_t& status);
    bool UpdateTaskSessionById(const int32_t& taskID, const unsigned char* session);
    // The session a resumed run sends the new PC, kept beside the task's own until the new PC is known
    // to hold it: the next meeting offers the task under either.
    bool UpdateTaskPendingSessionById(int32_t taskID, const unsigned char* session);
    bool UpdateTaskCompleteInfoById(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                    int32_t completeEmptyFolderNum);
    void QueryTaskCompleteInfoByID(int32_t taskID, int32_t& completeNums, int64_t& completeSize,
                                   int32_t& completeEmptyFolderNum);
    // Whether the task's file result was recorded (1): its completeNums then counts the files moved,
    // before it the items handled so far.
    int32_t QueryTaskFileStatusByID(int32_t taskID);
    void GetLastUnCompleteTask(TransferTask& task);
    // The tasks that did not finish, the newest first: each may belong to another new PC.
    std::vector<TransferTask> GetUnCompleteTasks();
    int64_t GetMigrationConsumerTime();
    int32_t GetMaxTaskID();
    int32_t GetAllTaskInfo(TaskInfoNode* nodes, int32_t count);

    // History.
    void UpdateTransferHistory();
    int32_t GetTransferHistoryNum();
    bool CleanTransferHistory();

    // File rows: one per selected file and selected empty folder of a tree, the failures, and the
    // restore of a selection from the newest task.
    void InsertFileInfo(DirTreeNode* root, const int& taskID);
    void UpdateFailFileInfo(std::vector<SendFailedFileInfo>& failed, int taskID);
    // The rows of files that a resumed run sends again, back to rows not yet sent, so that the run's own
    // result decides them; one transaction that waits for other writers. False when not all were written.
    bool ResetFileStatus(const std::vector<std::wstring>& paths, int taskID);
    void UpdateTaskFileStatus(TransferFileInfo& file);
    int QueryFailNumByID(int taskID);
    // The task's rows: every selected file and selected empty folder.
    int QueryFileNumByID(int taskID);
    // Files the new PC kept beside an existing file of their name: (old PC's path, new PC's path).
    void UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept, int taskID);
    void QueryKeptFileInfoByID(int taskID, std::vector<std::pair<std::wstring, std::wstring>>& kept);
    void QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count);
    // The rows of a task, in the table's order: what a restore of its selection starts from.
    std::vector<RecoveryFileRow> RecoveryRowsByID(int taskID);
    void GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files);

    // Application and setting rows.
    void InsertAppInfo(std::vector<SendAppInfo>& apps, int taskID);
    void UpdateTaskAPPStatus(const SendAppInfo& app, const int& taskID);
    int QueryAppNumByID(int taskID);
    void QueryAppInfoByID(AppInfoPariNode* nodes, int taskID, int count);
    void QueryAllAppNameByID(std::vector<std::wstring>& names, const int& taskID);
    void InsertSettingInfo(std::vector<TransferSettingInfo>& settings, int taskID);
    void UpdateSettingInfo(TransferSettingInfo setting, int taskID);
    int QuerySettingNumByID(int taskID);
    void QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count);
    void GetTaskSettingInfo(int taskID, std::vector<std::wstring>& names);

  private:
    friend class DataBaseManagerTestAccess;
    friend class TaskProgressStore;

    DataBaseManager();
    ~DataBaseManager();
    DataBaseManager(const DataBaseManager&) = delete;
    DataBaseManager& operator=(const DataBaseManager&) = delete;

    void Initialize();
    int GetDBFilePath(std::string& folder);
    bool CreateDb(const std::string& path);
    void UpdateTable();
    void UpdateTaskTable(sqlite3* db);
    void UpdateFileTable(sqlite3* db);
    void UpdateAppTable(sqlite3* db);
    void AlterTableAddItem(sqlite3* db, const std::string& probe, const std::string& change);
    bool ConnectDb(sqlite3** db, bool busyHandler, DbType type);
    bool ConnectDbReadonly(sqlite3** db, DbType type);
    bool OpenDb(sqlite3** db, int flags, bool busyHandler, const wchar_t* nullText, const wchar_t* function);
    bool CloseDb(sqlite3* db);
    int ExecuteNoQuerySqlCmd(sqlite3* db, const std::string& sql);
    bool ExecuteMulitNoQuerySQL(const std::vector<std::string>& sqls);
    bool BeginTransaction(sqlite3* db);
    bool CommitTransaction(sqlite3* db);
    bool ClearData();
    int32_t GetMinTaskID();
    int64_t QueryScalar(const std::string& sql, const wchar_t* function);
    void InitFileInfoDB(sqlite3_stmt* stmt, const int& taskID, DirTreeNode* node, sqlite3* db);
    int QueryCountById(const int& taskID, const std::string& prefix);
    void RecoveryRows(sqlite3_stmt* stmt, std::vector<RecoveryFileRow>& rows);
    // One statement of the record tables, bound and stepped on a connection that waits for other
    // writers; refused with the "not init" line before the store is open.
    void WriteRecord(const wchar_t* name, const char* sql, const std::function<bool(sqlite3_stmt*)>& bind);
    // The rows a query of the record tables gives for one task (the query ends where the task's id
    // follows), read on a read-only connection; refused with the "not init" line (false) before the
    // store is open.
    bool ReadRecords(const wchar_t* name, const std::string& query, int taskID,
                     const std::function<bool(sqlite3_stmt*)>& row);
    // rowid, when given, receives the id of the row an insert wrote.
    // id, when given, receives the new row's id.
    bool InsertTask(const TransferTask& task, int64_t* id);
    bool WriteSession(const wchar_t* name, const char* sql, int32_t taskID, const unsigned char* session);
    bool WriteTask(const wchar_t* name, const char* sql, const std::function<bool(sqlite3_stmt*)>& bind,
                   int64_t* rowid = nullptr);
    // Runs sql for rows 0 to count - 1 of the task database in one transaction, bind(stmt, row) binding
    // each; false when a row or the transaction failed (no rows: true).
    bool WriteRows(const wchar_t* function, const char* sql, size_t count,
                   const std::function<bool(sqlite3_stmt*, size_t)>& bind);

    static int BusyHandler(void* data, int count);

    std::mutex dbMutex;
    bool isInit = false;
};

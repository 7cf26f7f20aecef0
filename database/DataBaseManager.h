// The task database: one SQLite file per PC holding the migration's transfer tasks and their
// per-file, per-application and per-setting results. The manager is the door the other libraries and
// the exports use: the store (TaskStore) keeps the file, and each kind of record has rows of its own
// that hold its statements; the manager hands each call to them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AppRows.h"
#include "DataBase_export.h"
#include "FileRows.h"
#include "HistoryRows.h"
#include "SettingRows.h"
#include "TaskRows.h"
#include "TaskStore.h"
#include "TransferRecords.h"
#include "TransferTask.h"

struct DirTreeNode;

class DATABASE_EXPORT DataBaseManager : private TaskStore {
  public:
    static DataBaseManager* GetInstance();
    // A store of its own in folder (see TaskStore), opened at once; the process's is GetInstance's.
    explicit DataBaseManager(std::string folder);
    ~DataBaseManager();

    using TaskStore::InitInstance;
    using TaskStore::IsInit;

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
    void GetLastUnCompleteTask(TransferTask& task);
    // The tasks that did not finish, the newest first: each may belong to another new PC.
    std::vector<TransferTask> GetUnCompleteTasks();
    int64_t GetMigrationConsumerTime();
    int32_t GetMaxTaskID();
    int32_t GetAllTaskInfo(TaskInfoNode* nodes, int32_t count);
    // The 16 bytes by which a new PC tells this PC from any other old PC: made once (candidate, the first
    // time), then kept with the tasks. False when the database could not keep or give it.
    bool KeepPcIdentity(const unsigned char* candidate, unsigned char* identity);

    // History.
    void UpdateTransferHistory();
    int32_t GetTransferHistoryNum();
    bool CleanTransferHistory();
    // What the history shows of a task beyond its row's counts, in one read.
    bool ReadTaskHistory(int32_t taskID, TaskHistoryRecord& task);

    // File rows: one per selected file and selected empty folder of a tree, the failures, and the
    // restore of a task's selection.
    void InsertFileInfo(DirTreeNode* root, const int& taskID);
    void UpdateFailFileInfo(std::vector<SendFailedFileInfo>& failed, int taskID);
    // The rows of files that a resumed run sends again, back to rows not yet sent, so that the run's own
    // result decides them; one transaction that waits for other writers. False when not all were written.
    bool ResetFileStatus(const std::vector<std::wstring>& paths, int taskID);
    void UpdateTaskFileStatus(TransferFileInfo& file);
    int QueryFailNumByID(int taskID);
    // Files the new PC kept beside an existing file of their name: (old PC's path, new PC's path).
    void UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept, int taskID);
    void QueryKeptFileInfoByID(int taskID, std::vector<std::pair<std::wstring, std::wstring>>& kept);
    void QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count);
    void GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files);
    // The task's item rows, in the order they were written: what the new PC confirmed of each, where a
    // resumed run starts.
    std::vector<ItemRow> QueryItemRowsByID(int taskID);
    ItemRowCounts QueryItemCountsByID(int taskID);
    // The new PC's confirmations and, when given, the position that came with them, in one transaction:
    // the task's bytes never name items its rows do not, nor the other way round. False when not all was
    // written.
    bool RecordConfirmedItems(int taskID, const std::vector<ItemConfirmation>& rows,
                              const ItemPosition* position);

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

    DataBaseManager();
    DataBaseManager(const DataBaseManager&) = delete;
    DataBaseManager& operator=(const DataBaseManager&) = delete;

    int32_t GetMinTaskID();

    TaskRows taskRows;
    FileRows fileRows;
    AppRows appRows;
    SettingRows settingRows;
    HistoryRows historyRows;
};

// The task table's rows: a migration's task, its counts, its state and the session it was offered under.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/locking.h"
#include "TaskStore.h"
#include "TransferTask.h"

class TaskRows {
  public:
    explicit TaskRows(TaskStore& store) : store(store) {}

    int32_t InsertOneTask(int32_t fileNums, const unsigned char* session, int32_t appNums);
    // id, when given, receives the new row's id.
    bool InsertOneTask(const TransferTask& task, int64_t* id);
    bool UpdateFileTaskInfo(const TransferTask& task);
    bool UpdateAppTaskInfo(const TransferTask& task);
    bool UpdateSettingTaskInfo(const TransferTask& task);
    bool UpdateTaskStatus(const TransferTask& task);
    bool UpdateTaskStatusById(int32_t taskID, int32_t status);
    bool UpdateTaskSessionById(int32_t taskID, const unsigned char* session);
    bool UpdateTaskPendingSessionById(int32_t taskID, const unsigned char* session);
    bool UpdateTaskCompleteInfoById(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                    int32_t completeEmptyFolderNum);
    // The same write, for a transaction of several.
    static TaskStore::Write CompleteInfoWrite(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                              int32_t completeEmptyFolderNum);
    void QueryTaskCompleteInfoByID(int32_t taskID, int32_t& completeNums, int64_t& completeSize,
                                   int32_t& completeEmptyFolderNum);
    void GetLastUnCompleteTask(TransferTask& task);
    std::vector<TransferTask> GetUnCompleteTasks();
    int64_t GetMigrationConsumerTime();
    int32_t GetMaxTaskID();
    int32_t GetAllTaskInfo(TaskInfoNode* nodes, int32_t count);
    // This PC's identity: the one kept, or else candidate, which is kept from now on. False when none
    // could be kept or read.
    bool KeepPcIdentity(const unsigned char* candidate, unsigned char* identity);

  private:
    bool WriteSession(const wchar_t* name, const char* sql, int32_t taskID, const unsigned char* session);
    TaskStore& store;
    // One query of the largest task id at a time; it guards no field of its own.
    locking::Mutex maxTaskIdMutex;
};

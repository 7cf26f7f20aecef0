// The task table's rows: a migration's task, its counts, its state and the session it was offered under.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "TaskRows.h"
#include "TaskStore.h"
#include "securec.h"
#include "windows.h"

namespace {

using db_internal::Log;
using db_internal::LogNotInit;

constexpr size_t SESSION_SIZE = 16;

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
    "SELECT completeNums, completeSize, completeEmptyFolderNum FROM TransferTask where taskID = ?";
constexpr const char* QUERY_LAST_TASK =
    "select taskID, startTime, endTime, transferFileNums, completeNums, transferSize,         completeSize, "
    "status, session, pendingSession from TransferTask order by taskID desc limit 1";
constexpr const char* QUERY_OPEN_TASKS =
    "select taskID, startTime, endTime, transferFileNums, completeNums, transferSize, completeSize, status, "
    "session, pendingSession from TransferTask where status != ? order by taskID desc";
constexpr const char* QUERY_CONSUMER_TIME = "SELECT startTime,endTime FROM TransferTask WHERE taskID = ?";
constexpr const char* QUERY_MAX_TASK_ID = "select max(taskID) from TransferTask";
constexpr const char* QUERY_ALL_TASK_INFO =
    "SELECT taskId,startTime,endTime,transferFileNums,completeNums,                  "
    "completeSize,transferAppNums,transferSucAppNums,transferSettingNums,transferSucSettingNums,             "
    "     status FROM TransferTask order by taskId desc limit 3";
constexpr const char* INSERT_IDENTITY =
    "INSERT INTO PcIdentity (identity) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM PcIdentity)";
constexpr const char* QUERY_IDENTITY = "SELECT identity FROM PcIdentity ORDER BY rowid LIMIT 1";

bool BindSession(sqlite3_stmt* stmt, int index, const unsigned char* session) {
    return sqlite3_bind_blob(stmt, index, session, static_cast<int>(SESSION_SIZE), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

} // namespace

bool TaskRows::InsertOneTask(const TransferTask& task, int64_t* id) {
    return store.WriteOne(
        L"TaskRows::InsertOneTask", INSERT_TASK,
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

int32_t TaskRows::InsertOneTask(int32_t fileNums, const unsigned char* session, int32_t appNums) {
    TransferTask task;
    task.startTime = time(nullptr);
    task.endTime = task.startTime;
    task.transferFileNums = fileNums;
    task.transferAppNums = appNums;
    task.macAddr.assign(1, ' '); // assign() rather than = " ": GCC 12 reports a false -Wrestrict there
    // A null session leaves sixteen zero bytes: the bounded copy clears its target when it fails.
    if (memcpy_s(task.session, sizeof(task.session), session, SESSION_SIZE) != EOK)
        Log(LOG_LEVEL_ERROR, L"memcpy_s failed, GetLastError=" + std::to_wstring(GetLastError()),
            L"TaskRows::InsertOneTask");
    // The run knows its task by the row it wrote: the newest row may be another program's.
    int64_t id = 0;
    return InsertOneTask(task, &id) ? static_cast<int32_t>(id) : 0;
}

bool TaskRows::UpdateFileTaskInfo(const TransferTask& task) {
    return store.WriteOne(L"TaskRows::UpdateFileTaskInfo", UPDATE_FILE_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, task.completeNums) == SQLITE_OK &&
               sqlite3_bind_int64(s, 2, task.completeSize) == SQLITE_OK &&
               sqlite3_bind_int64(s, 3, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.fileStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.completeEmptyFolderNum) == SQLITE_OK &&
               sqlite3_bind_int(s, 6, task.taskID) == SQLITE_OK;
    });
}

bool TaskRows::UpdateAppTaskInfo(const TransferTask& task) {
    return store.WriteOne(L"TaskRows::UpdateAppTaskInfo", UPDATE_APP_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int64(s, 1, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.transferAppNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, task.transferSucAppNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.appStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.taskID) == SQLITE_OK;
    });
}

bool TaskRows::UpdateSettingTaskInfo(const TransferTask& task) {
    return store.WriteOne(L"TaskRows::UpdateSettingTaskInfo", UPDATE_SETTING_TASK, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int64(s, 1, task.endTime) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.transferSettingNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, task.transferSucSettingNums) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, task.settingStatus) == SQLITE_OK &&
               sqlite3_bind_int(s, 5, task.taskID) == SQLITE_OK;
    });
}

bool TaskRows::UpdateTaskStatus(const TransferTask& task) {
    return store.WriteOne(L"TaskRows::UpdateTaskStatus", UPDATE_TASK_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, task.status) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, task.taskID) == SQLITE_OK;
    });
}

bool TaskRows::UpdateTaskStatusById(int32_t taskID, int32_t status) {
    return store.WriteOne(L"TaskRows::UpdateTaskStatusById", UPDATE_TASK_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, status) == SQLITE_OK && sqlite3_bind_int(s, 2, taskID) == SQLITE_OK;
    });
}

bool TaskRows::UpdateTaskSessionById(int32_t taskID, const unsigned char* session) {
    return WriteSession(L"TaskRows::UpdateTaskSessionById", UPDATE_TASK_SESSION, taskID, session);
}

bool TaskRows::UpdateTaskPendingSessionById(int32_t taskID, const unsigned char* session) {
    return WriteSession(L"TaskRows::UpdateTaskPendingSessionById", UPDATE_TASK_PENDING_SESSION, taskID,
                        session);
}

bool TaskRows::WriteSession(const wchar_t* name, const char* sql, int32_t taskID,
                            const unsigned char* session) {
    if (!store.IsInit()) {
        LogNotInit(name);
        return false;
    }
    if (!session) {
        // Sixteen bytes are read from the pointer; a null one would crash the caller's thread.
        Log(LOG_LEVEL_ERROR, L"SQLite error, session is nullptr", name);
        return false;
    }
    return store.WriteOne(name, sql, [&](sqlite3_stmt* s) {
        return BindSession(s, 1, session) && sqlite3_bind_int(s, 2, taskID) == SQLITE_OK;
    });
}

TaskStore::Write TaskRows::CompleteInfoWrite(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                             int32_t completeEmptyFolderNum) {
    return {UPDATE_TASK_COMPLETE, [=](sqlite3_stmt* s) {
                return sqlite3_bind_int(s, 1, completeNums) == SQLITE_OK &&
                       sqlite3_bind_int64(s, 2, completeSize) == SQLITE_OK &&
                       sqlite3_bind_int(s, 3, completeEmptyFolderNum) == SQLITE_OK &&
                       sqlite3_bind_int(s, 4, taskID) == SQLITE_OK;
            }};
}

bool TaskRows::UpdateTaskCompleteInfoById(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                          int32_t completeEmptyFolderNum) {
    const TaskStore::Write write =
        CompleteInfoWrite(taskID, completeNums, completeSize, completeEmptyFolderNum);
    return store.WriteOne(L"TaskRows::UpdateTaskCompleteInfoById", write.first, write.second);
}

void TaskRows::QueryTaskCompleteInfoByID(int32_t taskID, int32_t& completeNums, int64_t& completeSize,
                                         int32_t& completeEmptyFolderNum) {
    store.Read(
        L"QueryTaskCompleteInfoByID", L"TaskRows::QueryTaskCompleteInfoByID", QUERY_TASK_COMPLETE,
        [&](sqlite3_stmt* s) {
            completeNums = sqlite3_column_int(s, 0);
            completeSize = sqlite3_column_int64(s, 1);
            completeEmptyFolderNum = sqlite3_column_int(s, 2);
            return true;
        },
        TaskStore::Values({taskID}));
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
    task.status = static_cast<TaskStatus>(sqlite3_column_int(s, 7));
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

void TaskRows::GetLastUnCompleteTask(TransferTask& task) {
    const wchar_t* function = L"TaskRows::GetLastUnCompleteTask";
    store.Read(L"GetLastUnCompleteTask", function, QUERY_LAST_TASK, [&](sqlite3_stmt* s) {
        ReadTaskRow(s, task, function);
        return true;
    });
}

std::vector<TransferTask> TaskRows::GetUnCompleteTasks() {
    const wchar_t* function = L"TaskRows::GetUnCompleteTasks";
    std::vector<TransferTask> tasks;
    store.Read(
        L"GetUnCompleteTasks", function, QUERY_OPEN_TASKS,
        [&](sqlite3_stmt* s) {
            tasks.emplace_back();
            ReadTaskRow(s, tasks.back(), function);
            return true;
        },
        TaskStore::Values({TASK_FINISHED}));
    return tasks;
}

int64_t TaskRows::GetMigrationConsumerTime() {
    if (!store.IsInit()) {
        LogNotInit(L"GetMigrationConsumerTime", L"TaskRows::GetMigrationConsumerTime");
        return 0;
    }
    const wchar_t* function = L"TaskRows::GetMigrationConsumerTime";
    int64_t consumed = 0;
    store.Read(
        L"GetMigrationConsumerTime", function, QUERY_CONSUMER_TIME,
        [&](sqlite3_stmt* s) {
            int64_t endTime = sqlite3_column_int64(s, 1);
            int64_t startTime = sqlite3_column_int64(s, 0);
            // Times of a damaged row can be any 64-bit values; a span that does not fit is no time
            // the migration took.
            if (__builtin_sub_overflow(endTime, startTime, &consumed)) {
                Log(LOG_LEVEL_ERROR, L"SQLite error, task times out of range", function);
                consumed = 0;
            }
            return true;
        },
        TaskStore::Values({GetMaxTaskID()}));
    return consumed;
}

int32_t TaskRows::GetMaxTaskID() {
    if (!store.IsInit()) {
        LogNotInit(L"GetMaxTaskID", L"TaskRows::GetMaxTaskID");
        return 0;
    }
    locking::MutexLock lock(maxTaskIdMutex);
    return static_cast<int32_t>(store.QueryScalar(QUERY_MAX_TASK_ID, L"TaskRows::GetMaxTaskID"));
}

int32_t TaskRows::GetAllTaskInfo(TaskInfoNode* nodes, int32_t count) {
    if (!store.IsInit()) {
        LogNotInit(L"GetAllTaskInfo", L"TaskRows::GetAllTaskInfo");
        return 0;
    }
    if (!nodes || count <= 0)
        return 0;
    int32_t filled = 0;
    store.Read(L"GetAllTaskInfo", L"TaskRows::GetAllTaskInfo", QUERY_ALL_TASK_INFO, [&](sqlite3_stmt* s) {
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
    return filled;
}

bool TaskRows::KeepPcIdentity(const unsigned char* candidate, unsigned char* identity) {
    const wchar_t* function = L"TaskRows::KeepPcIdentity";
    // One statement: of two programs that make one at once, the first one's is kept.
    if (!candidate || !identity || !store.WriteOne(function, INSERT_IDENTITY, [&](sqlite3_stmt* s) {
            return BindSession(s, 1, candidate);
        }))
        return false;
    bool found = false;
    store.Read(L"KeepPcIdentity", function, QUERY_IDENTITY, [&](sqlite3_stmt* s) {
        const void* blob = sqlite3_column_blob(s, 0);
        if (blob && sqlite3_column_bytes(s, 0) == static_cast<int>(SESSION_SIZE)) {
            std::memcpy(identity, blob, SESSION_SIZE);
            found = true;
        }
        return false;
    });
    return found;
}

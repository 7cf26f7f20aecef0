// The file rows of a task (TransferFileInfo): written from the selected part of the directory tree,
// marked failed, counted and listed for the host, and read back to restore a selection.
#include <exception>
#include <sstream>
#include <vector>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "RecordText.h"

using db_internal::ForEachRow;
using db_internal::Log;
using db_internal::LogNotInit;
using db_internal::LogSqliteError;

namespace {

constexpr const char* INSERT_FILE =
    "INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath,targetPath,isFolder) VALUES (?,?,?,?,?)";
constexpr const char* UPDATE_FAIL_FILE =
    "UPDATE TransferFileInfo SET errCode=?, status=?  where taskID=? and sendFilePath=?";
// A row as InsertFileInfo leaves it: neither failed nor done.
constexpr const char* RESET_FILE_STATUS =
    "UPDATE TransferFileInfo SET status=-1, errCode=-1 where taskID=? and sendFilePath=?";
constexpr const char* UPDATE_FILE_STATUS =
    "UPDATE TransferFileInfo SET status=?, errCode=? where taskID=? and sendFilePath=?";
constexpr const char* QUERY_FAIL_NUM = "SELECT COUNT(1) FROM TransferFileInfo where status = 0 and taskID = ";
constexpr const char* QUERY_FILE_NUM = "SELECT COUNT(1) FROM TransferFileInfo where taskID = ";
constexpr const char* UPDATE_KEPT_FILE =
    "UPDATE TransferFileInfo SET keptPath=? where taskID=? and sendFilePath=?";
constexpr const char* QUERY_KEPT_FILES =
    "SELECT sendFilePath,keptPath FROM TransferFileInfo where keptPath is not null and keptPath != '' and "
    "taskID = ";
constexpr const char* QUERY_FAIL_INFO =
    "SELECT fileName,sendFilePath,errCode FROM TransferFileInfo where status = 0 and taskID = ";
constexpr const char* QUERY_RECOVERY =
    "SELECT fileName,sendFilePath,targetPath,status,errCode FROM TransferFileInfo where taskID = ";
constexpr const char* QUERY_TASK_FILES =
    "SELECT taskID,status,0,sendFilePath FROM TransferFileInfo where taskID = ";
// Rows per transaction of InsertFileInfo: a commit follows the row that takes the count past this.
constexpr int INSERT_BATCH_LIMIT = 10000;
constexpr int FAILED_STATUS = 0;
constexpr uint32_t UNSELECTED = 0;

std::string WithTaskId(const char* prefix, int taskID) {
    std::ostringstream sql;
    sql << prefix << taskID;
    return sql.str();
}

} // namespace

void DataBaseManager::WriteRecord(const wchar_t* name, const char* sql,
                                  const std::function<bool(sqlite3_stmt*)>& bind) {
    const std::wstring function = std::wstring(L"DataBaseManager::") + name;
    if (!isInit) {
        LogNotInit(name, function.c_str());
        return;
    }
    sqlite3* db = nullptr;
    // These writes run beside the transfer's other writers; they wait for a lock instead of losing
    // their row.
    if (ConnectDb(&db, true, DB_TYPE_TASK))
        db_internal::RunWrite(db, sql, bind, function.c_str());
    CloseDb(db);
}

void DataBaseManager::InsertFileInfo(DirTreeNode* root, const int& taskID) {
    const wchar_t* function = L"DataBaseManager::InsertFileInfo";
    Log(LOG_LEVEL_PROGRESS, L"Start insert file info.", function);
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (!ConnectDb(&db, true, DB_TYPE_TASK)) {
        CloseDb(db);
        return;
    }
    if (sqlite3_prepare_v2(db, INSERT_FILE, -1, &stmt, nullptr) != SQLITE_OK) {
        // Not one row of the task can be written: say why, or its files are lost without a word.
        LogSqliteError(db, function);
        sqlite3_finalize(stmt);
        CloseDb(db);
        return;
    }
    BeginTransaction(db);
    int batch = 0;
    std::vector<DirTreeNode*> folders{root};
    std::vector<DirTreeNode*> rows;
    while (!folders.empty()) {
        DirTreeNode* folder = folders.back();
        folders.pop_back();
        if (!folder)
            continue;
        rows.clear();
        // Greatest name first onto both stacks, so both are taken back in ascending name order: the
        // folder's files and empty folders, then each non-empty subfolder in the same way.
        for (auto it = folder->children.rbegin(); it != folder->children.rend(); ++it) {
            DirTreeNode* child = it->second;
            if (!child || child->selectState == UNSELECTED)
                continue;
            if (child->isDir && !child->children.empty())
                folders.push_back(child);
            else
                rows.push_back(child);
        }
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            InitFileInfoDB(stmt, taskID, *it, db);
            if (++batch > INSERT_BATCH_LIMIT) {
                CommitTransaction(db);
                BeginTransaction(db);
                batch = 0;
            }
        }
    }
    CommitTransaction(db);
    sqlite3_finalize(stmt);
    CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"Finish insert file info.", function);
}

void DataBaseManager::InitFileInfoDB(sqlite3_stmt* stmt, const int& taskID, DirTreeNode* node, sqlite3* db) {
    bool bound = sqlite3_bind_int(stmt, 1, taskID) == SQLITE_OK && record_text::Bind(stmt, 2, node->name) &&
                 record_text::Bind(stmt, 3, node->path) && record_text::Bind(stmt, 4, node->targetPath) &&
                 sqlite3_bind_int(stmt, 5, node->isDir ? 1 : 0) == SQLITE_OK;
    if (!bound || sqlite3_step(stmt) != SQLITE_DONE)
        LogSqliteError(db, L"DataBaseManager::InitFileInfoDB");
    sqlite3_reset(stmt);
}

bool DataBaseManager::WriteRows(const wchar_t* function, const char* sql, size_t count,
                                const std::function<bool(sqlite3_stmt*, size_t)>& bind) {
    if (count == 0)
        return true;
    if (!isInit)
        return false;
    sqlite3* db = nullptr;
    bool written = ConnectDb(&db, true, DB_TYPE_TASK);
    if (written) {
        // One transaction for all the rows: a commit per row would cost a sync each.
        written = BeginTransaction(db);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            LogSqliteError(db, function);
            written = false;
        }
        for (size_t i = 0; stmt && i < count; ++i) {
            if (!bind(stmt, i) || sqlite3_step(stmt) != SQLITE_DONE) {
                LogSqliteError(db, function);
                written = false;
            }
            sqlite3_reset(stmt);
        }
        written = CommitTransaction(db) && written;
        sqlite3_finalize(stmt);
    }
    CloseDb(db);
    return written;
}

void DataBaseManager::UpdateFailFileInfo(std::vector<SendFailedFileInfo>& failed, int taskID) {
    WriteRows(L"DataBaseManager::UpdateFailFileInfo", UPDATE_FAIL_FILE, failed.size(),
              [&](sqlite3_stmt* stmt, size_t i) {
                  return sqlite3_bind_int(stmt, 1, failed[i].errCode) == SQLITE_OK &&
                         sqlite3_bind_int(stmt, 2, FAILED_STATUS) == SQLITE_OK &&
                         sqlite3_bind_int(stmt, 3, taskID) == SQLITE_OK &&
                         record_text::Bind(stmt, 4, failed[i].sendFilePath);
              });
}

bool DataBaseManager::ResetFileStatus(const std::vector<std::wstring>& paths, int taskID) {
    return WriteRows(L"DataBaseManager::ResetFileStatus", RESET_FILE_STATUS, paths.size(),
                     [&](sqlite3_stmt* stmt, size_t i) {
                         return sqlite3_bind_int(stmt, 1, taskID) == SQLITE_OK &&
                                record_text::Bind(stmt, 2, paths[i]);
                     });
}

void DataBaseManager::UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept,
                                         int taskID) {
    WriteRows(L"DataBaseManager::UpdateKeptFileInfo", UPDATE_KEPT_FILE, kept.size(),
              [&](sqlite3_stmt* stmt, size_t i) {
                  return record_text::Bind(stmt, 1, kept[i].second) &&
                         sqlite3_bind_int(stmt, 2, taskID) == SQLITE_OK &&
                         record_text::Bind(stmt, 3, kept[i].first);
              });
}

void DataBaseManager::QueryKeptFileInfoByID(int taskID,
                                            std::vector<std::pair<std::wstring, std::wstring>>& kept) {
    ReadRecords(L"QueryKeptFileInfoByID", QUERY_KEPT_FILES, taskID, [&](sqlite3_stmt* s) {
        kept.emplace_back(record_text::Column(s, 0), record_text::Column(s, 1));
        return true;
    });
}

void DataBaseManager::UpdateTaskFileStatus(TransferFileInfo& file) {
    WriteRecord(L"UpdateTaskFileStatus", UPDATE_FILE_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, file.status) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, file.errCode) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, file.taskID) == SQLITE_OK && record_text::Bind(s, 4, file.filePath);
    });
}

bool DataBaseManager::ReadRecords(const wchar_t* name, const std::string& query, int taskID,
                                  const std::function<bool(sqlite3_stmt*)>& row) {
    if (!isInit) {
        LogNotInit(name, (std::wstring(L"DataBaseManager::") + name).c_str());
        return false;
    }
    const std::wstring function = std::wstring(L"DataBaseManager::") + name;
    sqlite3* db = nullptr;
    if (ConnectDbReadonly(&db, DB_TYPE_TASK))
        ForEachRow(db, WithTaskId(query.c_str(), taskID), function.c_str(), row);
    CloseDb(db);
    return true;
}

int DataBaseManager::QueryCountById(const int& taskID, const std::string& prefix) {
    int count = 0;
    ReadRecords(L"QueryCountById", prefix, taskID, [&](sqlite3_stmt* s) {
        count = sqlite3_column_int(s, 0);
        return true;
    });
    return count;
}

int DataBaseManager::QueryFailNumByID(int taskID) {
    return QueryCountById(taskID, QUERY_FAIL_NUM);
}

int DataBaseManager::QueryFileNumByID(int taskID) {
    return QueryCountById(taskID, QUERY_FILE_NUM);
}

void DataBaseManager::QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count) {
    if (isInit && (!nodes || count <= 0))
        return; // no room: nothing to read
    int filled = 0;
    ReadRecords(L"QueryFailFileInfoByID", QUERY_FAIL_INFO, taskID, [&](sqlite3_stmt* s) {
        MapFailPariNode& node = nodes[filled++];
        record_text::Copy(s, 0, node.fileName);
        record_text::Copy(s, 1, node.sendFilePath);
        node.errCode = sqlite3_column_int(s, 2);
        return filled < count;
    });
}

std::vector<RecoveryFileRow> DataBaseManager::RecoveryRowsByID(int taskID) {
    const wchar_t* function = L"DataBaseManager::RecoveryDirTreeByID";
    std::vector<RecoveryFileRow> rows;
    if (!isInit) {
        LogNotInit(L"RecoveryDirTreeByID", function);
        return rows;
    }
    std::string sql = WithTaskId(QUERY_RECOVERY, taskID);
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    ConnectDbReadonly(&db, DB_TYPE_TASK);
    try {
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            std::wstringstream line;
            line << L"SQLite error:error code is " << rc << L",reason:"
                 << record_text::Wide(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            Log(LOG_LEVEL_ERROR, line.str(), function);
        }
        RecoveryRows(stmt, rows);
    } catch (const std::exception& e) {
        Log(LOG_LEVEL_ERROR, L"SQLite exception:" + record_text::Wide(e.what()), function);
    }
    sqlite3_finalize(stmt);
    CloseDb(db);
    return rows;
}

void DataBaseManager::RecoveryRows(sqlite3_stmt* stmt, std::vector<RecoveryFileRow>& rows) {
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        RecoveryFileRow row;
        row.fileName = record_text::Column(stmt, 0);
        row.sendFilePath = record_text::Column(stmt, 1);
        if (sqlite3_column_type(stmt, 2) != SQLITE_NULL)
            row.targetPath = record_text::Column(stmt, 2);
        row.failed = sqlite3_column_int(stmt, 3) == FAILED_STATUS;
        row.errCode = sqlite3_column_int(stmt, 4);
        rows.push_back(std::move(row));
    }
}

void DataBaseManager::GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files) {
    std::vector<TransferFileInfo> read;
    // The table keeps no size: the record's size stays 0, its path is the old PC's path.
    bool open = ReadRecords(L"GetTaskFileInfo", QUERY_TASK_FILES, taskID, [&](sqlite3_stmt* s) {
        TransferFileInfo file;
        file.taskID = sqlite3_column_int(s, 0);
        file.status = sqlite3_column_int(s, 1);
        file.fileSize = sqlite3_column_int64(s, 2);
        file.filePath = record_text::Column(s, 3);
        read.push_back(std::move(file));
        return true;
    });
    if (open)
        files = std::move(read);
}

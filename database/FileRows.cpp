// The file rows of a task (TransferFileInfo): written from the selected part of the directory tree,
// marked failed or confirmed as the new PC answers, counted and listed for the host, and read back by a
// resumed run.
#include <vector>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DirTreeNode.h"
#include "FileRows.h"
#include "RecordText.h"
#include "TaskRows.h"
#include "TaskStore.h"

using db_internal::Log;
using db_internal::LogSqliteError;

namespace {

constexpr const char* INSERT_FILE =
    "INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath,targetPath,isFolder) VALUES (?,?,?,?,?)";
constexpr const char* UPDATE_FILE_STATUS =
    "UPDATE TransferFileInfo SET status=?, errCode=? where taskID=? and sendFilePath=?";
constexpr const char* QUERY_FAIL_NUM =
    "SELECT COUNT(1) FROM TransferFileInfo where status = ? and taskID = ?";
constexpr const char* UPDATE_KEPT_FILE =
    "UPDATE TransferFileInfo SET keptPath=? where taskID=? and sendFilePath=?";
constexpr const char* QUERY_KEPT_FILES =
    "SELECT sendFilePath,keptPath FROM TransferFileInfo where keptPath is not null and keptPath != '' and "
    "taskID = ?";
constexpr const char* QUERY_FAIL_INFO =
    "SELECT fileName,sendFilePath,errCode FROM TransferFileInfo where status = ? and taskID = ?";
constexpr const char* QUERY_TASK_FILES =
    "SELECT taskID,status,0,sendFilePath FROM TransferFileInfo where taskID = ?";
constexpr const char* CONFIRM_ROW =
    "UPDATE TransferFileInfo SET status=?, errCode=0, placedSize=? where taskID=? and sendFilePath=?";
constexpr const char* QUERY_ITEM_ROWS =
    "SELECT fileName,sendFilePath,targetPath,status,errCode,isFolder,placedSize "
    "FROM TransferFileInfo WHERE taskID = ? ORDER BY rowid";
// By code as well: which failures can be mended is the codes' own rule, kept beside them.
constexpr const char* QUERY_ITEM_COUNTS =
    "SELECT status, errCode, COUNT(1) FROM TransferFileInfo WHERE taskID = ? GROUP BY status, errCode";
// Rows per transaction of InsertFileInfo: a commit follows the row that takes the count past this.
constexpr int INSERT_BATCH_LIMIT = 10000;
// A selected row's code until the new PC gives one.
constexpr int32_t NO_CODE = -1;
constexpr uint32_t UNSELECTED = 0;

} // namespace

void FileRows::InsertFileInfo(DirTreeNode* root, int taskID) {
    const wchar_t* function = L"FileRows::InsertFileInfo";
    Log(LOG_LEVEL_PROGRESS, L"Start insert file info.", function);
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (!store.ConnectDb(&db, true, DB_TYPE_TASK)) {
        store.CloseDb(db);
        return;
    }
    if (sqlite3_prepare_v2(db, INSERT_FILE, -1, &stmt, nullptr) != SQLITE_OK) {
        // Not one row of the task can be written: say why, or its files are lost without a word.
        LogSqliteError(db, function);
        sqlite3_finalize(stmt);
        store.CloseDb(db);
        return;
    }
    store.BeginTransaction(db);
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
                store.CommitTransaction(db);
                store.BeginTransaction(db);
                batch = 0;
            }
        }
    }
    store.CommitTransaction(db);
    sqlite3_finalize(stmt);
    store.CloseDb(db);
    Log(LOG_LEVEL_PROGRESS, L"Finish insert file info.", function);
}

void FileRows::InitFileInfoDB(sqlite3_stmt* stmt, int taskID, DirTreeNode* node, sqlite3* db) {
    bool bound = sqlite3_bind_int(stmt, 1, taskID) == SQLITE_OK && record_text::Bind(stmt, 2, node->name) &&
                 record_text::Bind(stmt, 3, node->path) && record_text::Bind(stmt, 4, node->targetPath) &&
                 sqlite3_bind_int(stmt, 5, node->isDir ? 1 : 0) == SQLITE_OK;
    if (!bound || sqlite3_step(stmt) != SQLITE_DONE)
        LogSqliteError(db, L"FileRows::InitFileInfoDB");
    sqlite3_reset(stmt);
}

void FileRows::UpdateFailFileInfo(const std::vector<SendFailedFileInfo>& failed, int taskID) {
    store.WriteRows(L"FileRows::UpdateFailFileInfo", UPDATE_FILE_STATUS, failed.size(),
                    [&](sqlite3_stmt* stmt, size_t i) {
                        return sqlite3_bind_int(stmt, 1, ITEM_FAILED) == SQLITE_OK &&
                               sqlite3_bind_int(stmt, 2, failed[i].errCode) == SQLITE_OK &&
                               sqlite3_bind_int(stmt, 3, taskID) == SQLITE_OK &&
                               record_text::Bind(stmt, 4, failed[i].sendFilePath);
                    });
}

bool FileRows::ResetFileStatus(const std::vector<std::wstring>& paths, int taskID) {
    // Each row as InsertFileInfo leaves it: neither failed nor done, and no code.
    return store.WriteRows(
        L"FileRows::ResetFileStatus", UPDATE_FILE_STATUS, paths.size(), [&](sqlite3_stmt* stmt, size_t i) {
            return sqlite3_bind_int(stmt, 1, ITEM_OPEN) == SQLITE_OK &&
                   sqlite3_bind_int(stmt, 2, NO_CODE) == SQLITE_OK &&
                   sqlite3_bind_int(stmt, 3, taskID) == SQLITE_OK && record_text::Bind(stmt, 4, paths[i]);
        });
}

void FileRows::UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept,
                                  int taskID) {
    store.WriteRows(L"FileRows::UpdateKeptFileInfo", UPDATE_KEPT_FILE, kept.size(),
                    [&](sqlite3_stmt* stmt, size_t i) {
                        return record_text::Bind(stmt, 1, kept[i].second) &&
                               sqlite3_bind_int(stmt, 2, taskID) == SQLITE_OK &&
                               record_text::Bind(stmt, 3, kept[i].first);
                    });
}

void FileRows::QueryKeptFileInfoByID(int taskID, std::vector<std::pair<std::wstring, std::wstring>>& kept) {
    store.ReadRecords(L"FileRows::QueryKeptFileInfoByID", QUERY_KEPT_FILES, TaskStore::Values({taskID}),
                      [&](sqlite3_stmt* s) {
                          kept.emplace_back(record_text::Column(s, 0), record_text::Column(s, 1));
                          return true;
                      });
}

void FileRows::UpdateTaskFileStatus(const TransferFileInfo& file) {
    store.WriteOne(L"FileRows::UpdateTaskFileStatus", UPDATE_FILE_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, file.status) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, file.errCode) == SQLITE_OK &&
               sqlite3_bind_int(s, 3, file.taskID) == SQLITE_OK && record_text::Bind(s, 4, file.filePath);
    });
}

int FileRows::QueryFailNumByID(int taskID) {
    return store.QueryCountById(QUERY_FAIL_NUM, TaskStore::Values({ITEM_FAILED, taskID}));
}

void FileRows::QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count) {
    store.ReadNodes<MapFailPariNode>(L"FileRows::QueryFailFileInfoByID", QUERY_FAIL_INFO,
                                     TaskStore::Values({ITEM_FAILED, taskID}), nodes, count,
                                     [](sqlite3_stmt* s, MapFailPariNode& node) {
                                         record_text::Copy(s, 0, node.fileName);
                                         record_text::Copy(s, 1, node.sendFilePath);
                                         node.errCode = sqlite3_column_int(s, 2);
                                     });
}

void FileRows::GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files) {
    std::vector<TransferFileInfo> read;
    // The table keeps no size: the record's size stays 0, its path is the old PC's path.
    bool open = store.ReadRecords(L"FileRows::GetTaskFileInfo", QUERY_TASK_FILES, TaskStore::Values({taskID}),
                                  [&](sqlite3_stmt* s) {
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

std::vector<ItemRow> FileRows::QueryItemRowsByID(int taskID) {
    std::vector<ItemRow> rows;
    const wchar_t* function = L"FileRows::QueryItemRowsByID";
    store.Read(
        function, function, QUERY_ITEM_ROWS,
        [&](sqlite3_stmt* s) {
            ItemRow row;
            row.name = record_text::Column(s, 0);
            row.path = record_text::Column(s, 1);
            if (sqlite3_column_type(s, 2) != SQLITE_NULL)
                row.target = record_text::Column(s, 2);
            // As stored: a state no name here gives stays its number.
            row.state = static_cast<ItemStatus>(sqlite3_column_int(s, 3));
            row.code = sqlite3_column_int(s, 4);
            if (sqlite3_column_type(s, 5) != SQLITE_NULL)
                row.folder = sqlite3_column_int(s, 5) != 0;
            if (sqlite3_column_type(s, 6) != SQLITE_NULL)
                row.placedSize = sqlite3_column_int64(s, 6);
            rows.push_back(std::move(row));
            return true;
        },
        TaskStore::Values({taskID}));
    return rows;
}

ItemRowCounts FileRows::QueryItemCountsByID(int taskID) {
    ItemRowCounts counts;
    const wchar_t* function = L"FileRows::QueryItemCountsByID";
    store.Read(
        function, function, QUERY_ITEM_COUNTS,
        [&](sqlite3_stmt* s) {
            const int32_t n = sqlite3_column_int(s, 2);
            counts.items += n;
            switch (sqlite3_column_int(s, 0)) {
            case ITEM_PLACED:
                counts.placed += n;
                break;
            case ITEM_MADE:
                counts.made += n;
                break;
            case ITEM_FAILED:
                counts.failed += n;
                if (item_codes::IsMendable(sqlite3_column_int(s, 1)))
                    counts.mendable += n;
                break;
            default:
                break;
            }
            return true;
        },
        TaskStore::Values({taskID}));
    return counts;
}

bool FileRows::RecordConfirmedItems(int taskID, const std::vector<ItemConfirmation>& rows,
                                    const ItemPosition* position) {
    // The task's bytes never name items its rows do not, nor the other way round.
    std::vector<TaskStore::Write> writes;
    for (const auto& row : rows)
        writes.emplace_back(CONFIRM_ROW, [&](sqlite3_stmt* s) {
            const int bytes = row.state == ITEM_PLACED && row.bytes ? sqlite3_bind_int64(s, 2, *row.bytes)
                                                                    : sqlite3_bind_null(s, 2);
            return sqlite3_bind_int(s, 1, row.state) == SQLITE_OK && bytes == SQLITE_OK &&
                   sqlite3_bind_int(s, 3, taskID) == SQLITE_OK && record_text::Bind(s, 4, row.path);
        });
    if (position)
        writes.push_back(
            TaskRows::CompleteInfoWrite(taskID, position->items, position->bytes, position->folders));
    return store.WriteAll(L"FileRows::RecordConfirmedItems", writes);
}

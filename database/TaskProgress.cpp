#include "TaskProgress.h"

#include <functional>
#include <string>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DataBaseManager.h"
#include "ItemCodes.h"
#include "RecordText.h"
#include "TaskStore.h"

// The front lends the store to the rows of a task's items.
class TaskProgressStore {
  public:
    static TaskStore& Store() { return *DataBaseManager::GetInstance(); }
};

namespace task_progress {

namespace {

constexpr const char* CONFIRM_ROW =
    "UPDATE TransferFileInfo SET status=?, errCode=0, placedSize=? where taskID=? and sendFilePath=?";
constexpr const char* WRITE_POSITION =
    "UPDATE TransferTask SET completeNums=?, completeSize=?, completeEmptyFolderNum=? where taskID=?";

constexpr const char* QUERY_ROWS =
    "SELECT fileName,sendFilePath,targetPath,status,errCode,isFolder,placedSize "
    "FROM TransferFileInfo WHERE taskID = ? ORDER BY rowid";
// By code as well: which failures can be mended is the codes' own rule, kept beside them.
constexpr const char* QUERY_COUNTS =
    "SELECT status, errCode, COUNT(1) FROM TransferFileInfo WHERE taskID = ? GROUP BY status, errCode";

} // namespace

bool Settled(const Row& row) {
    if (row.state == ITEM_PLACED || row.state == ITEM_MADE)
        return true;
    return row.state == ITEM_FAILED && !item_codes::IsNotMoved(row.code) && !item_codes::IsMendable(row.code);
}

std::vector<Row> Rows(int32_t taskID) {
    std::vector<Row> rows;
    const wchar_t* function = L"task_progress::Rows";
    TaskProgressStore::Store().Read(
        function, function, QUERY_ROWS,
        [&](sqlite3_stmt* s) {
            Row row;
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

Counts Count(int32_t taskID) {
    Counts counts;
    const wchar_t* function = L"task_progress::Count";
    TaskProgressStore::Store().Read(
        function, function, QUERY_COUNTS,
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

bool RecordConfirmed(int32_t taskID, const std::vector<Confirmation>& rows, const Position* position) {
    std::vector<TaskStore::Write> writes;
    for (const auto& row : rows)
        writes.emplace_back(CONFIRM_ROW, [&](sqlite3_stmt* s) {
            const int bytes = row.state == ITEM_PLACED && row.bytes ? sqlite3_bind_int64(s, 2, *row.bytes)
                                                                    : sqlite3_bind_null(s, 2);
            return sqlite3_bind_int(s, 1, row.state) == SQLITE_OK && bytes == SQLITE_OK &&
                   sqlite3_bind_int(s, 3, taskID) == SQLITE_OK && record_text::Bind(s, 4, row.path);
        });
    if (position)
        writes.emplace_back(WRITE_POSITION, [&](sqlite3_stmt* s) {
            return sqlite3_bind_int(s, 1, position->items) == SQLITE_OK &&
                   sqlite3_bind_int64(s, 2, position->bytes) == SQLITE_OK &&
                   sqlite3_bind_int(s, 3, position->folders) == SQLITE_OK &&
                   sqlite3_bind_int(s, 4, taskID) == SQLITE_OK;
        });
    return TaskProgressStore::Store().WriteAll(L"task_progress::Record", writes);
}

} // namespace task_progress

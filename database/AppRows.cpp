// The application rows of a task (TransferAppInfo): written at task creation, updated with download
// statuses, counted and listed for the host, and read back to re-select the same applications.
#include <vector>

#include <sqlite3.h>

#include "AppRows.h"
#include "RecordText.h"
#include "TaskStore.h"

namespace {

constexpr const char* INSERT_APP = "INSERT INTO TransferAppInfo (taskID,appName,downStatusIndex,         "
                                   "installStatusIndex,appIconPath) VALUES (?,?,?,?,?)";
constexpr const char* UPDATE_APP_STATUS =
    "UPDATE TransferAppInfo SET downStatusIndex=? where taskID=? and appName=?";
constexpr const char* QUERY_APP_NUM = "SELECT COUNT(1) FROM TransferAppInfo where taskID = ?";
constexpr const char* QUERY_APP_INFO = "SELECT appName,downStatusIndex,installStatusIndex,appIconPath FROM "
                                       "TransferAppInfo             where taskID = ?";
constexpr const char* QUERY_ALL_APP_NAME = "SELECT appName FROM TransferAppInfo where taskID = ?";
} // namespace

void AppRows::InsertAppInfo(const std::vector<SendAppInfo>& apps, int taskID) {
    store.WriteEach(L"AppRows::InsertAppInfo", INSERT_APP, apps.size(), [&](sqlite3_stmt* s, size_t i) {
        const SendAppInfo& app = apps[i];
        return sqlite3_bind_int(s, 1, taskID) == SQLITE_OK && record_text::Bind(s, 2, app.appName) &&
               sqlite3_bind_int(s, 3, app.downStatusIndex) == SQLITE_OK &&
               sqlite3_bind_int(s, 4, app.installStatusIndex) == SQLITE_OK &&
               record_text::Bind(s, 5, app.appIconPath);
    });
}

void AppRows::UpdateTaskAPPStatus(const SendAppInfo& app, int taskID) {
    store.WriteOne(L"AppRows::UpdateTaskAPPStatus", UPDATE_APP_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, app.downStatusIndex) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, app.appName);
    });
}

int AppRows::QueryAppNumByID(int taskID) {
    return store.QueryCountById(QUERY_APP_NUM, TaskStore::Values({taskID}));
}

void AppRows::QueryAppInfoByID(AppInfoPariNode* nodes, int taskID, int count) {
    store.ReadNodes<AppInfoPariNode>(L"AppRows::QueryAppInfoByID", QUERY_APP_INFO,
                                     TaskStore::Values({taskID}), nodes, count,
                                     [](sqlite3_stmt* s, AppInfoPariNode& node) {
                                         record_text::Copy(s, 0, node.appName);
                                         node.downStatusIndex = sqlite3_column_int(s, 1);
                                         node.installStatusIndex = sqlite3_column_int(s, 2);
                                         record_text::Copy(s, 3, node.appIconPath);
                                     });
}

void AppRows::QueryAllAppNameByID(std::vector<std::wstring>& names, int taskID) {
    store.ReadRecords(L"AppRows::QueryAllAppNameByID", QUERY_ALL_APP_NAME, TaskStore::Values({taskID}),
                      [&](sqlite3_stmt* s) {
                          names.push_back(record_text::Column(s, 0));
                          return true;
                      });
}

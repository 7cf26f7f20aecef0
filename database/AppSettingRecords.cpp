// The application rows (TransferAppInfo) and setting rows (TransferSettingInfo) of a task: written at
// task creation, updated with download statuses and setting results, counted and listed for the host,
// and read back to re-select the same applications and settings.
#include <vector>

#include <sqlite3.h>

#include "DataBaseInternal.h"
#include "DataBaseManager.h"
#include "RecordText.h"

using db_internal::LogNotInit;
using db_internal::LogSqliteError;

namespace {

constexpr const char* INSERT_APP = "INSERT INTO TransferAppInfo (taskID,appName,downStatusIndex,         "
                                   "installStatusIndex,appIconPath) VALUES (?,?,?,?,?)";
constexpr const char* UPDATE_APP_STATUS =
    "UPDATE TransferAppInfo SET downStatusIndex=? where taskID=? and appName=?";
constexpr const char* QUERY_APP_NUM = "SELECT COUNT(1) FROM TransferAppInfo where taskID = ";
constexpr const char* QUERY_APP_INFO = "SELECT appName,downStatusIndex,installStatusIndex,appIconPath FROM "
                                       "TransferAppInfo             where taskID = ";
constexpr const char* QUERY_ALL_APP_NAME = "SELECT appName FROM TransferAppInfo where taskID = ";
constexpr const char* INSERT_SETTING =
    "INSERT INTO TransferSettingInfo (taskID,SettingName,resultType)            VALUES (?,?,?)";
constexpr const char* UPDATE_SETTING =
    "UPDATE TransferSettingInfo set resultType = ? where taskID = ? and settingName = ?";
constexpr const char* QUERY_SETTING_NUM = "SELECT COUNT(1) FROM TransferSettingInfo where taskID = ";
constexpr const char* QUERY_SETTING_INFO =
    "SELECT settingName,resultType FROM TransferSettingInfo where taskID = ";
constexpr const char* QUERY_SETTING_NAMES = "SELECT settingName FROM TransferSettingInfo where taskID = ";

} // namespace

// Both inserts: one prepared statement, each row committed on its own; a row that fails (a second
// setting of one name in a task) is logged and the next follows.
template <class Record, class BindRecord>
static void InsertRows(sqlite3* db, const char* sql, std::vector<Record>& records, BindRecord bind,
                       const wchar_t* function) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    for (const auto& record : records) {
        if (!stmt || !bind(stmt, record) || sqlite3_step(stmt) != SQLITE_DONE)
            LogSqliteError(db, function);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

void DataBaseManager::InsertAppInfo(std::vector<SendAppInfo>& apps, int taskID) {
    const wchar_t* function = L"DataBaseManager::InsertAppInfo";
    if (apps.empty() || !isInit) {
        LogNotInit(L"InsertAppInfo", function);
        return;
    }
    sqlite3* db = nullptr;
    if (ConnectDb(&db, true, DB_TYPE_TASK)) {
        InsertRows(
            db, INSERT_APP, apps,
            [&](sqlite3_stmt* s, const SendAppInfo& app) {
                return sqlite3_bind_int(s, 1, taskID) == SQLITE_OK && record_text::Bind(s, 2, app.appName) &&
                       sqlite3_bind_int(s, 3, app.downStatusIndex) == SQLITE_OK &&
                       sqlite3_bind_int(s, 4, app.installStatusIndex) == SQLITE_OK &&
                       record_text::Bind(s, 5, app.appIconPath);
            },
            function);
    }
    CloseDb(db);
}

void DataBaseManager::UpdateTaskAPPStatus(const SendAppInfo& app, const int& taskID) {
    WriteRecord(L"UpdateTaskAPPStatus", UPDATE_APP_STATUS, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, app.downStatusIndex) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, app.appName);
    });
}

int DataBaseManager::QueryAppNumByID(int taskID) {
    return QueryCountById(taskID, QUERY_APP_NUM);
}

void DataBaseManager::QueryAppInfoByID(AppInfoPariNode* nodes, int taskID, int count) {
    if (isInit && (!nodes || count <= 0))
        return; // no room: nothing to read
    int filled = 0;
    ReadRecords(L"QueryAppInfoByID", QUERY_APP_INFO, taskID, [&](sqlite3_stmt* s) {
        AppInfoPariNode& node = nodes[filled++];
        record_text::Copy(s, 0, node.appName);
        node.downStatusIndex = sqlite3_column_int(s, 1);
        node.installStatusIndex = sqlite3_column_int(s, 2);
        record_text::Copy(s, 3, node.appIconPath);
        return filled < count;
    });
}

void DataBaseManager::QueryAllAppNameByID(std::vector<std::wstring>& names, const int& taskID) {
    ReadRecords(L"QueryAllAppNameByID", QUERY_ALL_APP_NAME, taskID, [&](sqlite3_stmt* s) {
        names.push_back(record_text::Column(s, 0));
        return true;
    });
}

void DataBaseManager::InsertSettingInfo(std::vector<TransferSettingInfo>& settings, int taskID) {
    const wchar_t* function = L"DataBaseManager::InsertSettingInfo";
    if (settings.empty() || !isInit) {
        LogNotInit(L"InsertSettingInfo", function);
        return;
    }
    sqlite3* db = nullptr;
    if (ConnectDb(&db, true, DB_TYPE_TASK)) {
        InsertRows(
            db, INSERT_SETTING, settings,
            [&](sqlite3_stmt* s, const TransferSettingInfo& setting) {
                return sqlite3_bind_int(s, 1, taskID) == SQLITE_OK &&
                       record_text::Bind(s, 2, setting.settingName) &&
                       sqlite3_bind_int(s, 3, setting.resultType) == SQLITE_OK;
            },
            function);
    }
    CloseDb(db);
}

void DataBaseManager::UpdateSettingInfo(TransferSettingInfo setting, int taskID) {
    WriteRecord(L"UpdateSettingInfo", UPDATE_SETTING, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, setting.resultType) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, setting.settingName);
    });
}

int DataBaseManager::QuerySettingNumByID(int taskID) {
    return QueryCountById(taskID, QUERY_SETTING_NUM);
}

void DataBaseManager::QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count) {
    if (isInit && (!nodes || count <= 0))
        return; // no room: nothing to read
    int filled = 0;
    ReadRecords(L"QuerySettingInfoByID", QUERY_SETTING_INFO, taskID, [&](sqlite3_stmt* s) {
        SettingInfoPariNode& node = nodes[filled++];
        record_text::Copy(s, 0, node.settingName);
        node.resultType = sqlite3_column_int(s, 1);
        return filled < count;
    });
}

void DataBaseManager::GetTaskSettingInfo(int taskID, std::vector<std::wstring>& names) {
    std::vector<std::wstring> read;
    bool open = ReadRecords(L"GetTaskSettingInfo", QUERY_SETTING_NAMES, taskID, [&](sqlite3_stmt* s) {
        read.push_back(record_text::Column(s, 0));
        return true;
    });
    if (open)
        names = std::move(read);
}

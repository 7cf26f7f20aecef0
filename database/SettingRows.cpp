// The setting rows of a task (TransferSettingInfo): written at task creation, updated with the
// setting's result, counted and listed for the host, and read back to re-select the same settings.
#include <vector>

#include <sqlite3.h>

#include "RecordText.h"
#include "SettingRows.h"
#include "TaskStore.h"

namespace {

constexpr const char* INSERT_SETTING =
    "INSERT INTO TransferSettingInfo (taskID,SettingName,resultType)            VALUES (?,?,?)";
constexpr const char* UPDATE_SETTING =
    "UPDATE TransferSettingInfo set resultType = ? where taskID = ? and settingName = ?";
constexpr const char* QUERY_SETTING_NUM = "SELECT COUNT(1) FROM TransferSettingInfo where taskID = ?";
constexpr const char* QUERY_SETTING_INFO =
    "SELECT settingName,resultType FROM TransferSettingInfo where taskID = ?";
constexpr const char* QUERY_SETTING_NAMES = "SELECT settingName FROM TransferSettingInfo where taskID = ?";

} // namespace

void SettingRows::InsertSettingInfo(const std::vector<TransferSettingInfo>& settings, int taskID) {
    store.WriteEach(L"SettingRows::InsertSettingInfo", INSERT_SETTING, settings.size(),
                    [&](sqlite3_stmt* s, size_t i) {
                        const TransferSettingInfo& setting = settings[i];
                        return sqlite3_bind_int(s, 1, taskID) == SQLITE_OK &&
                               record_text::Bind(s, 2, setting.settingName) &&
                               sqlite3_bind_int(s, 3, setting.resultType) == SQLITE_OK;
                    });
}

void SettingRows::UpdateSettingInfo(const TransferSettingInfo& setting, int taskID) {
    store.WriteOne(L"SettingRows::UpdateSettingInfo", UPDATE_SETTING, [&](sqlite3_stmt* s) {
        return sqlite3_bind_int(s, 1, setting.resultType) == SQLITE_OK &&
               sqlite3_bind_int(s, 2, taskID) == SQLITE_OK && record_text::Bind(s, 3, setting.settingName);
    });
}

int SettingRows::QuerySettingNumByID(int taskID) {
    return store.QueryCountById(QUERY_SETTING_NUM, TaskStore::Values({taskID}));
}

void SettingRows::QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count) {
    store.ReadNodes<SettingInfoPariNode>(L"SettingRows::QuerySettingInfoByID", QUERY_SETTING_INFO,
                                         TaskStore::Values({taskID}), nodes, count,
                                         [](sqlite3_stmt* s, SettingInfoPariNode& node) {
                                             record_text::Copy(s, 0, node.settingName);
                                             node.resultType = sqlite3_column_int(s, 1);
                                         });
}

void SettingRows::GetTaskSettingInfo(int taskID, std::vector<std::wstring>& names) {
    std::vector<std::wstring> read;
    bool open = store.ReadRecords(L"SettingRows::GetTaskSettingInfo", QUERY_SETTING_NAMES,
                                  TaskStore::Values({taskID}), [&](sqlite3_stmt* s) {
                                      read.push_back(record_text::Column(s, 0));
                                      return true;
                                  });
    if (open)
        names = std::move(read);
}

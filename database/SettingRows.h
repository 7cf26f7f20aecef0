// The setting rows of a task (TransferSettingInfo): one per setting name, written at task creation,
// updated with the setting's result, counted and listed for the host, and read back to re-select the
// same settings.
#pragma once

#include <string>
#include <vector>

#include "TransferRecords.h"

class TaskStore;

class SettingRows {
  public:
    explicit SettingRows(TaskStore& store) : store(store) {}

    void InsertSettingInfo(const std::vector<TransferSettingInfo>& settings, int taskID);
    void UpdateSettingInfo(const TransferSettingInfo& setting, int taskID);
    int QuerySettingNumByID(int taskID);
    void QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count);
    void GetTaskSettingInfo(int taskID, std::vector<std::wstring>& names);

  private:
    TaskStore& store;
};

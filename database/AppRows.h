// The application rows of a task (TransferAppInfo): written at task creation, updated with download
// statuses, counted and listed for the host, and read back to re-select the same applications.
#pragma once

#include <string>
#include <vector>

#include "TransferRecords.h"

class TaskStore;

class AppRows {
  public:
    explicit AppRows(TaskStore& store) : store(store) {}

    void InsertAppInfo(const std::vector<SendAppInfo>& apps, int taskID);
    void UpdateTaskAPPStatus(const SendAppInfo& app, int taskID);
    int QueryAppNumByID(int taskID);
    void QueryAppInfoByID(AppInfoPariNode* nodes, int taskID, int count);
    void QueryAllAppNameByID(std::vector<std::wstring>& names, int taskID);

  private:
    TaskStore& store;
};

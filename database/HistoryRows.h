// The transfer history: the newest tasks are kept with their records, older ones are dropped.
#pragma once

#include <cstdint>

class TaskRows;
class TaskStore;

class HistoryRows {
  public:
    HistoryRows(TaskStore& store, TaskRows& tasks) : store(store), tasks(tasks) {}

    void UpdateTransferHistory();
    int32_t GetTransferHistoryNum();
    bool CleanTransferHistory();
    int32_t GetMinTaskID();

  private:
    TaskStore& store;
    TaskRows& tasks;
};

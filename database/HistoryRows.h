// The transfer history: the newest tasks are kept with their records, older ones are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TransferTask.h"

class TaskRows;
class TaskStore;

// What the history shows of one task beyond its row's counts: its stage and items, and its records.
struct TaskHistoryRecord {
    // The task's fileStatus and completeEmptyFolderNum.
    PhaseStatus fileStatus = PHASE_RUNNING;
    int32_t madeFolders = 0;
    // Its item rows, and those of them the new PC confirmed (placed or made).
    int32_t items = 0;
    int32_t confirmedItems = 0;
    // (old PC's path, error code) of each failed item, in the order of their paths.
    std::vector<std::pair<std::wstring, int32_t>> failedFiles;
    // (old PC's path, the new PC's name) of each file kept beside one of its name.
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside;
    // (name, result) of each setting, in the order of their names.
    std::vector<std::pair<std::wstring, int32_t>> settings;
    struct App {
        std::wstring name;
        int32_t downloadStatus = -1;
        int32_t installStatus = -1;
    };
    // In the order they were written.
    std::vector<App> apps;
};

class HistoryRows {
  public:
    HistoryRows(TaskStore& store, TaskRows& tasks) : store(store), tasks(tasks) {}

    void UpdateTransferHistory();
    int32_t GetTransferHistoryNum();
    bool CleanTransferHistory();
    int32_t GetMinTaskID();
    // The task's record in one statement, so that its figures and lists are of one moment; false when
    // the store could not be read.
    bool ReadTask(int32_t taskID, TaskHistoryRecord& task);

  private:
    TaskStore& store;
    TaskRows& tasks;
};

// The file rows of a task (TransferFileInfo): written from the selected part of the directory tree,
// marked failed or confirmed as the new PC answers, counted and listed for the host, and read back by a
// resumed run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TransferRecords.h"

struct DirTreeNode;
struct sqlite3;
struct sqlite3_stmt;
class TaskStore;

class FileRows {
  public:
    explicit FileRows(TaskStore& store) : store(store) {}

    void InsertFileInfo(DirTreeNode* root, int taskID);
    void UpdateFailFileInfo(const std::vector<SendFailedFileInfo>& failed, int taskID);
    bool ResetFileStatus(const std::vector<std::wstring>& paths, int taskID);
    void UpdateTaskFileStatus(const TransferFileInfo& file);
    int QueryFailNumByID(int taskID);
    void UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept, int taskID);
    void QueryKeptFileInfoByID(int taskID, std::vector<std::pair<std::wstring, std::wstring>>& kept);
    void QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count);
    void GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files);
    // The task's item rows, in the order they were written, and their counts.
    std::vector<ItemRow> QueryItemRowsByID(int taskID);
    ItemRowCounts QueryItemCountsByID(int taskID);
    // The confirmations and, when given, the task's position, in one transaction.
    bool RecordConfirmedItems(int taskID, const std::vector<ItemConfirmation>& rows,
                              const ItemPosition* position);

  private:
    void InitFileInfoDB(sqlite3_stmt* stmt, int taskID, DirTreeNode* node, sqlite3* db);

    TaskStore& store;
};

// The front: each call goes to the rows of its kind of record.
#include "DataBaseManager.h"

DataBaseManager* DataBaseManager::GetInstance() {
    static DataBaseManager instance;
    return &instance;
}

DataBaseManager::DataBaseManager()
    : taskRows(*this), fileRows(*this), appRows(*this), settingRows(*this), historyRows(*this, taskRows) {
    InitInstance();
}

DataBaseManager::DataBaseManager(std::string folder)
    : TaskStore(std::move(folder)), taskRows(*this), fileRows(*this), appRows(*this), settingRows(*this),
      historyRows(*this, taskRows) {
    InitInstance();
}

DataBaseManager::~DataBaseManager() = default;

int32_t DataBaseManager::GetMinTaskID() {
    return historyRows.GetMinTaskID();
}

bool DataBaseManager::InsertOneTask(TransferTask& task) {
    return taskRows.InsertOneTask(task, nullptr);
}

int32_t DataBaseManager::InsertOneTask(int32_t fileNums, const unsigned char* session, int32_t appNums) {
    return taskRows.InsertOneTask(fileNums, session, appNums);
}

bool DataBaseManager::UpdateFileTaskInfo(TransferTask& task) {
    return taskRows.UpdateFileTaskInfo(task);
}

bool DataBaseManager::UpdateAppTaskInfo(TransferTask& task) {
    return taskRows.UpdateAppTaskInfo(task);
}

bool DataBaseManager::UpdateSettingTaskInfo(TransferTask& task) {
    return taskRows.UpdateSettingTaskInfo(task);
}

bool DataBaseManager::UpdateTaskStatus(TransferTask& task) {
    return taskRows.UpdateTaskStatus(task);
}

bool DataBaseManager::UpdateTaskStatusById(const int32_t& taskID, const int32_t& status) {
    return taskRows.UpdateTaskStatusById(taskID, status);
}

bool DataBaseManager::UpdateTaskSessionById(const int32_t& taskID, const unsigned char* session) {
    return taskRows.UpdateTaskSessionById(taskID, session);
}

bool DataBaseManager::UpdateTaskPendingSessionById(int32_t taskID, const unsigned char* session) {
    return taskRows.UpdateTaskPendingSessionById(taskID, session);
}

bool DataBaseManager::UpdateTaskCompleteInfoById(int32_t taskID, int32_t completeNums, int64_t completeSize,
                                                 int32_t completeEmptyFolderNum) {
    return taskRows.UpdateTaskCompleteInfoById(taskID, completeNums, completeSize, completeEmptyFolderNum);
}

void DataBaseManager::QueryTaskCompleteInfoByID(int32_t taskID, int32_t& completeNums, int64_t& completeSize,
                                                int32_t& completeEmptyFolderNum) {
    taskRows.QueryTaskCompleteInfoByID(taskID, completeNums, completeSize, completeEmptyFolderNum);
}

void DataBaseManager::GetLastUnCompleteTask(TransferTask& task) {
    taskRows.GetLastUnCompleteTask(task);
}

std::vector<TransferTask> DataBaseManager::GetUnCompleteTasks() {
    return taskRows.GetUnCompleteTasks();
}

int64_t DataBaseManager::GetMigrationConsumerTime() {
    return taskRows.GetMigrationConsumerTime();
}

bool DataBaseManager::KeepPcIdentity(const unsigned char* candidate, unsigned char* identity) {
    return taskRows.KeepPcIdentity(candidate, identity);
}

int32_t DataBaseManager::GetMaxTaskID() {
    return taskRows.GetMaxTaskID();
}

int32_t DataBaseManager::GetAllTaskInfo(TaskInfoNode* nodes, int32_t count) {
    return taskRows.GetAllTaskInfo(nodes, count);
}

void DataBaseManager::UpdateTransferHistory() {
    historyRows.UpdateTransferHistory();
}

int32_t DataBaseManager::GetTransferHistoryNum() {
    return historyRows.GetTransferHistoryNum();
}

bool DataBaseManager::CleanTransferHistory() {
    return historyRows.CleanTransferHistory();
}

bool DataBaseManager::ReadTaskHistory(int32_t taskID, TaskHistoryRecord& task) {
    return historyRows.ReadTask(taskID, task);
}

void DataBaseManager::InsertFileInfo(DirTreeNode* root, const int& taskID) {
    fileRows.InsertFileInfo(root, taskID);
}

void DataBaseManager::UpdateFailFileInfo(std::vector<SendFailedFileInfo>& failed, int taskID) {
    fileRows.UpdateFailFileInfo(failed, taskID);
}

bool DataBaseManager::ResetFileStatus(const std::vector<std::wstring>& paths, int taskID) {
    return fileRows.ResetFileStatus(paths, taskID);
}

void DataBaseManager::UpdateTaskFileStatus(TransferFileInfo& file) {
    fileRows.UpdateTaskFileStatus(file);
}

int DataBaseManager::QueryFailNumByID(int taskID) {
    return fileRows.QueryFailNumByID(taskID);
}

void DataBaseManager::UpdateKeptFileInfo(const std::vector<std::pair<std::wstring, std::wstring>>& kept,
                                         int taskID) {
    fileRows.UpdateKeptFileInfo(kept, taskID);
}

void DataBaseManager::QueryKeptFileInfoByID(int taskID,
                                            std::vector<std::pair<std::wstring, std::wstring>>& kept) {
    fileRows.QueryKeptFileInfoByID(taskID, kept);
}

void DataBaseManager::QueryFailFileInfoByID(MapFailPariNode* nodes, int taskID, int count) {
    fileRows.QueryFailFileInfoByID(nodes, taskID, count);
}

void DataBaseManager::GetTaskFileInfo(int taskID, std::vector<TransferFileInfo>& files) {
    fileRows.GetTaskFileInfo(taskID, files);
}

std::vector<ItemRow> DataBaseManager::QueryItemRowsByID(int taskID) {
    return fileRows.QueryItemRowsByID(taskID);
}

ItemRowCounts DataBaseManager::QueryItemCountsByID(int taskID) {
    return fileRows.QueryItemCountsByID(taskID);
}

bool DataBaseManager::RecordConfirmedItems(int taskID, const std::vector<ItemConfirmation>& rows,
                                           const ItemPosition* position) {
    return fileRows.RecordConfirmedItems(taskID, rows, position);
}

void DataBaseManager::InsertAppInfo(std::vector<SendAppInfo>& apps, int taskID) {
    appRows.InsertAppInfo(apps, taskID);
}

void DataBaseManager::UpdateTaskAPPStatus(const SendAppInfo& app, const int& taskID) {
    appRows.UpdateTaskAPPStatus(app, taskID);
}

int DataBaseManager::QueryAppNumByID(int taskID) {
    return appRows.QueryAppNumByID(taskID);
}

void DataBaseManager::QueryAppInfoByID(AppInfoPariNode* nodes, int taskID, int count) {
    appRows.QueryAppInfoByID(nodes, taskID, count);
}

void DataBaseManager::QueryAllAppNameByID(std::vector<std::wstring>& names, const int& taskID) {
    appRows.QueryAllAppNameByID(names, taskID);
}

void DataBaseManager::InsertSettingInfo(std::vector<TransferSettingInfo>& settings, int taskID) {
    settingRows.InsertSettingInfo(settings, taskID);
}

void DataBaseManager::UpdateSettingInfo(TransferSettingInfo setting, int taskID) {
    settingRows.UpdateSettingInfo(setting, taskID);
}

int DataBaseManager::QuerySettingNumByID(int taskID) {
    return settingRows.QuerySettingNumByID(taskID);
}

void DataBaseManager::QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count) {
    settingRows.QuerySettingInfoByID(nodes, taskID, count);
}

void DataBaseManager::GetTaskSettingInfo(int taskID, std::vector<std::wstring>& names) {
    settingRows.GetTaskSettingInfo(taskID, names);
}

#include "HistoryExports.h"

#include "DataBaseManager.h"
#include "TransferRecords.h"
#include "TransferTask.h"

int GetAllTaskInfo(TaskInfoNode* nodes, int count) {
    return DataBaseManager::GetInstance()->GetAllTaskInfo(nodes, count);
}

int64_t GetMigrationConsumerTime() {
    return DataBaseManager::GetInstance()->GetMigrationConsumerTime();
}

void QueryAppInfoByID(AppInfoPariNode* nodes, int taskId, int count) {
    DataBaseManager::GetInstance()->QueryAppInfoByID(nodes, taskId, count);
}

int QueryAppNumByID(int taskId) {
    return DataBaseManager::GetInstance()->QueryAppNumByID(taskId);
}

void QueryFailFileInfoByID(MapFailPariNode* nodes, int taskId, int count) {
    DataBaseManager::GetInstance()->QueryFailFileInfoByID(nodes, taskId, count);
}

int QueryFailNumByID(int taskId) {
    return DataBaseManager::GetInstance()->QueryFailNumByID(taskId);
}

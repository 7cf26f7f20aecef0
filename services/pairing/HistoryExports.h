/* The migration history as the host reads it: the old PC's task database, read through the database
 * library, passed through unchanged. Plain C, exported by the services library. */
#ifndef RELOCRA_HISTORY_EXPORTS_H
#define RELOCRA_HISTORY_EXPORTS_H

#include <stdint.h>

#include "ServicesApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The history's records, laid out by the task database (its TransferTask.h and TransferRecords.h). */
struct TaskInfoNode;
struct AppInfoPariNode;
struct MapFailPariNode;

/* Migration history (the old PC's task database). */
RELOCRA_SERVICES_API int GetAllTaskInfo(struct TaskInfoNode* nodes, int count);
RELOCRA_SERVICES_API int64_t GetMigrationConsumerTime(void);
RELOCRA_SERVICES_API void QueryAppInfoByID(struct AppInfoPariNode* nodes, int taskId, int count);
RELOCRA_SERVICES_API int QueryAppNumByID(int taskId);
RELOCRA_SERVICES_API void QueryFailFileInfoByID(struct MapFailPariNode* nodes, int taskId, int count);
RELOCRA_SERVICES_API int QueryFailNumByID(int taskId);

#ifdef __cplusplus
}
#endif

#endif

// The host's exports that build the application list and take the user's selection, and the
// registration of the host's application-migration callback.
#pragma once

#include <cstdint>
#include <functional>

#include "AppMigrationTypes.h"
#include "Cargoline_export.h"
#include "oaidl.h"

extern "C" {
// Rebuilds the list of installed applications that the allow list admits.
CARGOLINE_EXPORT void InitAppList();
// Takes the host's selection; for a chosen application whose data can move, asks the new PC for its
// data folder and tells the host (kind 0, -1) that the answer is pending.
CARGOLINE_EXPORT void GetAppSelectData(int count, AppSelectData* items);
CARGOLINE_EXPORT void RegisterAppMigrationCallback(AppMigrationCallback callback);

// The applications the host shows, their migration and WeChat's data folder.
// *list receives an array of *count entries that only FreeAppShowDataPtr releases; both stay as they
// were when the list is empty or the array cannot be had.
CARGOLINE_EXPORT void GetAppShowList(int* count, AppShowData** list);
CARGOLINE_EXPORT void FreeAppShowDataPtr(AppShowData** list, int count);
CARGOLINE_EXPORT void ContinueInstallFailedApp();
CARGOLINE_EXPORT void FinishMigrationApp();
// WeChat's data folder on this PC; the host frees the text with SysFreeString.
CARGOLINE_EXPORT BSTR GetFileSavePath();
CARGOLINE_EXPORT int64_t ContinueMigrationAppData();
// Asks the new PC for its WeChat data folder and waits up to 3000 ms for the answer.
CARGOLINE_EXPORT void RequestNewPcAppPathInfo();
// Whether the current task moves applications.
CARGOLINE_EXPORT bool NeedMigrateApps();
}

namespace cargoline {
// RegisterAppMigrationCallback with a function that carries what the host binds to it (its run's
// results), so that the applications' reports reach the run that registered it.
CARGOLINE_EXPORT void RegisterAppMigrationCallback(std::function<void(uint64_t kind, void* data)> callback);
} // namespace cargoline

// The host's exports that build the application list and take the user's selection, and the
// registration of the host's application-migration callback.
#pragma once

#include <cstdint>

#include "AppMigrationTypes.h"
#include "Cargoline_export.h"

extern "C" {
// Rebuilds the list of installed applications that the allow list admits.
CARGOLINE_EXPORT void InitAppList();
// Takes the host's selection; for a chosen application whose data can move, asks the new PC for its
// data folder and tells the host (kind 0, -1) that the answer is pending.
CARGOLINE_EXPORT void GetAppSelectData(int count, AppSelectData* items);
CARGOLINE_EXPORT void RegisterAppMigrationCallback(AppMigrationCallback callback);
}

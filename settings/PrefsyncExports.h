// What the settings library exports: the host's functions under plain names with C linkage, and the
// transfer engine's functions in the namespace SettingsService.
#pragma once

#include <functional>

#include "Prefsync_export.h"
#include "SettingTransfer.h"
#include "SettingsService.h"
#include "TransferRecords.h"

extern "C" {
// Collects the named settings on the old PC; nothing happens for a null array or a count below 1.
PREFSYNC_EXPORT void GetSystemSettings(wchar_t** names, int count);
// Applies the settings XML the service holds.
PREFSYNC_EXPORT void SetSystemSettings(void);
// The old PC's settings exchange (none when cancel is set), then the results to the host and to the
// run's task (the one InsertSettingInfo or RecoverySettingSelected named; none without), and the
// migration is forgotten.
PREFSYNC_EXPORT void SendSetting(bool cancel);
PREFSYNC_EXPORT void RegisterSettingMigrationCallback(SettingMigrationCallback callback);
PREFSYNC_EXPORT void QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count);
PREFSYNC_EXPORT int QuerySettingNumByID(int taskID);
}

namespace SettingsService {
// RegisterSettingMigrationCallback with a function that carries what the host binds to it (its run's
// results), so that the results reach the run that registered it.
PREFSYNC_EXPORT void RegisterSettingMigrationCallback(std::function<void(int stage, int64_t value)> callback);
// The new PC's settings exchange, then the results to the host and telemetry.
PREFSYNC_EXPORT void RecvSetting();
// The old PC's end of the settings without the exchange: the new PC said it leaves before they went, so
// they stay not done, and the results go to the host and the run's task as they are.
PREFSYNC_EXPORT void SkipSetting();
// The rows of a new task's selected settings; the task becomes the run's.
PREFSYNC_EXPORT void InsertSettingInfo(int taskID);
// Selects the settings recorded for the task a run resumes; the task becomes the run's.
PREFSYNC_EXPORT void RecoverySettingSelected(int taskID);
PREFSYNC_EXPORT void RegistOldSendTlv(int (*callback)(unsigned short type, const char* data,
                                                      unsigned int length));
PREFSYNC_EXPORT void RegistOldRecvTlv(int (*callback)(unsigned short type, char** data,
                                                      unsigned long long& length));
PREFSYNC_EXPORT void RegistReConnectSocketSync(void (*callback)());
PREFSYNC_EXPORT void RegistSocketTimeOut(void (*callback)(int milliseconds));
PREFSYNC_EXPORT void RegistNewSendTlv(int (*callback)(unsigned short type, const char* data,
                                                      unsigned int length));
PREFSYNC_EXPORT void RegistNewRecvTlv(int (*callback)(unsigned short type, char** data,
                                                      unsigned long long& length));
PREFSYNC_EXPORT void RegistReAcceptSocketSync(void (*callback)());
} // namespace SettingsService

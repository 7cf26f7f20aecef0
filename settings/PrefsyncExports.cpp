#include "PrefsyncExports.h"

#include <string>
#include <vector>

#include "DataBaseManager.h"
#include "PrefsyncLog.h"

extern "C" {

void GetSystemSettings(wchar_t** names, int count) {
    if (!names || count < 1) {
        prefsync_log::Failure(L"selectedSettings is nullptr", L"SettingsService::GetSystemSettings");
        return;
    }
    std::vector<std::wstring> list;
    for (int i = 0; i < count; ++i)
        list.emplace_back(names[i] ? names[i] : L"");
    SettingsService::Prefsync::GetInstance().GetSystemSettings(list);
}

void SetSystemSettings(void) {
    SettingsService::Prefsync::GetInstance().SetSystemSettings();
}

void SendSetting(bool cancel) {
    auto& service = SettingsService::Prefsync::GetInstance();
    if (cancel)
        service.SetAllResultType(Model::Setting::SETTING_RESULT_CANCELED);
    else
        SettingTransferClient::GetInstance().SendSetting();
    service.UpdateSettingInfoToDB(service.runTask);
    service.NotifySettingResults();
    service.Forget();
}

void RegisterSettingMigrationCallback(SettingMigrationCallback callback) {
    SettingsService::RegisterSettingMigrationCallback(callback);
}

void QuerySettingInfoByID(SettingInfoPariNode* nodes, int taskID, int count) {
    DataBaseManager::GetInstance()->QuerySettingInfoByID(nodes, taskID, count);
}

int QuerySettingNumByID(int taskID) {
    return DataBaseManager::GetInstance()->QuerySettingNumByID(taskID);
}

} // extern "C"

namespace SettingsService {

void RegisterSettingMigrationCallback(std::function<void(int stage, int64_t value)> callback) {
    Prefsync::GetInstance().migrationCallback.store(std::move(callback));
}

void SkipSetting() {
    Prefsync::GetInstance().SkipSetting();
}

void RecvSetting() {
    auto& service = Prefsync::GetInstance();
    SettingTransferServer::GetInstance().RecvSetting();
    service.NotifySettingResults();
    service.ReportSettingResults();
    service.Forget();
}

void InsertSettingInfo(int taskID) {
    // The flat export records in the process's store: a caller of it has no store of its own.
    Prefsync::GetInstance().SaveSettingInfoToDB(*DataBaseManager::GetInstance(), taskID);
}

void RecoverySettingSelected(int taskID) {
    Prefsync::GetInstance().RecoverySettingSelected(*DataBaseManager::GetInstance(), taskID);
}

void RegistOldSendTlv(int (*callback)(unsigned short, const char*, unsigned int)) {
    SettingTransferClient::GetInstance().sendTlv = callback;
}

void RegistOldRecvTlv(int (*callback)(unsigned short, char**, unsigned long long&)) {
    SettingTransferClient::GetInstance().recvTlv = callback;
}

void RegistReConnectSocketSync(void (*callback)()) {
    SettingTransferClient::GetInstance().reConnectSocketSync = callback;
}

void RegistSocketTimeOut(void (*callback)(int)) {
    SettingTransferClient::GetInstance().socketTimeOut = callback;
}

void RegistNewSendTlv(int (*callback)(unsigned short, const char*, unsigned int)) {
    SettingTransferServer::GetInstance().sendTlv = callback;
}

void RegistNewRecvTlv(int (*callback)(unsigned short, char**, unsigned long long&)) {
    SettingTransferServer::GetInstance().recvTlv = callback;
}

void RegistReAcceptSocketSync(void (*callback)()) {
    SettingTransferServer::GetInstance().reAcceptSocketSync = callback;
}

} // namespace SettingsService

#include "AppManager.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "AppLog.h"
#include "AppQueryMgr.h"
#include "ConfigXmlUtil.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "EngineMessages.h"
#include "handleapi.h"
#include "synchapi.h"
#include "winreg.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {} // namespace

AppManager* AppManager::GetInstance() {
    static AppManager instance;
    return &instance;
}

AppManager::AppManager() {
    installEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    resultTakenEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

AppManager::~AppManager() {
    if (installEvent)
        CloseHandle(installEvent);
    if (resultTakenEvent_)
        CloseHandle(resultTakenEvent_);
}

void AppManager::InitAppListFromLocal() {
    locking::MutexLock init(initMutex_);
    std::unordered_map<std::wstring, AppMetaData> allowed = ConfigXmlUtil::GetInstance().ParseConfigXmlFile();
    {
        locking::MutexLock lock(appListMutex_);
        appList = allowed;
    }
    // The search records each found application's icon into appList, so no lock is held across it.
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    std::vector<std::wstring> missing;
    for (const auto& [name, app] : allowed) {
        bool installed =
            query.SearchInstallAppFromReg(HKEY_LOCAL_MACHINE, query.machineWow64UninstallKey_, name,
                                          KEY_WOW64_32KEY) ||
            query.SearchInstallAppFromReg(HKEY_LOCAL_MACHINE, query.machineUninstallKey_, name,
                                          KEY_WOW64_64KEY) ||
            query.SearchInstallAppFromReg(HKEY_CURRENT_USER, query.userUninstallKey_, name, KEY_WOW64_64KEY);
        if (!installed)
            missing.push_back(name);
    }
    size_t remaining = 0;
    {
        locking::MutexLock lock(appListMutex_);
        for (const auto& name : missing)
            appList.erase(name);
        remaining = appList.size();
    }
    Log(LOG_LEVEL_PROGRESS, L"InitAppListFromLocal, appList size : " + std::to_wstring(remaining),
        L"AppManager::InitAppListFromLocal");
}

void AppManager::UpdateAppList(const std::unordered_map<std::wstring, AppMetaData>& apps) {
    {
        locking::MutexLock lock(appStatusListMutex_);
        // Snapshots handed out keep their own references to the old names.
        appStatusList.clear();
        appStatusNames_.clear();
        for (const auto& [name, app] : apps) {
            if (appStatusList.count(name))
                continue;
            std::shared_ptr<const std::u16string> copy;
            try {
                copy = std::make_shared<const std::u16string>(platform::ToU16(name));
            } catch (const std::bad_alloc&) {
                Log(LOG_LEVEL_ERROR, L"failed to copy appName, err=" + std::to_wstring(ENOMEM),
                    L"AppManager::UpdateAppList");
                continue;
            }
            appStatusNames_[name] = copy;
            appStatusList[name] =
                DownloadAppStatusStruct{copy->c_str(), APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED};
        }
    }
    locking::MutexLock lock(appListMutex_);
    if (&apps != &appList)
        appList = apps;
}

void AppManager::UpdateAppIconPath(const std::wstring& appName, const std::wstring& iconPath) {
    locking::MutexLock lock(appListMutex_);
    if (appList.empty()) {
        Log(LOG_LEVEL_ERROR, L"UpdateAppIconPath, applist is empty.", L"AppManager::UpdateAppIconPath");
        return;
    }
    auto it = appList.find(appName);
    if (it == appList.end()) {
        Log(LOG_LEVEL_ERROR, L"UpdateAppIconPath, not exist in appList. appName = " + appName,
            L"AppManager::UpdateAppIconPath");
        return;
    }
    it->second.appIconPath = iconPath;
}

void AppManager::UpdateAppSelected(const std::wstring& appName, bool selected) {
    locking::MutexLock lock(appListMutex_);
    if (appList.empty()) {
        Log(LOG_LEVEL_ERROR, L"UpdateAppSelected, applist is empty.", L"AppManager::UpdateAppSelected");
        return;
    }
    auto it = appList.find(appName);
    if (it == appList.end()) {
        Log(LOG_LEVEL_ERROR, L"UpdateAppSelected, not exist in appList.", L"AppManager::UpdateAppSelected");
        return;
    }
    it->second.isSelected = selected;
}

bool AppManager::IsSupportDataMigration(const std::wstring& appName) {
    locking::MutexLock lock(appListMutex_);
    if (appList.empty()) {
        Log(LOG_LEVEL_ERROR, L"IsSupportDataMigration, applist is empty.",
            L"AppManager::IsSupportDataMigration");
        return false;
    }
    auto it = appList.find(appName);
    if (it == appList.end()) {
        Log(LOG_LEVEL_ERROR, L"IsSupportDataMigration, not exist in appList.",
            L"AppManager::IsSupportDataMigration");
        return false;
    }
    return it->second.isSupportDataMigration;
}

int32_t AppManager::GetAppSelectedNum() {
    auto apps = GetAppList();
    if (apps.empty()) {
        Log(LOG_LEVEL_PROGRESS, L"Applist is empty.", L"AppManager::GetAppSelectedNum");
        return 0;
    }
    int32_t count = 0;
    for (const auto& [name, app] : apps)
        count += app.isSelected ? 1 : 0;
    return count;
}

void AppManager::InsertAppInfo(DataBaseManager& store, int32_t taskId) {
    auto apps = GetAppList();
    if (apps.empty()) {
        Log(LOG_LEVEL_PROGRESS, L"InsertAppInfo, applist is empty.", L"AppManager::InsertAppInfo");
        return;
    }
    std::vector<SendAppInfo> rows;
    for (const auto& [name, app] : apps)
        if (app.isSelected)
            rows.push_back(
                SendAppInfo{app.appName, APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED, app.appIconPath});
    store.InsertAppInfo(rows, taskId);
}

void AppManager::NotifyServerIfAppSelected() {
    auto apps = GetAppList();
    if (apps.empty()) {
        Log(LOG_LEVEL_ERROR, L"NotifyServerIfAppSelected, applist is empty.",
            L"AppManager::NotifyServerIfAppSelected");
        return;
    }
    for (const auto& [name, app] : apps) {
        if (app.isSelected) {
            SendTlvData2Server(MSG_APP_SELECTED, "", 0);
            return;
        }
    }
}

std::unordered_map<std::wstring, AppMetaData> AppManager::GetAppList() {
    locking::MutexLock lock(appListMutex_);
    return appList;
}

AppManager::StatusSnapshot AppManager::GetAppStatusList() {
    locking::MutexLock lock(appStatusListMutex_);
    StatusSnapshot snapshot;
    for (const auto& [name, status] : appStatusList) {
        snapshot.records.push_back(status);
        snapshot.names.push_back(appStatusNames_[name]);
    }
    return snapshot;
}

void AppManager::SetAppMigrationCallback(std::function<void(uint64_t kind, void* data)> callback) {
    appMigrationCallback.store(std::move(callback));
}

void AppManager::NotifyHost(AppMigrationKind kind, void* data) {
    if (auto callback = appMigrationCallback.load())
        callback(kind, data);
}

void AppManager::NotifyDataExist(int answer) {
    NotifyHost(APP_MIGRATION_DATA_EXIST, reinterpret_cast<void*>(static_cast<intptr_t>(answer)));
}

void AppManager::RecIfAppSelected() {
    NotifyHost(APP_MIGRATION_APPS_SELECTED, nullptr);
    Log(LOG_LEVEL_PROGRESS, L"Receive if app selected.", L"AppManager::RecIfAppSelected");
}

// The application-migration state of this PC, one object per process. On the old PC it holds the
// applications that may move (allowed and installed here) with the user's selection, writes the
// selection to the task database and tells the new PC that applications were chosen; on the new PC it
// holds the applications to install and their per-application results.
//
// appList and appStatusList are each guarded by a mutex of their own; readers take a copy under it and
// walk the copy. The name texts that appStatusList entries point at are shared with every snapshot
// handed out, so replacing the list never frees a text that a running host callback still carries.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "AppMetaData.h"
#include "AppMigrationTypes.h"
#include "Cargoline_export.h"
#include "minwindef.h"

class CARGOLINE_EXPORT AppManager {
  public:
    // The status list as the host receives it: records whose names stay valid while this object lives.
    struct StatusSnapshot {
        std::vector<DownloadAppStatusStruct> records;
        std::vector<std::shared_ptr<const std::u16string>> names;
    };

    static AppManager* GetInstance();
    virtual ~AppManager();

    // Rebuilds the list from the allow list and the applications installed on this PC.
    void InitAppListFromLocal();
    // New PC: the applications to install; every one starts with both statuses -1.
    void UpdateAppList(const std::unordered_map<std::wstring, AppMetaData>& apps);
    void UpdateAppIconPath(const std::wstring& appName, const std::wstring& iconPath);
    void UpdateAppSelected(const std::wstring& appName, bool selected);
    bool IsSupportDataMigration(const std::wstring& appName);
    int32_t GetAppSelectedNum();
    // One task-database row per selected application of the task.
    void InsertAppInfo(int32_t taskId);
    // Old PC: tells the new PC once that at least one application was selected.
    void NotifyServerIfAppSelected();

    // Copies taken under the lists' locks.
    std::unordered_map<std::wstring, AppMetaData> GetAppList();
    StatusSnapshot GetAppStatusList();

    void SetAppMigrationCallback(AppMigrationCallback callback);
    // Calls the host's callback when one is registered.
    void NotifyHost(uint64_t kind, void* data);

  private:
    AppManager();
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    [[maybe_unused]] int32_t oldFolderSuffixLength = 4;
    std::atomic<AppMigrationCallback> appMigrationCallback{nullptr};
    std::unordered_map<std::wstring, AppMetaData> appList;
    [[maybe_unused]] std::wstring newPcFileSavePath;
    [[maybe_unused]] std::wstring localFileSavePath;
    [[maybe_unused]] AppSavePathPair savePathPair{nullptr, nullptr};
    std::unordered_map<std::wstring, DownloadAppStatusStruct> appStatusList;
    std::atomic<bool> isCancelled{false};
    std::atomic<bool> isResultNotified{false};
    [[maybe_unused]] int32_t terminateInterval = 200;
    [[maybe_unused]] int32_t maxTerminateTimes = 10;
    [[maybe_unused]] HANDLE appTransferFinishEvent = nullptr;
    std::atomic<bool> isInstallFinished{false};
    HANDLE installEvent = nullptr;

    std::mutex appListMutex_;
    std::mutex appStatusListMutex_;
    // Owners of the names appStatusList points at, by application name.
    std::unordered_map<std::wstring, std::shared_ptr<const std::u16string>> appStatusNames_;
    // One rebuild at a time: the registry search records icons into the list it is building.
    std::mutex initMutex_;
};

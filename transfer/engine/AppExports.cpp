// The host's application exports that reach the transfer engine: the list it shows, the migration's
// continuation and end, WeChat's data folders and whether the current task moves applications.
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "AppListExports.h"
#include "AppManager.h"
#include "AppQueryMgr.h"
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "MessageText.h"
#include "EngineMessages.h"
#include "oleauto.h"

using cargoline_log::Log;

namespace {

// A NUL-terminated copy in a block of its own; null when the block cannot be had.
char16_t* CopyToHeap(const std::wstring& text) {
    char16_t* copy = new (std::nothrow) char16_t[text.size() + 1];
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < text.size(); ++i)
        copy[i] = static_cast<char16_t>(text[i]);
    copy[text.size()] = 0;
    return copy;
}

} // namespace

extern "C" void GetAppShowList(int* count, AppShowData** list) {
    const wchar_t* function = L"GetAppShowList";
    auto apps = AppManager::GetInstance()->GetAppList();
    if (apps.empty()) {
        Log(LOG_LEVEL_ERROR, L"GetAppShowList, app list is empty.", function);
        return;
    }
    size_t n = apps.size();
    AppShowData* array = nullptr;
    if (list && count && n <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
        n <= std::numeric_limits<size_t>::max() / sizeof(AppShowData))
        array = new (std::nothrow) AppShowData[n]();
    if (!array) {
        Log(LOG_LEVEL_ERROR, L"GetAppShowList, appShowData is nullptr.", function);
        return;
    }
    *list = array;
    // WeChat's data can be chosen only when its folder exists here and the tree does not leave it out.
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();
    size_t i = 0;
    for (const auto& [name, app] : apps) {
        AppShowData& entry = array[i++];
        entry.appName = CopyToHeap(app.appName.empty() ? name : app.appName);
        if (!entry.appName)
            Log(LOG_LEVEL_ERROR, L"failed to copy appName, err=" + std::to_wstring(ENOMEM), function);
        entry.iconPath = CopyToHeap(app.appIconPath);
        if (!entry.iconPath)
            Log(LOG_LEVEL_ERROR, L"failed to copy iconPath, err=" + std::to_wstring(ENOMEM), function);
        entry.supportDataMigration = app.isSupportDataMigration ? 1 : 0;
        entry.dataSelectable = app.isSupportDataMigration && query.IsFileSavePathExist() &&
                                       !tree.IsFilterPath(query.GetFileSavePath())
                                   ? 1
                                   : 0;
    }
    *count = static_cast<int>(n);
}

extern "C" void FreeAppShowDataPtr(AppShowData** list, int count) {
    if (!list || !*list)
        return;
    for (int i = 0; i < count; ++i) {
        delete[](*list)[i].appName;
        delete[](*list)[i].iconPath;
    }
    delete[] * list;
    *list = nullptr;
}

extern "C" void ContinueInstallFailedApp() {
    Log(LOG_LEVEL_PROGRESS, L"ContinueInstallFailedApp is called.", L"ContinueInstallFailedApp");
    AppManager::GetInstance()->ContinueInstallFailedApp();
}

extern "C" void FinishMigrationApp() {
    Log(LOG_LEVEL_PROGRESS, L"FinishMigrationApp is called.", L"FinishMigrationApp");
    AppManager::GetInstance()->FinishMigrationApp();
}

extern "C" BSTR GetFileSavePath() {
    std::wstring path = AppQueryMgr::GetInstance().GetFileSavePath();
    Log(LOG_LEVEL_PROGRESS, L"GetFileSavePath, fileSavePath : " + path, L"GetFileSavePath");
    return cargoline::MakeBstr(path);
}

extern "C" int64_t ContinueMigrationAppData() {
    const wchar_t* function = L"ContinueMigrationAppData";
    Log(LOG_LEVEL_PROGRESS, L"ContinueMigrationAppData is called.", function);
    Log(LOG_LEVEL_PROGRESS, L"Continue migration app data.", function);
    AppManager::GetInstance()->TerminateWeChatAllProcess();
    return SendTlvData2Server(MSG_CONTINUE_APP_MIGRATION, "", 0);
}

extern "C" void RequestNewPcAppPathInfo() {
    const wchar_t* function = L"RequestNewPcAppPathInfo";
    Log(LOG_LEVEL_PROGRESS, L"RequestNewPcAppPathInfo start", function);
    CargolineClient& client = CargolineClient::GetInstance();
    client.ResetSavePathEvent();
    SendTlvData2Server(MSG_QUERY_APP_SAVE_PATH, "", 0);
    client.StartWaitNewPCAppInfoEvent();
    Log(LOG_LEVEL_PROGRESS, L"RequestNewPcAppPathInfo end", function);
}

extern "C" bool NeedMigrateApps() {
    return DataBaseManager::GetInstance()->QueryAppNumByID(
               CargolineClient::GetInstance().Outcome(false)->taskId) > 0;
}

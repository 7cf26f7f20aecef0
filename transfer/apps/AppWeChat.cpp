// AppManager's WeChat data hand-over: the two PCs learn each other's WeChat folder, WeChat is closed on
// both, and the new PC moves its own folder aside before the old PC's data arrives.
#include "AppLog.h"
#include "AppManager.h"
#include "AppMigrationUtil.h"
#include "AppQueryMgr.h"
#include "ControlChannelManager.h"
#include "DirectoryTreeManager.h"
#include "EngineMessages.h"
#include "TransferHelpers.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "processes.h"
#include "synchapi.h"
#include "winbase_files.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {

bool Exists(const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

std::wstring AppManager::NewPcWeChatFolder() {
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    std::wstring folder = query.GetFileSavePath();
    query.GetDefaultFileSavePath(folder);
    return folder;
}

bool AppManager::IsWeChatProcessExist() {
    bool exists = FindWeChatProcess();
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"IsWeChatProcessExist, isProcessExist : ") + (exists ? L"1" : L"0"),
        L"AppManager::IsWeChatProcessExist");
    return exists;
}

void AppManager::TerminateWeChatAllProcess() {
    const wchar_t* function = L"AppManager::TerminateWeChatAllProcess";
    Log(LOG_LEVEL_PROGRESS, L"TerminateWeChatAllProcess begin.", function);
    for (int32_t attempt = 0;; ++attempt) {
        bool exists = IsWeChatProcessExist();
        Log(LOG_LEVEL_PROGRESS,
            std::wstring(L"isProcessExist : ") + (exists ? L"1" : L"0") + L" terminateTimes : " +
                std::to_wstring(attempt),
            function);
        if (!exists || attempt >= maxTerminateTimes) {
            Log(LOG_LEVEL_PROGRESS, L"TerminateWeChatAllProcess end.", function);
            return;
        }
        // The processes of one snapshot: a WeChat that restarts itself at once would otherwise keep
        // this attempt going for ever.
        std::vector<unsigned long> ids = GetWeChatProcessIds();
        bool failed = ids.empty();
        for (unsigned long id : ids) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
            if (!process) {
                failed = true;
                break;
            }
            BOOL ended = TerminateProcess(process, 0);
            CloseHandle(process);
            if (!ended) {
                failed = true;
                break;
            }
        }
        if (failed)
            Log(LOG_LEVEL_ERROR, L"TerminateWeChatAllProcess failed", function);
        Sleep(static_cast<DWORD>(terminateInterval));
    }
}

void AppManager::HandleWeChatAppSelected() {
    const wchar_t* function = L"AppManager::HandleWeChatAppSelected";
    auto apps = GetAppList();
    if (apps.empty())
        Log(LOG_LEVEL_ERROR, L"HandleWeChatAppSelected, applist is empty.", function);
    for (const auto& [name, app] : apps) {
        if (!app.isSelected || !app.isSupportDataMigration)
            continue;
        std::wstring folder = AppQueryMgr::GetInstance().GetFileSavePath();
        DirectoryTreeManager* tree = directoryTree.load();
        if (tree && tree->IsFilterPath(folder))
            continue;
        SendTlvData2Server(MSG_APP_DATA_MIGRATION, "", 0);
        TerminateWeChatAllProcess();
        Log(LOG_LEVEL_PROGRESS, L"HandleWeChatAppSelected, terminate process.", function);
    }
    SendTlvData2ServerWithRetry(MSG_READY_RECV_FILE, "", 0);
}

void AppManager::MoveWeChatFile() {
    const wchar_t* function = L"AppManager::MoveWeChatFile";
    std::wstring folder = NewPcWeChatFolder();
    if (!AppQueryMgr::GetInstance().IsFileSavePathExist() && !Exists(folder)) {
        Log(LOG_LEVEL_ERROR, L"MoveWeChatFile failed, file save path not exist.", function);
        return;
    }
    std::wstring target = folder + L"_OLD";
    while (Exists(target)) {
        std::string digits = AppMigrationUtil::GenerateRandomString(oldFolderSuffixLength);
        if (digits.empty()) {
            // No name can be drawn: the folder stays where it is rather than be moved over another.
            Log(LOG_LEVEL_ERROR, L"[AppManager] MoveWeChatFile failed, no random name for the old folder.",
                function);
            return;
        }
        target = folder + L"_OLD_" + std::wstring(digits.begin(), digits.end());
    }
    if (!MoveFileExW(folder.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING))
        Log(LOG_LEVEL_ERROR,
            L"[AppManager] MoveWeChatFile failed, file rename failed, errcode : " +
                std::to_wstring(GetLastError()),
            function);
}

int8_t AppManager::GetAppDataExistReply() {
    std::wstring folder = NewPcWeChatFolder();
    if (!AppQueryMgr::GetInstance().IsFileSavePathExist() && !Exists(folder))
        return -1;
    return IsWeChatProcessExist() ? 1 : 0;
}

void AppManager::OnNewPcSavePath(const std::string& utf8Folder) {
    AppSavePathPair* pair = nullptr;
    {
        locking::MutexLock lock(savePathMutex_);
        newPcFileSavePath = platform::Utf8ToWide(utf8Folder);
        localFileSavePath = AppQueryMgr::GetInstance().GetFileSavePath();
        newPcSavePathText_.assign(newPcFileSavePath.begin(), newPcFileSavePath.end());
        localSavePathText_.assign(localFileSavePath.begin(), localFileSavePath.end());
        savePathPair.localSavePath = localSavePathText_.c_str();
        savePathPair.newPcSavePath = newPcSavePathText_.c_str();
        pair = &savePathPair;
    }
    NotifyHost(APP_MIGRATION_SAVE_PATH, pair);
}

// The old PC's handlers of the new PC's control messages: the answers about the new PC's application
// data and folders, application progress and results, the disk text, the exit notice and the channel
// check; and the folder re-targeting that the user-folder answer drives.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "MessageText.h"
#include "TransferHelpers.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"
#include "TlvFrame.h"
#include "platform/clock.h"
#include "handleapi.h"
#include "oleauto.h"
#include "platform/ordinals.h"
#include "synchapi.h"
#include "platform/text.h"

using cargoline::MakeBstr;
using cargoline::ParseObject;
using cargoline_log::Log;

namespace cargoline {
// Kept by ControlMessages.cpp with the other process-wide host callbacks.
PeerExitCallback GetPeerExitCallback();
UserFolderDriveCallback GetUserFolderDriveCallback();
} // namespace cargoline

namespace {

constexpr DWORD SAVE_PATH_WAIT_MS = 3000;
// This PC's user folders in the order their answers are applied.
const wchar_t* const kUserFolderNames[] = {L"VIDEOS",    L"PICTURES", L"DOCUMENTS",
                                           L"DOWNLOADS", L"MUSIC",    L"DESKTOP"};

} // namespace

void CargolineClient::ResponseClientMigrationDataExist(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientMigrationDataExist";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationDataExist buf is nullptr.", function);
        return;
    }
    // An answer without its byte says nothing; reading past it would take foreign memory for one.
    if (len == 0) {
        Log(LOG_LEVEL_ERROR, L"response client migration data exist without a value.", function);
        return;
    }
    int type = static_cast<signed char>(data[0]);
    Log(LOG_LEVEL_PROGRESS, L"response client migration data exist. type = " + std::to_wstring(type),
        function);
    if (type == -1)
        return;
    AppManager::GetInstance()->NotifyHost(0, reinterpret_cast<void*>(static_cast<intptr_t>(type)));
}

void CargolineClient::ResponseClientMigrationFileSavePath(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationFileSavePath buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationFileSavePath");
        return;
    }
    if (len > 0)
        AppManager::GetInstance()->OnNewPcSavePath(std::string(data, len));
    SetEvent(GetInstance().savePathEvent_);
}

void CargolineClient::ResponseClientMigrationStartDownloadApp(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationStartDownloadApp buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationStartDownloadApp");
        return;
    }
    AppManager::GetInstance()->NotifyClientMigrationStartDownloadApp(std::string(data, len));
}

void CargolineClient::ResponseClientMigrationAppResult(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationAppResult buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationAppResult");
        return;
    }
    AppManager::GetInstance()->NotifyClientMigrationAppResult(std::string(data, len));
}

void CargolineClient::ResponseClientDiskInfo(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientDiskInfo buf is nullptr.",
            L"CargolineClient::ResponseClientDiskInfo");
        return;
    }
    DiskChangeCallback callback = GetInstance().host_.diskChange.load();
    if (!callback)
        return;
    // The host owns the text from here and frees it.
    callback(MakeBstr(platform::Utf8ToWide(std::string(data, len))));
}

void CargolineClient::ResponseClientNewPcExit(const char*, unsigned int) {
    // The new PC is not coming back to this run: the walk stops instead of reconnecting, and what it
    // did not take is not moved, for the resumed run to send; the task stays open.
    CargolineClient& client = GetInstance();
    client.newPcLeft_ = true;
    client.linkLost_ = true;
    PeerExitCallback callback = cargoline::GetPeerExitCallback();
    if (!callback)
        return;
    Log(LOG_LEVEL_PROGRESS, L"app exit!", L"CargolineClient::ResponseClientNewPcExit");
    callback();
}

void CargolineClient::ResponseClientNewPcControlChannelCheck(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientNewPcControlChannelCheck buf is nullptr.",
            L"CargolineClient::ResponseClientNewPcControlChannelCheck");
        return;
    }
    GetInstance().NoteAnswer();
    if (len == 1 && data[0] == 'Y')
        GetInstance().SetChannelCheckOk(true);
}

void CargolineClient::NoteAnswer() {
    lastAnswerMs_ = platform::clock::NowMs();
}

uint64_t CargolineClient::SilentMs() {
    const uint64_t now = platform::clock::NowMs();
    uint64_t last = lastAnswerMs_.load();
    // Silence is counted from the first look: before it, nobody waited for an answer.
    if (last == 0 && lastAnswerMs_.compare_exchange_strong(last, now))
        last = now;
    // Any peer echoes a check whatever it carries; this one changes nothing on either side.
    if (uint64_t asked = lastAskMs_.load();
        now - asked >= ANSWER_ASK_EVERY_MS && lastAskMs_.compare_exchange_strong(asked, now))
        SendTlvData2Server(MSG_CHANNEL_CHECK, &ANSWER_ASK_PAYLOAD, 1);
    return now > last ? now - last : 0;
}

void CargolineClient::ResponseClientUserFolderPath(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientUserFolderPath";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientUserFolderPath buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    std::vector<std::pair<std::wstring, std::wstring>> localFolders;
    BasicApi::GetUserFolders(localFolders);
    CargolineClient& client = GetInstance();
    for (const wchar_t* name : kUserFolderNames) {
        std::wstring newPath;
        auto member = root.find(platform::WideToAnsi(name));
        if (member != root.end() && member->is_string())
            newPath = platform::Utf8ToWide(member->get<std::string>());
        std::wstring localPath;
        for (const auto& [folder, path] : localFolders)
            if (folder == name) {
                localPath = path;
                break;
            }
        client.SetTargetPathChange(localPath, newPath);
        const std::wstring& shown = newPath.empty() ? localPath : newPath;
        if (shown.empty())
            continue;
        if (UserFolderDriveCallback callback = cargoline::GetUserFolderDriveCallback())
            callback(MakeBstr(name), MakeBstr(shown.substr(0, 1)));
    }
}

void CargolineClient::SetTargetPathChange(const std::wstring& srcPath, const std::wstring& dstPath) {
    if (srcPath.empty() || dstPath.empty()) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", L"CargolineClient::SetTargetPathChange");
        return;
    }
    DirTreeNode* node = treeManager_.FindNodeByPath(srcPath);
    if (!node)
        return;
    auto replace = reinterpret_cast<ReplaceSubtreeTargetPathProc>(
        platform::ImportByOrdinal(L"Model.dll", kOrdinalReplaceSubtreeTargetPath));
    if (replace)
        replace(&treeManager_, node, node->targetPath, dstPath);
    node->targetPath = dstPath;
}

void CargolineClient::ResponseClientSingleAPPDownloadStatus(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientSingleAPPDownloadStatus";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"Response client single APP download status buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    AppManager::GetInstance()->NoteNewPcWord();
    SendAppInfo app;
    auto name = root.find("appName");
    if (name != root.end() && name->is_string())
        app.appName = platform::Utf8ToWide(name->get<std::string>());
    auto status = root.find("downLoadStatus");
    bool valid = status != root.end() && status->is_number_integer();
    int64_t value = valid ? status->get<int64_t>() : 0;
    if (!valid || value < INT32_MIN || value > INT32_MAX) {
        // Without a status nothing is known of the application: its row keeps what it had.
        Log(LOG_LEVEL_ERROR, L"download status without a valid status.", function);
        return;
    }
    app.downStatusIndex = static_cast<int32_t>(value);
    app.installStatusIndex = -1;
    DataBaseManager::GetInstance()->UpdateTaskAPPStatus(app, GetInstance().GetTaskId());
}

void CargolineClient::StartWaitNewPCAppInfoEvent() {
    const wchar_t* function = L"CargolineClient::StartWaitNewPCAppInfoEvent";
    DWORD wait = WaitForSingleObject(savePathEvent_, SAVE_PATH_WAIT_MS);
    if (wait != WAIT_OBJECT_0)
        Log(LOG_LEVEL_ERROR, L"Start Wait New PC Wait Event timeout " + std::to_wstring(wait), function);
    Log(LOG_LEVEL_ERROR, L"Wait New PC Wait Event end", function);
}

void CargolineClient::ResetSavePathEvent() {
    ResetEvent(savePathEvent_);
}

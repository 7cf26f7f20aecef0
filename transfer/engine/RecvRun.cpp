// The new PC's migration run: the receive thread, its preparation (the last task's session to the old
// PC, then the wait for its readiness and its re-transfer record), and the control messages that feed
// the preparation.
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "HostCallbacks.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "DERegistry.h"
#include "MessageText.h"
#include "PrefsyncExports.h"
#include "EngineMessages.h"
#include "combaseapi.h"
#include "synchapi.h"
#include "winreg.h"

using cargoline_log::Log;

namespace {

constexpr DWORD FULL_ACCESS = 0xF003F; // KEY_ALL_ACCESS
constexpr DWORD PREPARE_SLICE_MS = 100;
constexpr DWORD CANCEL_DONE_WAIT_MS = 3000;

// Waits for the auto-reset event; a cancel ends the wait too (false then).
bool WaitUnlessCancelled(HANDLE event, const CargolineServer& server) {
    while (WaitForSingleObject(event, PREPARE_SLICE_MS) != WAIT_OBJECT_0)
        if (server.IsCancelled())
            return false;
    return true;
}

} // namespace

DWORD WINAPI CargolineServer::StartReceiveFilesProc(LPVOID parameter) {
    if (!parameter)
        return 87;
    auto* server = static_cast<CargolineServer*>(parameter);
    // The wallpaper model applies on this thread through COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetStartControlChannelRetryNotify(true);
    server->ServerDataPrepare();
    if (server->IsCancelled()) {
        // Cancelled while waiting for the old PC: no stream comes.
        SetEvent(server->recvFinishEvent_);
    } else {
        server->StartReceiveFiles();
    }
    if (server->IsCancelled()) {
        // Nothing more travels on this connection after a cancel; dropping it also frees an old PC
        // blocked in a send. ReAcceptSocket takes the next one.
        server->DropSession();
    }
    server->EndTaskSession();
    if (!server->IsCancelled()) {
        CargolineServer::LendLinkToSettings();
        SettingsService::RecvSetting();
    }
    if (server->IsCancelled()) {
        // The host hears of the cancel before the end of the run; the cancel waits at most 1000 ms for
        // this thread, so this wait is short.
        WaitForSingleObject(server->cancelDoneEvent_, CANCEL_DONE_WAIT_MS);
    }
    if (auto callback = server->host_.recvFile.load())
        callback(0, 0);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

void CargolineServer::EndTaskSession() {
    // The run's stream is over: from now on only a new task session starts a run, and copies of this
    // run's resent ready that came during it do not start the next one.
    std::lock_guard<std::mutex> lock(signalLock_);
    taskSessionSeen_ = false;
    ResetEvent(readyEvent_);
}

void CargolineServer::ServerDataPrepare() {
    const wchar_t* function = L"CargolineServer::ServerDataPrepare";
    Log(LOG_LEVEL_PROGRESS, L"Start server data prepare.", function);
    ResetRunState();
    AppManager::GetInstance()->PrepareReceiveSession();
    {
        // A re-transfer record is taken only after this run's task session; one kept without it is
        // left from an earlier run. The old PC's ready is not dropped here: a new task sends it before
        // its task session, and it may come before this preparation begins.
        std::lock_guard<std::mutex> lock(signalLock_);
        if (!taskSessionSeen_) {
            isReTransferNotified_ = false;
            ResetEvent(reTransferEvent_);
        }
    }
    // The old PC replaces its control connection right after its file channel connects; a loaded PC
    // may send the name below into the connection the old PC has just closed, and the old PC would
    // never offer to resume. The name goes again on the old PC's next connection.
    lastTaskNamed_ = true;
    SetControlChannelClientArrived(&CargolineServer::NameLastTaskAgain);
    SendLastTaskSession();
    std::lock_guard<std::mutex> lock(prepareLock_);
    if (WaitUnlessCancelled(readyEvent_, *this) && WaitUnlessCancelled(reTransferEvent_, *this))
        Log(LOG_LEVEL_PROGRESS, L"End server data prepare.", function);
    else
        Log(LOG_LEVEL_PROGRESS, L"Server data prepare cancelled.", function);
    lastTaskNamed_ = false;
    SetControlChannelClientArrived(nullptr);
}

void CargolineServer::SendLastTaskSession() {
    unsigned char session[16] = {};
    int size = 0;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, session, sizeof(session), size,
                           FULL_ACCESS);
    SendTlvData2Client(MSG_LAST_TASK_SESSION, reinterpret_cast<const char*>(session), sizeof(session));
}

void CargolineServer::NameLastTaskAgain() {
    CargolineServer& server = GetInstance();
    // Once the old PC's answer came, it heard the name already.
    if (!server.lastTaskNamed_ || server.isReTransferNotified_)
        return;
    Log(LOG_LEVEL_PROGRESS, L"The old PC connected again: the last task is named again.",
        L"CargolineServer::NameLastTaskAgain");
    server.SendLastTaskSession();
}

void CargolineServer::RequestServerReadyRecvFile(const char*, unsigned int) {
    SetEvent(GetInstance().readyEvent_);
    Log(LOG_LEVEL_PROGRESS, L"request server ready receive file.",
        L"CargolineServer::RequestServerReadyRecvFile");
}

void CargolineServer::RequestServerUserReTransferInfo(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineServer::RequestServerUserReTransferInfo";
    CargolineServer& server = GetInstance();
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"RequestServerUserReTransferInfo buf is nullptr.", function);
        return;
    }
    nlohmann::json root = cargoline::ParseObject(data, len);
    // The old PC names an item of the stream it could not send whole; it is no re-transfer record.
    if (root.is_object() && root.contains("failedItemIndex")) {
        auto index = root.find("failedItemIndex");
        auto code = root.find("failedItemCode");
        if (index->is_number_integer() && code != root.end() && code->is_number_integer()) {
            int32_t at = index->get<int32_t>();
            int failed = code->get<int>();
            Log(LOG_LEVEL_PROGRESS,
                L"The old PC could not send item " + std::to_wstring(at) + L" whole: " +
                    std::to_wstring(failed),
                function);
            std::lock_guard<std::mutex> lock(server.failedItemsLock_);
            server.failedItems_[at] = failed;
        }
        return;
    }
    std::lock_guard<std::mutex> lock(server.signalLock_);
    if (server.isReTransferNotified_) {
        Log(LOG_LEVEL_PROGRESS, L"request server user re transfer info is already notified.", function);
        return;
    }
    // The old PC sends its record right after the new task's session: a record before that is a late
    // copy from the previous run.
    if (!server.taskSessionSeen_) {
        Log(LOG_LEVEL_PROGRESS, L"re transfer info before the task session is ignored.", function);
        return;
    }
    if (!root.is_object()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    ReTransferInfo& info = server.reTransferInfo_;
    auto read = [&](const char* key, auto& field) {
        auto it = root.find(key);
        if (it != root.end() && it->is_number_integer())
            field = it->get<std::remove_reference_t<decltype(field)>>();
    };
    read("isUserReTransfer", info.isUserReTransfer);
    read("lastTaskSuccessNum", info.lastTaskSuccessNum);
    read("lastTaskCompleteNum", info.lastTaskCompleteNum);
    read("lastTaskCompleteEmptyFolder", info.lastTaskCompleteEmptyFolder);
    read("lastTaskFileNotFoundNum", info.lastTaskFileNotFoundNum);
    read("lastTaskSuccessSize", info.lastTaskSuccessSize);
    std::wstringstream line;
    line << L"reTransfer: " << info.isUserReTransfer << L", size: " << info.lastTaskSuccessSize
         << L", successNum: " << info.lastTaskSuccessNum << L", completeNum: " << info.lastTaskCompleteNum
         << L", completeEmptyFolder: " << info.lastTaskCompleteEmptyFolder << L", fileNotFoundNum: "
         << info.lastTaskFileNotFoundNum;
    Log(LOG_LEVEL_PROGRESS, line.str(), function);
    server.isReTransferNotified_ = true;
    SetEvent(server.reTransferEvent_);
}

void CargolineServer::RequestServerCurTaskSession(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineServer::RequestServerCurTaskSession";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"NewMachineTransport RequestServerCurTaskSession buf is nullptr.", function);
        return;
    }
    // Only a whole identifier is kept: anything else would make the next offer compare garbage.
    if (len != 16) {
        Log(LOG_LEVEL_ERROR, L"Task session of " + std::to_wstring(len) + L" bytes is ignored.", function);
        return;
    }
    CargolineServer& server = GetInstance();
    std::lock_guard<std::mutex> lock(server.signalLock_);
    // The session this task may continue is the one kept so far. The record of placed items learns
    // the new one first: whatever the registry says next, the record knows it.
    unsigned char previous[16] = {};
    int size = 0;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, previous, sizeof(previous), size,
                           FULL_ACCESS);
    std::memcpy(server.previousSession_, previous, sizeof(previous));
    std::memcpy(server.currentSession_, data, 16);
    server.received_->NoteSession(server.currentSession_);
    if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, const_cast<char*>(data),
                                static_cast<int>(len), FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"Server update current task session id error.", function);
    // A new task: its re-transfer record is the next one to take.
    server.taskSessionSeen_ = true;
    server.isReTransferNotified_ = false;
    ResetEvent(server.reTransferEvent_);
}

void CargolineServer::RequestServerContinueTransfer(const char*, unsigned int) {
    SetStartControlChannelRetryNotify(false);
    SetStopControlChannelRetryEvent();
    if (auto callback = cargoline::GetHostCallbacks().continueTransfer.load())
        callback();
}

void CargolineServer::ModeFileTranCancelHandler(const char*, unsigned int) {
    GetInstance().ModeFileTranCancel();
}

// The new PC's run from outside its stream: its preparation (the last task's session to the old PC,
// then the wait for its readiness and its re-transfer record), what the old PC's control messages bring
// it, its per-task state cleared, and its cancel, which waits a bounded time for the stream to end and
// lets a file being placed finish.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "CargolineLog.h"
#include "ControlChannelManager.h"
#include "DERegistry.h"
#include "EngineMessages.h"
#include "MessageText.h"
#include "ReceiveRun.h"
#include "synchapi.h"
#include "winreg.h"

using cargoline_log::Log;

namespace {

constexpr DWORD FULL_ACCESS = 0xF003F; // KEY_ALL_ACCESS
constexpr DWORD PREPARE_SLICE_MS = 100;
constexpr DWORD CANCEL_DONE_WAIT_MS = 3000;
constexpr int CANCEL_WAIT_MS = 1000;

// Waits for the auto-reset event; a cancel ends the wait too (false then).
bool WaitUnlessCancelled(HANDLE event, const cargoline::TransferBase& link) {
    while (WaitForSingleObject(event, PREPARE_SLICE_MS) != WAIT_OBJECT_0)
        if (link.IsCancelled())
            return false;
    return true;
}

} // namespace

namespace cargoline {

void ReceiveRun::Perform(const std::function<void()>& exchangeSettings) {
    ServerDataPrepare();
    if (IsCancelled()) {
        // Cancelled while waiting for the old PC: no stream comes.
        SetEvent(recvFinishEvent_);
    } else {
        StartReceiveFiles();
    }
    if (IsCancelled()) {
        // Nothing more travels on this connection after a cancel; dropping it also frees an old PC
        // blocked in a send. ReAcceptSocket takes the next one.
        link_.DropSession();
    }
    EndTaskSession();
    if (!IsCancelled() && exchangeSettings)
        exchangeSettings();
    if (IsCancelled()) {
        // The host hears of the cancel before the end of the run; the cancel waits at most 1000 ms for
        // this thread, so this wait is short.
        WaitForSingleObject(cancelDoneEvent_, CANCEL_DONE_WAIT_MS);
    }
}

void ReceiveRun::EndTaskSession() {
    // The run's stream is over: from now on only a new task session starts a run, and copies of this
    // run's resent ready that came during it do not start the next one.
    std::lock_guard<std::mutex> lock(signalLock_);
    taskSessionSeen_ = false;
    ResetEvent(readyEvent_);
}

void ReceiveRun::ServerDataPrepare() {
    const wchar_t* function = L"ReceiveRun::ServerDataPrepare";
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
    if (controlClientArrived_)
        SetControlChannelClientArrived(controlClientArrived_);
    SendLastTaskSession();
    std::lock_guard<std::mutex> lock(prepareLock_);
    if (WaitUnlessCancelled(readyEvent_, link_) && WaitUnlessCancelled(reTransferEvent_, link_))
        Log(LOG_LEVEL_PROGRESS, L"End server data prepare.", function);
    else
        Log(LOG_LEVEL_PROGRESS, L"Server data prepare cancelled.", function);
    lastTaskNamed_ = false;
    if (controlClientArrived_)
        SetControlChannelClientArrived(nullptr);
}

std::vector<ReceivedItems::Session> ReceiveRun::KeptSessions() {
    std::vector<ReceivedItems::Session> sessions(1);
    int size = 0;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, sessions[0].data(), 16, size,
                           FULL_ACCESS);
    if (size != 16)
        sessions[0] = {};
    std::vector<unsigned char> list(SESSIONS_KEPT * 16);
    size = 0;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSIONS_VALUE, list.data(),
                                static_cast<int>(list.size()), size, FULL_ACCESS))
        size = 0;
    static const ReceivedItems::Session none{};
    for (int at = 0; at + 16 <= std::min(size, static_cast<int>(list.size())); at += 16) {
        ReceivedItems::Session session;
        std::memcpy(session.data(), list.data() + at, 16);
        if (session != none && std::find(sessions.begin(), sessions.end(), session) == sessions.end())
            sessions.push_back(session);
    }
    return sessions;
}

void ReceiveRun::SendLastTaskSession() {
    // The last task's session leads, as an old PC of an earlier version reads only it; the sessions of
    // the tasks before it follow, so that an old PC whose task was followed by tasks of other old PCs
    // finds it too.
    std::string payload;
    for (const ReceivedItems::Session& session : KeptSessions())
        payload.append(reinterpret_cast<const char*>(session.data()), session.size());
    SendTlvData2Client(MSG_LAST_TASK_SESSION, payload.data(), static_cast<unsigned int>(payload.size()));
}

void ReceiveRun::NameLastTaskAgain() {
    // Once the old PC's answer came, it heard the name already.
    if (!lastTaskNamed_ || isReTransferNotified_)
        return;
    Log(LOG_LEVEL_PROGRESS, L"The old PC connected again: the last task is named again.",
        L"ReceiveRun::NameLastTaskAgain");
    SendLastTaskSession();
}

void ReceiveRun::SignalReadyEvent() {
    SetEvent(readyEvent_);
}

void ReceiveRun::TakeReTransferInfo(const char* data, unsigned int len) {
    const wchar_t* function = L"ReceiveRun::TakeReTransferInfo";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"RequestServerUserReTransferInfo buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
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
            std::lock_guard<std::mutex> lock(failedItemsLock_);
            failedItems_[at] = failed;
        }
        return;
    }
    std::lock_guard<std::mutex> lock(signalLock_);
    if (isReTransferNotified_) {
        Log(LOG_LEVEL_PROGRESS, L"request server user re transfer info is already notified.", function);
        return;
    }
    // The old PC sends its record right after the new task's session: a record before that is a late
    // copy from the previous run.
    if (!taskSessionSeen_) {
        Log(LOG_LEVEL_PROGRESS, L"re transfer info before the task session is ignored.", function);
        return;
    }
    if (!root.is_object()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    ReTransferInfo& info = reTransferInfo_;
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
    // The sessions of the task it resumes, as hexadecimal text, 32 digits each.
    continuedSessions_.clear();
    if (auto it = root.find("taskSessions"); it != root.end() && it->is_string()) {
        const std::string hex = it->get<std::string>();
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        for (size_t at = 0; at + 32 <= hex.size() && continuedSessions_.size() < SESSIONS_KEPT; at += 32) {
            ReceivedItems::Session session{};
            bool whole = true;
            for (size_t i = 0; i < 16 && whole; ++i) {
                const int high = digit(hex[at + 2 * i]), low = digit(hex[at + 2 * i + 1]);
                whole = high >= 0 && low >= 0;
                session[i] = static_cast<unsigned char>(high << 4 | low);
            }
            if (whole)
                continuedSessions_.push_back(session);
        }
    }
    std::wstringstream line;
    line << L"reTransfer: " << info.isUserReTransfer << L", size: " << info.lastTaskSuccessSize
         << L", successNum: " << info.lastTaskSuccessNum << L", completeNum: " << info.lastTaskCompleteNum
         << L", completeEmptyFolder: " << info.lastTaskCompleteEmptyFolder << L", fileNotFoundNum: "
         << info.lastTaskFileNotFoundNum;
    Log(LOG_LEVEL_PROGRESS, line.str(), function);
    isReTransferNotified_ = true;
    SetEvent(reTransferEvent_);
}

void ReceiveRun::TakeTaskSession(const char* data, unsigned int len) {
    const wchar_t* function = L"ReceiveRun::TakeTaskSession";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"NewMachineTransport RequestServerCurTaskSession buf is nullptr.", function);
        return;
    }
    // Only a whole identifier is kept: anything else would make the next offer compare garbage.
    if (len != 16) {
        Log(LOG_LEVEL_ERROR, L"Task session of " + std::to_wstring(len) + L" bytes is ignored.", function);
        return;
    }
    std::lock_guard<std::mutex> lock(signalLock_);
    // The session this task may continue is the one kept so far. The record of placed items learns
    // the new one first: whatever the registry says next, the record knows it.
    unsigned char previous[16] = {};
    int size = 0;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, previous, sizeof(previous), size,
                           FULL_ACCESS);
    std::memcpy(previousSession_, previous, sizeof(previous));
    std::memcpy(currentSession_, data, 16);
    continuedSessions_.clear();
    // The list first: whatever the last value says next, the list holds the sessions before it too.
    std::vector<ReceivedItems::Session> kept = KeptSessions();
    ReceivedItems::Session fresh;
    std::memcpy(fresh.data(), data, 16);
    std::erase(kept, fresh);
    std::erase(kept, ReceivedItems::Session{});
    kept.insert(kept.begin(), fresh);
    if (kept.size() > SESSIONS_KEPT)
        kept.resize(SESSIONS_KEPT);
    std::vector<unsigned char> list;
    for (const ReceivedItems::Session& session : kept)
        list.insert(list.end(), session.begin(), session.end());
    if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSIONS_VALUE, list.data(),
                                static_cast<int>(list.size()), FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"Server update kept task sessions error.", function);
    if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, const_cast<char*>(data),
                                static_cast<int>(len), FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"Server update current task session id error.", function);
    // A new task: its re-transfer record is the next one to take.
    taskSessionSeen_ = true;
    isReTransferNotified_ = false;
    ResetEvent(reTransferEvent_);
}

void ReceiveRun::ResetForReceive() {
    link_.SetCancel(false);
    ResetRunState();
}

void ReceiveRun::ArmRun() {
    link_.SetCancel(false);
    ResetEvent(cancelDoneEvent_);
}

void ReceiveRun::ResetRunState() {
    isReRecv_ = false;
    isRecvAbort_ = false;
    completeEmptyFolder_ = 0;
    curFileIndex_ = -1;
    curTextIndex_ = -1;
    successSize_ = 0;
    placedSize_ = 0;
    lastAttemptIndex_ = -1;
    lastAttemptTarget_.clear();
    {
        std::lock_guard<std::mutex> lock(nameLock_);
        keptBeside_.clear();
    }
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    failedItems_.clear();
    failedFiles_.clear();
}

void ReceiveRun::Cancel() {
    const wchar_t* function = L"ReceiveRun::Cancel";
    Log(LOG_LEVEL_PROGRESS, L"Start cancel file transport!", function);
    link_.SetCancel(true);
    // Downloads and installs of the application migration stop with the files.
    AppManager::GetInstance()->CancelMigration();
    DWORD wait = WaitForSingleObject(recvFinishEvent_, CANCEL_WAIT_MS);
    if (wait != WAIT_OBJECT_0) {
        // A receive blocked on the session ends with a failure once the session is dropped.
        link_.DropSession();
        Log(LOG_LEVEL_ERROR, L"File cancel event wait failed or timeout: " + std::to_wstring(wait), function);
    }
    {
        // A file being renamed to its name now is let finish; every later one sees the cancel and goes.
        std::unique_lock<std::shared_mutex> placing(placeLock_);
    }
    if (auto callback = host_.cancel.load())
        callback();
    SetEvent(cancelDoneEvent_);
    Log(LOG_LEVEL_PROGRESS, L"End cancel file transport!", function);
}

} // namespace cargoline

// The new PC's mailbox of what the old PC says about the task it begins: the handlers of the control
// channel's thread fill it, and a receive run's preparation and stream read it.
#include "ReceiveMailbox.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CargolineLog.h"
#include "DERegistry.h"
#include "MessageText.h"
#include "handleapi.h"
#include "synchapi.h"
#include "winreg.h"

using cargoline_log::Log;

namespace {

constexpr DWORD FULL_ACCESS = 0xF003F; // KEY_ALL_ACCESS
constexpr DWORD PREPARE_SLICE_MS = 100;

// Waits for the auto-reset event; a cancel ends the wait too (false then).
bool WaitUnlessCancelled(HANDLE event, const cargoline::TransferBase& link) {
    while (WaitForSingleObject(event, PREPARE_SLICE_MS) != WAIT_OBJECT_0)
        if (link.IsCancelled())
            return false;
    return true;
}

} // namespace

namespace cargoline {

ReceiveMailbox::ReceiveMailbox() {
    readyEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    reTransferEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

ReceiveMailbox::~ReceiveMailbox() {
    for (HANDLE event : {readyEvent_, reTransferEvent_})
        if (event)
            CloseHandle(event);
}

std::vector<ReceivedItems::Session> ReceiveMailbox::KeptSessions() const {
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

std::vector<ReceivedItems::Session> ReceiveMailbox::EndedSessions() const {
    std::vector<unsigned char> list(SESSIONS_KEPT * 16);
    int size = 0;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, ENDED_VALUE, list.data(),
                                static_cast<int>(list.size()), size, FULL_ACCESS))
        size = 0;
    std::vector<ReceivedItems::Session> ended;
    for (int at = 0; at + 16 <= std::min(size, static_cast<int>(list.size())); at += 16) {
        ReceivedItems::Session session;
        std::memcpy(session.data(), list.data() + at, 16);
        ended.push_back(session);
    }
    return ended;
}

namespace {

bool WriteSessions(const wchar_t* value, const std::vector<ReceivedItems::Session>& sessions) {
    std::vector<unsigned char> list;
    for (const ReceivedItems::Session& session : sessions)
        list.insert(list.end(), session.begin(), session.end());
    return DE::Registry::SetValue(HKEY_LOCAL_MACHINE, ReceiveMailbox::SESSION_KEY, value, list.data(),
                                  static_cast<int>(list.size()), FULL_ACCESS);
}

} // namespace

void ReceiveMailbox::NoteEnded(const std::vector<ReceivedItems::Session>& sessions) {
    std::lock_guard<std::mutex> lock(signalLock_);
    static const ReceivedItems::Session none{};
    // Only kept sessions are marked: the mark goes with the session.
    const std::vector<ReceivedItems::Session> kept = KeptSessions();
    std::vector<ReceivedItems::Session> ended;
    for (const ReceivedItems::Session& session : EndedSessions())
        if (std::find(kept.begin(), kept.end(), session) != kept.end())
            ended.push_back(session);
    for (const ReceivedItems::Session& session : sessions)
        if (session != none && std::find(kept.begin(), kept.end(), session) != kept.end() &&
            std::find(ended.begin(), ended.end(), session) == ended.end())
            ended.push_back(session);
    if (!WriteSessions(ENDED_VALUE, ended))
        Log(LOG_LEVEL_ERROR, L"The ended task sessions could not be recorded.", L"ReceiveMailbox::NoteEnded");
}

void ReceiveMailbox::SignalReady() {
    SetEvent(readyEvent_);
}

void ReceiveMailbox::TakeReTransferInfo(const char* data, unsigned int len) {
    const wchar_t* function = L"ReceiveMailbox::TakeReTransferInfo";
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
        for (size_t at = 0; at + 32 <= hex.size() && continuedSessions_.size() < SESSIONS_KEPT; at += 32)
            if (const auto session = SessionFromHex(std::string_view(hex).substr(at, 32)))
                continuedSessions_.push_back(*session);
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

void ReceiveMailbox::TakeTaskSession(const char* data, unsigned int len) {
    const wchar_t* function = L"ReceiveMailbox::TakeTaskSession";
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
    std::memcpy(previousSession_.data(), previous, sizeof(previous));
    std::memcpy(currentSession_.data(), data, 16);
    continuedSessions_.clear();
    {
        // The old PC's word about items of another task's stream is not about this one's.
        std::lock_guard<std::mutex> items(failedItemsLock_);
        failedItems_.clear();
    }
    // The list first: whatever the last value says next, the list holds the sessions before it too.
    std::vector<ReceivedItems::Session> kept = KeptSessions();
    ReceivedItems::Session fresh;
    std::memcpy(fresh.data(), data, 16);
    std::erase(kept, fresh);
    std::erase(kept, ReceivedItems::Session{});
    kept.insert(kept.begin(), fresh);
    // An open migration's session is never given up for one no old PC resumes by: the bound counts the
    // open ones, newest first, and the ended ones only fill the room left.
    std::vector<ReceivedItems::Session> ended = EndedSessions();
    auto isEnded = [&](const ReceivedItems::Session& session) {
        return std::find(ended.begin(), ended.end(), session) != ended.end();
    };
    const size_t open = static_cast<size_t>(std::count_if(
        kept.begin(), kept.end(), [&](const ReceivedItems::Session& session) { return !isEnded(session); }));
    size_t openLeft = SESSIONS_KEPT;
    size_t endedLeft = open < SESSIONS_KEPT ? SESSIONS_KEPT - open : 0;
    std::erase_if(kept, [&](const ReceivedItems::Session& session) {
        size_t& left = isEnded(session) ? endedLeft : openLeft;
        if (left == 0)
            return true;
        --left;
        return false;
    });
    std::erase_if(ended, [&](const ReceivedItems::Session& session) {
        return std::find(kept.begin(), kept.end(), session) == kept.end();
    });
    if (!WriteSessions(SESSIONS_VALUE, kept))
        Log(LOG_LEVEL_ERROR, L"Server update kept task sessions error.", function);
    if (!WriteSessions(ENDED_VALUE, ended))
        Log(LOG_LEVEL_ERROR, L"Server update ended task sessions error.", function);
    if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, SESSION_KEY, SESSION_VALUE, const_cast<char*>(data),
                                static_cast<int>(len), FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"Server update current task session id error.", function);
    // A new task: its re-transfer record is the next one to take.
    taskSessionSeen_ = true;
    isReTransferNotified_ = false;
    ResetEvent(reTransferEvent_);
}

void ReceiveMailbox::BeginPreparation() {
    std::lock_guard<std::mutex> lock(signalLock_);
    if (!taskSessionSeen_) {
        isReTransferNotified_ = false;
        ResetEvent(reTransferEvent_);
    }
}

bool ReceiveMailbox::WaitReadyAndRecord(const TransferBase& link) {
    std::lock_guard<std::mutex> lock(prepareLock_);
    return WaitUnlessCancelled(readyEvent_, link) && WaitUnlessCancelled(reTransferEvent_, link);
}

ReTransferInfo ReceiveMailbox::TakeRecord() {
    std::lock_guard<std::mutex> lock(signalLock_);
    // The run answers with it from now on; the next run's comes with the next task.
    return std::exchange(reTransferInfo_, ReTransferInfo{});
}

ReceiveMailbox::Sessions ReceiveMailbox::TaskSessions() {
    std::lock_guard<std::mutex> lock(signalLock_);
    Sessions sessions;
    // The task resumed is the one the old PC names; an old PC of an earlier version resumes only the
    // last one.
    sessions.continued = continuedSessions_;
    if (sessions.continued.empty())
        sessions.continued.push_back(previousSession_);
    sessions.current = currentSession_;
    return sessions;
}

void ReceiveMailbox::EndTask() {
    std::lock_guard<std::mutex> lock(signalLock_);
    taskSessionSeen_ = false;
    ResetEvent(readyEvent_);
}

void ReceiveMailbox::ForgetFailedItems() {
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    failedItems_.clear();
}

int ReceiveMailbox::FailedItemCode(const ReceivedItems::Session& session, int32_t index) {
    {
        std::lock_guard<std::mutex> lock(signalLock_);
        if (session != currentSession_)
            return 0;
    }
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    auto it = failedItems_.find(index);
    return it == failedItems_.end() ? 0 : it->second;
}

} // namespace cargoline

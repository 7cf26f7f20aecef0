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
#include "BasicApi.h"
#include "DERegistry.h"
#include "MessageText.h"
#include "fileapi.h"
#include "handleapi.h"
#include "shlwapi.h"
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

ReceiveMailbox::ReceiveMailbox(std::wstring folder)
    : ReceiveMailbox(std::function<std::wstring()>([folder] { return folder; })) {}

ReceiveMailbox::ReceiveMailbox(std::function<std::wstring()> folder) : folder_(std::move(folder)) {
    readyEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    reTransferEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

ReceiveMailbox::~ReceiveMailbox() {
    for (HANDLE event : {readyEvent_, reTransferEvent_})
        if (event)
            CloseHandle(event);
}

namespace {

std::vector<ReceivedItems::Session> LegacyList(const wchar_t* value) {
    std::vector<unsigned char> list(ReceiveMailbox::SESSIONS_KEPT * 16);
    int size = 0;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, ReceiveMailbox::LEGACY_KEY, value, list.data(),
                                static_cast<int>(list.size()), size, FULL_ACCESS))
        size = 0;
    std::vector<ReceivedItems::Session> sessions;
    for (int at = 0; at + 16 <= std::min(size, static_cast<int>(list.size())); at += 16) {
        ReceivedItems::Session session;
        std::memcpy(session.data(), list.data() + at, 16);
        sessions.push_back(session);
    }
    return sessions;
}

} // namespace

std::wstring ReceiveMailbox::ListPath() const {
    const std::wstring folder = folder_ ? folder_() : std::wstring();
    return folder.empty() ? folder : folder + L"\\" + SESSIONS_FILE;
}

ReceiveMailbox::KeptList ReceiveMailbox::ReadList() const {
    const std::wstring path = ListPath();
    if (path.empty())
        return memoryList_;
    KeptList list;
    const std::wstring longPath = BasicApi::AddLongPathPrefix(path);
    if (!PathFileExistsW(longPath.c_str())) {
        unsigned char moved = 0;
        int size = 0;
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, MOVED_VALUE, &moved, 1, size,
                                   FULL_ACCESS) &&
            size == 1 && moved != 0)
            return list;
        size = 0;
        if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, L"session", list.last.data(), 16, size,
                                    FULL_ACCESS) ||
            size != 16)
            list.last = {};
        list.kept = LegacyList(L"sessions");
        list.ended = LegacyList(L"endedSessions");
        return list;
    }
    char* data = nullptr;
    uint64_t size = 0;
    std::string text;
    if (BasicApi::FileRead(path, &data, size))
        text.assign(data ? data : "", data ? size : 0);
    delete[] data;
    // A line that does not read whole (cut by a crash while it was written anew) is passed over.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(text).substr(start, end - start);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || line.size() != space + 33)
            continue;
        const auto session = SessionFromHex(line.substr(space + 1));
        if (!session)
            continue;
        const std::string_view label = line.substr(0, space);
        if (label == "last")
            list.last = *session;
        else if (label == "kept" && list.kept.size() < SESSIONS_KEPT)
            list.kept.push_back(*session);
        else if (label == "ended" && list.ended.size() < SESSIONS_KEPT)
            list.ended.push_back(*session);
    }
    return list;
}

bool ReceiveMailbox::WriteList(const KeptList& list) {
    const std::wstring path = ListPath();
    if (path.empty()) {
        memoryList_ = list;
        return true;
    }
    std::string text = "last " + SessionHex(list.last) + "\n";
    for (const ReceivedItems::Session& session : list.kept)
        text += "kept " + SessionHex(session) + "\n";
    for (const ReceivedItems::Session& session : list.ended)
        text += "ended " + SessionHex(session) + "\n";
    // Written through a file of its own renamed over the list: a crash leaves the one or the other whole.
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));
    BasicApi::RecursiveDirectory(folder);
    const std::wstring fresh = BasicApi::AddLongPathPrefix(path + L".new");
    DeleteFileW(fresh.c_str());
    if (BasicApi::FileWrite(path + L".new", text.data(), text.size()) &&
        MoveFileExW(fresh.c_str(), BasicApi::AddLongPathPrefix(path).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        unsigned char moved = 1;
        if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, MOVED_VALUE, &moved, 1, FULL_ACCESS))
            Log(LOG_LEVEL_ERROR, L"The earlier task sessions could not be marked taken over.",
                L"ReceiveMailbox::WriteList");
        return true;
    }
    DeleteFileW(fresh.c_str());
    return false;
}

std::vector<ReceivedItems::Session> ReceiveMailbox::KeptSessions() const {
    KeptList list;
    {
        locking::MutexLock lock(listLock_);
        list = ReadList();
    }
    std::vector<ReceivedItems::Session> sessions{list.last};
    for (const ReceivedItems::Session& session : list.kept)
        if (!IsNoSession(session) && std::find(sessions.begin(), sessions.end(), session) == sessions.end())
            sessions.push_back(session);
    return sessions;
}

std::vector<ReceivedItems::Session> ReceiveMailbox::EndedSessions() const {
    locking::MutexLock lock(listLock_);
    return ReadList().ended;
}

void ReceiveMailbox::NoteEnded(const std::vector<ReceivedItems::Session>& sessions) {
    locking::MutexLock lock(signalLock_);
    locking::MutexLock listLock(listLock_);
    KeptList list = ReadList();
    // Only kept sessions are marked: the mark goes with the session.
    std::vector<ReceivedItems::Session> kept{list.last};
    for (const ReceivedItems::Session& session : list.kept)
        if (!IsNoSession(session) && std::find(kept.begin(), kept.end(), session) == kept.end())
            kept.push_back(session);
    std::vector<ReceivedItems::Session> ended;
    for (const ReceivedItems::Session& session : list.ended)
        if (std::find(kept.begin(), kept.end(), session) != kept.end())
            ended.push_back(session);
    for (const ReceivedItems::Session& session : sessions)
        if (!IsNoSession(session) && std::find(kept.begin(), kept.end(), session) != kept.end() &&
            std::find(ended.begin(), ended.end(), session) == ended.end())
            ended.push_back(session);
    list.ended = std::move(ended);
    if (!WriteList(list))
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
            locking::MutexLock lock(failedItemsLock_);
            failedItems_[at] = failed;
        }
        return;
    }
    locking::MutexLock lock(signalLock_);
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
    // The old PC's identity, 32 hexadecimal digits; an old PC of an earlier version names none.
    oldPcIdentity_.reset();
    if (auto it = root.find("oldPcIdentity"); it != root.end() && it->is_string()) {
        const std::string hex = it->get<std::string>();
        if (hex.size() == 32)
            if (const auto identity = SessionFromHex(hex); identity && !IsNoSession(*identity))
                oldPcIdentity_ = *identity;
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

bool ReceiveMailbox::TakeTaskSession(const char* data, unsigned int len) {
    const wchar_t* function = L"ReceiveMailbox::TakeTaskSession";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"NewMachineTransport RequestServerCurTaskSession buf is nullptr.", function);
        return false;
    }
    // Only a whole identifier is kept: anything else would make the next offer compare garbage.
    if (len != 16) {
        Log(LOG_LEVEL_ERROR, L"Task session of " + std::to_wstring(len) + L" bytes is ignored.", function);
        return false;
    }
    locking::MutexLock lock(signalLock_);
    ReceivedItems::Session fresh;
    std::memcpy(fresh.data(), data, 16);
    locking::MutexLock listLock(listLock_);
    KeptList list = ReadList();
    // The session this task may continue is the one kept so far. The record of placed items learns
    // the new one first: whatever the list says next, the record knows it.
    previousSession_ = list.last;
    currentSession_ = fresh;
    continuedSessions_.clear();
    oldPcIdentity_.reset();
    {
        // The old PC's word about items of another task's stream is not about this one's.
        locking::MutexLock items(failedItemsLock_);
        failedItems_.clear();
    }
    std::vector<ReceivedItems::Session> kept{list.last};
    for (const ReceivedItems::Session& session : list.kept)
        if (std::find(kept.begin(), kept.end(), session) == kept.end())
            kept.push_back(session);
    std::erase(kept, fresh);
    std::erase(kept, ReceivedItems::Session{});
    kept.insert(kept.begin(), fresh);
    // An open migration's session is never given up for one no old PC resumes by: the bound counts the
    // open ones, newest first, and the ended ones only fill the room left.
    std::vector<ReceivedItems::Session> ended = std::move(list.ended);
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
    if (!WriteList(KeptList{fresh, std::move(kept), std::move(ended)}))
        Log(LOG_LEVEL_ERROR, L"Server update kept task sessions error.", function);
    // The machine's "session" value still names the last one, as the product has always written it; this
    // PC reads its own list, never the value, which every PC of a process shares.
    if (!ListPath().empty() &&
        !DE::Registry::SetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, L"session", const_cast<char*>(data),
                                static_cast<int>(len), FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"Server update current task session id error.", function);
    // A new task: its re-transfer record is the next one to take.
    taskSessionSeen_ = true;
    isReTransferNotified_ = false;
    ResetEvent(reTransferEvent_);
    return true;
}

void ReceiveMailbox::BeginPreparation() {
    locking::MutexLock lock(signalLock_);
    if (!taskSessionSeen_) {
        isReTransferNotified_ = false;
        ResetEvent(reTransferEvent_);
    }
}

bool ReceiveMailbox::WaitReadyAndRecord(const TransferBase& link) {
    locking::MutexLock lock(prepareLock_);
    return WaitUnlessCancelled(readyEvent_, link) && WaitUnlessCancelled(reTransferEvent_, link);
}

ReTransferInfo ReceiveMailbox::TakeRecord() {
    locking::MutexLock lock(signalLock_);
    // The run answers with it from now on; the next run's comes with the next task.
    return std::exchange(reTransferInfo_, ReTransferInfo{});
}

ReceiveMailbox::Sessions ReceiveMailbox::TaskSessions() {
    locking::MutexLock lock(signalLock_);
    Sessions sessions;
    // The task resumed is the one the old PC names; an old PC of an earlier version resumes only the
    // last one.
    sessions.continued = continuedSessions_;
    if (sessions.continued.empty())
        sessions.continued.push_back(previousSession_);
    sessions.current = currentSession_;
    sessions.oldPc = oldPcIdentity_;
    return sessions;
}

void ReceiveMailbox::EndTask() {
    locking::MutexLock lock(signalLock_);
    taskSessionSeen_ = false;
    ResetEvent(readyEvent_);
}

void ReceiveMailbox::ForgetFailedItems() {
    locking::MutexLock lock(failedItemsLock_);
    failedItems_.clear();
}

int ReceiveMailbox::FailedItemCode(const ReceivedItems::Session& session, int32_t index) {
    {
        locking::MutexLock lock(signalLock_);
        if (session != currentSession_)
            return 0;
    }
    locking::MutexLock lock(failedItemsLock_);
    auto it = failedItems_.find(index);
    return it == failedItems_.end() ? 0 : it->second;
}

} // namespace cargoline

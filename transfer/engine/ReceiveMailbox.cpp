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
#include "platform/text.h"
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

std::wstring ReceiveMailbox::Folder() const {
    return folder_ ? folder_() : std::wstring();
}

ReceiveMailbox::KeptList ReceiveMailbox::ReadEarlierList(const std::wstring& folder) {
    KeptList list;
    // What an earlier version knew open of a migration: its files.
    auto keep = [&list](const ReceivedItems::Session& session) {
        if (!IsNoSession(session) &&
            std::none_of(list.begin(), list.end(), [&](const Kept& kept) { return kept.session == session; }))
            list.push_back(Kept{session, OPEN_FILES, std::nullopt});
    };
    // Only a kept session is marked ended: the mark goes with the session.
    auto end = [&list](const ReceivedItems::Session& session) {
        for (Kept& kept : list)
            if (kept.session == session)
                kept.openFor = 0;
    };
    const std::wstring path = folder + L"\\" + SESSIONS_FILE;
    if (!PathFileExistsW(BasicApi::AddLongPathPrefix(path).c_str())) {
        unsigned char moved = 0;
        int size = 0;
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, MOVED_VALUE, &moved, 1, size,
                                   FULL_ACCESS) &&
            size == 1 && moved != 0)
            return list;
        ReceivedItems::Session last{};
        size = 0;
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, L"session", last.data(), 16, size,
                                   FULL_ACCESS) &&
            size == 16)
            keep(last);
        for (const ReceivedItems::Session& session : LegacyList(L"sessions"))
            keep(session);
        for (const ReceivedItems::Session& session : LegacyList(L"endedSessions"))
            end(session);
        return list;
    }
    char* data = nullptr;
    uint64_t size = 0;
    std::string text;
    if (BasicApi::FileRead(path, &data, size))
        text.assign(data ? data : "", data ? size : 0);
    delete[] data;
    // A line that does not read whole (cut by a crash while it was written anew) is passed over.
    std::optional<ReceivedItems::Session> last;
    std::vector<ReceivedItems::Session> kept, ended;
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
            last = *session;
        else if (label == "kept")
            kept.push_back(*session);
        else if (label == "ended")
            ended.push_back(*session);
    }
    if (last)
        keep(*last);
    for (const ReceivedItems::Session& session : kept)
        keep(session);
    for (const ReceivedItems::Session& session : ended)
        end(session);
    return list;
}

std::vector<NewPcLedger::KeptSession> ReceiveMailbox::RowsOf(const KeptList& list) {
    std::vector<NewPcLedger::KeptSession> rows;
    for (const Kept& kept : list)
        rows.push_back({std::string(kept.session.begin(), kept.session.end()), kept.openFor,
                        kept.oldPc ? std::string(kept.oldPc->begin(), kept.oldPc->end()) : std::string()});
    return rows;
}

NewPcLedger& ReceiveMailbox::LedgerOf(const std::wstring& folder) const {
    if (!ledger_ || ledgerFolder_ != folder) {
        ledger_ = std::make_unique<NewPcLedger>(folder + L"\\" + NewPcLedger::FILE_NAME);
        ledgerFolder_ = folder;
    }
    return *ledger_;
}

bool ReceiveMailbox::TakeInEarlierList(const std::wstring& folder, const KeptList& list) const {
    BasicApi::RecursiveDirectory(folder);
    if (!LedgerOf(folder).KeepSessions(RowsOf(list), platform::WideToUtf8(SESSIONS_FILE)))
        return false;
    unsigned char moved = 1;
    if (!DE::Registry::SetValue(HKEY_LOCAL_MACHINE, LEGACY_KEY, MOVED_VALUE, &moved, 1, FULL_ACCESS))
        Log(LOG_LEVEL_ERROR, L"The earlier task sessions could not be marked taken over.",
            L"ReceiveMailbox::TakeInEarlierList");
    DeleteFileW(BasicApi::AddLongPathPrefix(folder + L"\\" + SESSIONS_FILE).c_str());
    return true;
}

std::optional<ReceiveMailbox::KeptList> ReceiveMailbox::ReadList() const {
    const wchar_t* function = L"ReceiveMailbox::ReadList";
    const std::wstring folder = Folder();
    if (folder.empty())
        return memoryList_;
    // A PC that took no task keeps no ledger for being asked.
    if (!PathFileExistsW(BasicApi::AddLongPathPrefix(folder + L"\\" + NewPcLedger::FILE_NAME).c_str()))
        return ReadEarlierList(folder);
    NewPcLedger& ledger = LedgerOf(folder);
    if (ledger.Open() && !ledger.WasTakenIn(platform::WideToUtf8(SESSIONS_FILE))) {
        // An upgraded PC: the list an earlier version kept is taken in once, so that the migrations it
        // held open are still offered.
        const KeptList earlier = ReadEarlierList(folder);
        if (!TakeInEarlierList(folder, earlier)) {
            Log(LOG_LEVEL_ERROR, L"The earlier task sessions could not be taken into the ledger.", function);
            return earlier;
        }
    }
    const auto rows = ledger.KeptSessions();
    if (!rows) {
        Log(LOG_LEVEL_ERROR, L"The kept task sessions could not be read.", function);
        return std::nullopt;
    }
    KeptList list;
    for (const NewPcLedger::KeptSession& row : *rows) {
        Kept kept;
        std::memcpy(kept.session.data(), row.session.data(), 16);
        kept.openFor = row.openFor;
        if (row.oldPc.size() == 16) {
            ReceivedItems::Session identity;
            std::memcpy(identity.data(), row.oldPc.data(), 16);
            kept.oldPc = identity;
        }
        list.push_back(kept);
    }
    return list;
}

bool ReceiveMailbox::WriteList(const KeptList& list) {
    const std::wstring folder = Folder();
    if (folder.empty()) {
        memoryList_ = list;
        return true;
    }
    // The list was read before it was changed: taken in already, or read from the earlier version's
    // record, which this write takes in.
    NewPcLedger& ledger = LedgerOf(folder);
    BasicApi::RecursiveDirectory(folder);
    if (!ledger.Open() || !ledger.WasTakenIn(platform::WideToUtf8(SESSIONS_FILE)))
        return TakeInEarlierList(folder, list);
    return ledger.KeepSessions(RowsOf(list));
}

std::vector<ReceivedItems::Session> ReceiveMailbox::KeptSessions() const {
    KeptList list;
    {
        locking::MutexLock lock(listLock_);
        list = ReadList().value_or(KeptList{});
    }
    // The last task's leads, none when this PC took no task yet.
    std::vector<ReceivedItems::Session> sessions;
    for (const Kept& kept : list)
        sessions.push_back(kept.session);
    if (sessions.empty())
        sessions.push_back(ReceivedItems::Session{});
    return sessions;
}

std::vector<ReceivedItems::Session> ReceiveMailbox::EndedSessions() const {
    locking::MutexLock lock(listLock_);
    std::vector<ReceivedItems::Session> ended;
    for (const Kept& kept : ReadList().value_or(KeptList{}))
        if (kept.openFor == 0)
            ended.push_back(kept.session);
    return ended;
}

uint32_t ReceiveMailbox::OpenParts(const ReceivedItems::Session& session) const {
    locking::MutexLock lock(listLock_);
    for (const Kept& kept : ReadList().value_or(KeptList{}))
        if (kept.session == session)
            return kept.openFor;
    return 0;
}

void ReceiveMailbox::ChangeOpenParts(const std::function<bool(Kept&)>& change, const wchar_t* function) {
    locking::MutexLock lock(signalLock_);
    locking::MutexLock listLock(listLock_);
    std::optional<KeptList> list = ReadList();
    if (!list)
        return;
    bool changed = false;
    for (Kept& kept : *list)
        changed = change(kept) || changed;
    if (changed && !WriteList(*list))
        Log(LOG_LEVEL_ERROR, L"The open parts of the kept task sessions could not be recorded.", function);
}

void ReceiveMailbox::NoteEnded(const std::vector<ReceivedItems::Session>& sessions) {
    ChangeOpenParts(
        [&](Kept& kept) {
            if (kept.openFor == 0 ||
                std::find(sessions.begin(), sessions.end(), kept.session) == sessions.end())
                return false;
            kept.openFor = 0;
            return true;
        },
        L"ReceiveMailbox::NoteEnded");
}

void ReceiveMailbox::NoteContinued(const std::vector<ReceivedItems::Session>& earlier,
                                   const ReceivedItems::Session& current) {
    uint32_t open = 0;
    ChangeOpenParts(
        [&](Kept& kept) {
            if (kept.session == current ||
                std::find(earlier.begin(), earlier.end(), kept.session) == earlier.end())
                return false;
            open |= kept.openFor;
            kept.openFor = 0;
            return true;
        },
        L"ReceiveMailbox::NoteContinued");
    if (open != 0)
        NoteOpen(current, open);
}

void ReceiveMailbox::NoteOpen(const ReceivedItems::Session& session, uint32_t parts) {
    ChangeOpenParts(
        [&](Kept& kept) {
            if (kept.session != session || (kept.openFor & parts) == parts)
                return false;
            kept.openFor |= parts;
            return true;
        },
        L"ReceiveMailbox::NoteOpen");
}

void ReceiveMailbox::NoteClosed(const ReceivedItems::Session& session, uint32_t parts) {
    ChangeOpenParts(
        [&](Kept& kept) {
            if (kept.session != session || (kept.openFor & parts) == 0)
                return false;
            kept.openFor &= ~parts;
            return true;
        },
        L"ReceiveMailbox::NoteClosed");
}

ReceivedItems::Session ReceiveMailbox::CurrentSession() {
    locking::MutexLock lock(signalLock_);
    return currentSession_;
}

void ReceiveMailbox::NoteCurrentOpen(uint32_t parts) {
    if (const ReceivedItems::Session current = CurrentSession(); !IsNoSession(current))
        NoteOpen(current, parts);
}

void ReceiveMailbox::NoteCurrentClosed(uint32_t parts) {
    if (const ReceivedItems::Session current = CurrentSession(); !IsNoSession(current))
        NoteClosed(current, parts);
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
    if (oldPcIdentity_)
        NoteOldPcOfSession(info.isUserReTransfer == 0);
    std::wstringstream line;
    line << L"reTransfer: " << info.isUserReTransfer << L", size: " << info.lastTaskSuccessSize
         << L", successNum: " << info.lastTaskSuccessNum << L", completeNum: " << info.lastTaskCompleteNum
         << L", completeEmptyFolder: " << info.lastTaskCompleteEmptyFolder << L", fileNotFoundNum: "
         << info.lastTaskFileNotFoundNum;
    Log(LOG_LEVEL_PROGRESS, line.str(), function);
    isReTransferNotified_ = true;
    SetEvent(reTransferEvent_);
}

void ReceiveMailbox::NoteOldPcOfSession(bool fresh) {
    // The session is its old PC's. A new migration of an old PC is begun only once it holds no
    // migration with this PC open (a resume it declined ended the one it had): those sessions no old
    // PC resumes any more.
    const ReceivedItems::Session identity = *oldPcIdentity_;
    locking::MutexLock listLock(listLock_);
    // A list that could not be read is left as it is.
    KeptList list = ReadList().value_or(KeptList{});
    bool changed = false;
    for (Kept& kept : list) {
        if (kept.session == currentSession_ && kept.oldPc != identity) {
            kept.oldPc = identity;
            changed = true;
        } else if (fresh && kept.session != currentSession_ && kept.oldPc == identity && kept.openFor != 0) {
            kept.openFor = 0;
            changed = true;
        }
    }
    if (changed && !WriteList(list))
        Log(LOG_LEVEL_ERROR, L"The old PC of the task session could not be recorded.",
            L"ReceiveMailbox::TakeReTransferInfo");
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
    const std::optional<KeptList> read = ReadList();
    KeptList list = read.value_or(KeptList{});
    // The session this task may continue is the one kept so far. The record of placed items learns
    // the new one first: whatever the list says next, the record knows it.
    previousSession_ = list.empty() ? ReceivedItems::Session{} : list.front().session;
    currentSession_ = fresh;
    continuedSessions_.clear();
    oldPcIdentity_.reset();
    {
        // The old PC's word about items of another task's stream is not about this one's.
        locking::MutexLock items(failedItemsLock_);
        failedItems_.clear();
    }
    // Its files are open until its stream ends whole, and its settings until they were answered: every
    // stream that is not cancelled is followed by the old PC's word whether settings come.
    Kept taken{fresh,
               OPEN_FILES | OPEN_SETTINGS | (applicationsChosen_.exchange(false) ? OPEN_APPLICATIONS : 0),
               std::nullopt};
    if (auto again =
            std::find_if(list.begin(), list.end(), [&](const Kept& kept) { return kept.session == fresh; });
        again != list.end()) {
        taken.openFor |= again->openFor;
        taken.oldPc = again->oldPc;
        list.erase(again);
    }
    std::erase_if(list, [](const Kept& kept) { return IsNoSession(kept.session); });
    list.insert(list.begin(), taken);
    // An open migration's session is never given up: only ended ones go, the oldest first, once the
    // open ones and the newer ended ones fill the room.
    const size_t open = static_cast<size_t>(
        std::count_if(list.begin(), list.end(), [](const Kept& kept) { return kept.openFor != 0; }));
    size_t endedLeft = open < SESSIONS_KEPT ? SESSIONS_KEPT - open : 0;
    std::erase_if(list, [&](const Kept& kept) {
        if (kept.openFor != 0)
            return false;
        if (endedLeft == 0)
            return true;
        --endedLeft;
        return false;
    });
    // A list that could not be read is not written over: the sessions it holds stay for a later read.
    if (!read || !WriteList(list))
        Log(LOG_LEVEL_ERROR, L"Server update kept task sessions error.", function);
    // The machine's "session" value still names the last one, as the product has always written it; this
    // PC reads its own list, never the value, which every PC of a process shares.
    if (!Folder().empty() &&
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

// A send run's progress: the host's status and current file, the new PC's statuses and verdict with the
// confirmations they bring, the failures and kept names, and the database thread that writes them to the
// task's record while the stream goes.
#include "SendRun.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "ItemCodes.h"
#include "MessageText.h"
#include "SettingKinds.h"
#include "StageAccount.h"
#include "platform/text.h"
#include "synchapi.h"

using cargoline_log::Log;

namespace cargoline {

namespace {

constexpr DWORD DB_THREAD_WAIT_MS = 10000;
constexpr int DB_UPDATE_PERIOD_MS = 200;

// An integer member read as the database reads it; false (value unchanged) when missing or no integer.
template <class T> bool ReadInt(const nlohmann::json& root, const char* key, T& value) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_number_integer())
        return false;
    value = it->get<T>();
    return true;
}

// The settings a verdict names as applied by an earlier run of the task; none when it names none. The peer's
// words: names of known settings alone reach the settings, each once.
std::optional<std::vector<std::wstring>> SettingsAppliedOnNewPc(const nlohmann::json& root) {
    auto it = root.find("appliedSettings");
    if (it == root.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::wstring> names;
    for (const nlohmann::json& name : *it) {
        if (!name.is_string())
            continue;
        std::wstring wide = platform::Utf8ToWide(name.get<std::string>());
        if (SettingsService::IsSettingKind(wide) &&
            std::find(names.begin(), names.end(), wide) == names.end())
            names.push_back(std::move(wide));
    }
    return names;
}

// The applications a verdict names as installed by an earlier run of the task, each once; none when it
// names none. Only those of the run's own selection are taken.
std::vector<std::wstring> AppsInstalledOnNewPc(const nlohmann::json& root) {
    std::vector<std::wstring> names;
    auto it = root.find("installedApplications");
    if (it == root.end() || !it->is_array())
        return names;
    for (const nlohmann::json& name : *it) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty())
            continue;
        std::wstring wide = platform::Utf8ToWide(name.get<std::string>());
        if (std::find(names.begin(), names.end(), wide) == names.end())
            names.push_back(std::move(wide));
    }
    return names;
}

} // namespace

void SendRun::OnSendProgress(RecvFileProgressData data) {
    TransferStatus copy;
    {
        locking::MutexLock lock(progress_.lock);
        progress_.status.sentSize = static_cast<uint64_t>(data.runningBytes);
        copy = progress_.status;
    }
    if (auto callback = front_.Host().progress.load())
        callback(&copy);
}

void SendRun::OnFileTransStatus(const wchar_t* name) {
    locking::MutexLock lock(progress_.lock);
    progress_.currentFileName = name ? name : L"";
}

void SendRun::ReportProgress(uint64_t sentBytes) {
    if (!front_.Reporting())
        return;
    RecvFileProgressData data;
    data.runningBytes = static_cast<int64_t>(sentBytes);
    OnSendProgress(data);
}

SendRun::Outcome SendRun::Snapshot(bool lists) {
    Outcome outcome;
    outcome.status = GetStatus();
    outcome.earlierSent = EarlierSentSize();
    outcome.currentFileName = GetCurrentFileName();
    if (lists)
        outcome.keptBeside = GetKeptBeside();
    outcome.notMoved = GetNotMovedNum();
    outcome.unconfirmed = IsResultUnconfirmed();
    outcome.taskId = GetTaskId();
    outcome.stopReason = StopReason();
    return outcome;
}

TransferStatus SendRun::GetStatus() {
    locking::MutexLock lock(progress_.lock);
    return progress_.status;
}

std::wstring SendRun::GetCurrentFileName() {
    locking::MutexLock lock(progress_.lock);
    return progress_.currentFileName;
}

std::vector<SendFailedFileInfo> SendRun::GetSendFailedFiles() {
    locking::MutexLock lock(shared_.lock);
    return shared_.ledger.Failures();
}

std::vector<SendFailedFileInfo> SendRun::TakeDbFailedFiles() {
    locking::MutexLock lock(shared_.lock);
    return shared_.ledger.TakeUnsavedFailures();
}

std::vector<std::pair<std::wstring, std::wstring>> SendRun::GetKeptBeside() {
    locking::MutexLock lock(shared_.lock);
    return shared_.ledger.KeptBeside();
}

void SendRun::SaveProgress(bool settledOnly) {
    SendLedger::Unsaved unsaved;
    {
        // The position and the confirmations the statuses brought change together under this lock:
        // the record takes both as they were at one moment.
        locking::MutexLock lock(shared_.lock);
        unsaved = shared_.ledger.TakeUnsaved();
    }
    unsaved.Save(store_, taskId_.load(), settledOnly);
}

bool SendRun::TakeItemStatus(const char* data, unsigned int len) {
    const wchar_t* function = L"SendRun::TakeItemStatus";
    stages::Timer taking(stages::STATUS_IN);
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientFileTransStatus buf is nullptr.", function);
        return false;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return false;
    }
    int errCode = 0;
    int status = 0;
    ReadInt(root, "errCode", errCode);
    ReadInt(root, "status", status);
    std::wstring sendPath;
    if (auto it = root.find("sendPath"); it != root.end() && it->is_string())
        sendPath = platform::Utf8ToWide(it->get<std::string>());
    // A status comes only from a new PC that holds this run's session.
    ConfirmSession();
    // An item the new PC dropped (cut by a cancel or a broken stream) is not placed: its position stays
    // before it, so that a resumed run sends it again.
    const bool dropped = status != ITEM_PLACED && errCode == item_codes::CUT_BY_CANCEL;
    ++statusesTaken_;
    std::optional<int32_t> index;
    std::optional<int64_t> total;
    std::optional<int32_t> folders;
    if (int32_t value = 0; ReadInt(root, "curFileIndex", value))
        index = value;
    if (int64_t value = 0; ReadInt(root, "totalRecvSize", value))
        total = value;
    if (int32_t value = 0; ReadInt(root, "completeEmptyFolder", value))
        folders = value;
    // A file the new PC placed beside one of its own name, under a new one.
    std::wstring keptAs;
    if (status == ITEM_PLACED && !sendPath.empty())
        if (auto it = root.find("keptAs"); it != root.end() && it->is_string())
            keptAs = platform::Utf8ToWide(it->get<std::string>());
    DirTreeNode* placed = status == ITEM_PLACED && !sendPath.empty() ? ItemByPath(sendPath) : nullptr;
    // The bytes it was placed with: a new PC of an earlier version does not say, and the bytes sent count.
    std::optional<int64_t> placedBytes;
    if (int64_t value = 0; placed && ReadInt(root, "placedSize", value) && value >= 0)
        placedBytes = value;
    {
        locking::MutexLock lock(shared_.lock);
        if (dropped)
            shared_.ledger.HoldPosition();
        if (!keptAs.empty())
            shared_.ledger.KeepBeside(sendPath, keptAs);
        shared_.ledger.NotePosition(index, total, folders);
        // Only what the new PC confirmed counts as moved.
        shared_.ledger.Confirm(placed, placedBytes);
    }
    // Status 1 is a success; an item dropped unplaced is no failure: it is not moved.
    if (status != ITEM_PLACED && errCode != item_codes::CUT_BY_CANCEL && !sendPath.empty())
        if (DirTreeNode* node = ItemByPath(sendPath))
            AddSendFailedFile(node, errCode);
    return true;
}

void SendRun::TakeVerdict(const char* data, unsigned int len) {
    const wchar_t* function = L"SendRun::TakeVerdict";
    end_.Reach(SendRunEnd::Verdict::HEARD);
    Log(LOG_LEVEL_PROGRESS, L"Start response client all file transfer finish.", function);
    StopDbThread();
    WaitForSingleObject(dbThreadDone_, DB_THREAD_WAIT_MS);
    Log(LOG_LEVEL_PROGRESS, L"Wait update DB thread finish.", function);
    // The verdict is checked before it takes the run's result: a payload that cannot be read leaves
    // the result to the send thread's own count, which then still appears exactly once.
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientAllFileTransFinish buf is nullptr.", function);
        end_.Reach(SendRunEnd::Verdict::UNREADABLE);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        end_.Reach(SendRunEnd::Verdict::UNREADABLE);
        return;
    }
    ConfirmSession();
    if (auto applied = SettingsAppliedOnNewPc(root)) {
        locking::MutexLock lock(shared_.lock);
        shared_.settingsAppliedOnNewPc = std::move(*applied);
    }
    {
        std::vector<std::wstring> installed = AppsInstalledOnNewPc(root);
        locking::MutexLock lock(shared_.lock);
        shared_.appsInstalledOnNewPc = std::move(installed);
    }
    if (!end_.ClaimResult()) {
        Log(LOG_LEVEL_PROGRESS, L"File transfer finish already notified.", function);
        end_.Reach(SendRunEnd::Verdict::RECORDED);
        return;
    }
    int64_t successSize = 0;
    int successNum = 0;
    ReadInt(root, "successSize", successSize);
    ReadInt(root, "successNum", successNum);
    Log(LOG_LEVEL_PROGRESS,
        L"successSize: " + std::to_wstring(successSize) + L", successNum: " + std::to_wstring(successNum),
        function);
    UpdateFileTaskInfo(successNum, &successSize);
    end_.Reach(SendRunEnd::Verdict::RECORDED);
    locking::MutexLock lock(sendFinishedLock_);
    lock.Wait(sendFinishedCond_, [this]() REQUIRES(sendFinishedLock_) { return walk_ != Walk::OPEN; });
    if (walk_ != Walk::FINISHED) {
        Log(LOG_LEVEL_ERROR, L"The new PC's verdict came for no walk of this PC's: it is no run's result.",
            function);
        return;
    }
    CountNotMoved();
    CargolineResultInfo(successNum, &successSize);
    SetEvent(finishEvent_);
    Log(LOG_LEVEL_PROGRESS, L"End response client all file transfer finish.", function);
}

void SendRun::Retire() {
    {
        locking::MutexLock lock(sendFinishedLock_);
        // A walk that finished keeps its verdict.
        if (walk_ == Walk::OPEN)
            walk_ = Walk::RETIRED;
    }
    sendFinishedCond_.notify_all();
}

void SendRun::StopDbThread() {
    stopDbThread_ = true;
    SetEvent(dbThreadWake_);
}

void SendRun::EndDbThread() {
    StopDbThread();
    locking::MutexLock lock(dbThreadLock_);
    if (dbThread_.joinable())
        dbThread_.join();
}

void SendRun::StartUpdateDatabaseThread() {
    Log(LOG_LEVEL_PROGRESS, L"Start update database thread", L"SendRun::StartUpdateDatabaseThread");
    locking::MutexLock lock(dbThreadLock_);
    if (dbThread_.joinable()) {
        StopDbThread();
        dbThread_.join();
    }
    stopDbThread_ = false;
    ResetEvent(dbThreadWake_);
    ResetEvent(dbThreadDone_);
    dbThread_ = std::thread([this] {
        while (!stopDbThread_ && !IsCancelled()) {
            SaveProgress(true);
            WaitForSingleObject(dbThreadWake_, DB_UPDATE_PERIOD_MS);
        }
        SaveProgress(true);
        SetEvent(dbThreadDone_);
        Log(LOG_LEVEL_PROGRESS, L"End update database thread", L"SendRun::StartUpdateDatabaseThread");
    });
}

} // namespace cargoline

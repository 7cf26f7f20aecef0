// The old PC's migration run: the send thread and its preparation, the link-speed report, the file
// result (from the new PC's totals, or from what it confirmed item by item when the totals do not come),
// the task rows kept up to date while the stream goes, and the offer to send an interrupted task again.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineClient.h"
#include "StageAccount.h"
#include "HostCallbacks.h"
#include "CargolineLog.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "MessageText.h"
#include "TaskProgress.h"
#include "PrefsyncExports.h"
#include "RelocraDataReport.h"
#include "EngineMessages.h"
#include "TreeInfoCount.h"
#include "combaseapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "synchapi.h"
#include "winbase_files.h"
#include "winrt/connectivity.h"
#include "platform/text.h"

using cargoline::ParseObject;
using cargoline_log::Log;

namespace {

constexpr int32_t EVENT_FILE_SIZE_RANGE = 992612412;
// The new PC's verdict is waited for while the link to it lives; a cancelled run waits this long after
// the last item status at most, as the new PC may have gone with its cancel. After the link is found
// gone, a verdict the new PC sent before it closed may still come for this long after the last status.
constexpr DWORD CANCELLED_VERDICT_WAIT_MS = 5000;
constexpr DWORD LINK_GONE_VERDICT_WAIT_MS = 1000;
constexpr DWORD VERDICT_POLL_MS = 100;
constexpr DWORD DB_THREAD_WAIT_MS = 10000;
// A program that ends in the middle of a run records what the new PC confirmed once the new PC's final
// result has come (it follows the last item status); within this bound in any case, so that a new PC that
// does not answer keeps no one waiting long.
constexpr DWORD RECORD_WAIT_MS = 10000;
constexpr int DB_UPDATE_PERIOD_MS = 200;

int64_t NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// An integer member read as the database reads it; false (value unchanged) when missing or no integer.
template <class T> bool ReadInt(const nlohmann::json& root, const char* key, T& value) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_number_integer())
        return false;
    value = it->get<T>();
    return true;
}

void CopyCut(char16_t (&field)[kRecordTextSize], const std::wstring& text) {
    size_t n = std::min<size_t>(text.size(), kRecordTextSize - 1);
    for (size_t i = 0; i < n; ++i)
        field[i] = static_cast<char16_t>(text[i]);
    field[n] = u'\0';
}

// The host's records of the failed files (names cut to 511 characters); the caller owns the array
// (delete[]); null with a count of 0 when it cannot be allocated.
MapFailPariNode* HostFailedRecords(const std::vector<SendFailedFileInfo>& failed, int* count) {
    *count = 0;
    auto* nodes = new (std::nothrow) MapFailPariNode[failed.size()];
    if (!nodes) {
        Log(LOG_LEVEL_ERROR, L"malloc MapFailPariNode failed", L"HostFailedRecords");
        return nullptr;
    }
    for (const auto& info : failed) {
        MapFailPariNode& node = nodes[*count];
        std::memset(&node, 0, sizeof(node));
        CopyCut(node.fileName, info.fileName);
        CopyCut(node.sendFilePath, info.sendFilePath);
        node.errCode = info.errCode;
        ++*count;
    }
    return nodes;
}

// Settings the new PC gave no result for (its link went, or its answer never came): they are not known
// to be applied, and a resumed run sends them again.
bool SettingResultMissing(int32_t taskId) {
    auto* db = DataBaseManager::GetInstance();
    const int count = db->QuerySettingNumByID(taskId);
    if (count <= 0)
        return false;
    std::vector<SettingInfoPariNode> rows(static_cast<size_t>(count));
    db->QuerySettingInfoByID(rows.data(), taskId, count);
    return std::any_of(rows.begin(), rows.end(), [](const SettingInfoPariNode& row) {
        return row.resultType == SETTING_RESULT_NONE || row.resultType == SETTING_RESULT_TRANSFERRING;
    });
}

} // namespace

DWORD WINAPI CargolineClient::SendThreadProc(LPVOID) {
    const wchar_t* function = L"CargolineClient::SendThreadProc";
    CargolineClient& client = GetInstance();
    // The wallpaper model collects on this thread through COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetStartControlChannelRetryNotify(true);
    DirTreeNode* root = client.treeManager_.FindNodeByPath(L"/");
    if (!root) {
        Log(LOG_LEVEL_ERROR, L"Send thread: the directory tree has no root.", function);
        if (SUCCEEDED(com))
            CoUninitialize();
        return 87;
    }
    client.ClientDataPrepare(root);
    client.ReportWifiBoundSpeed();
    client.StartSendFiles(root);
    client.ReportFileSizeRange();
    // Only what the new PC confirmed counts as moved: its verdict is waited for while the link lives,
    // however long it takes to place what it holds; without it, its item statuses are the result.
    const bool verdict = client.WaitForVerdict();
    // The database thread's last writes are done before the run's own: they would overwrite them.
    client.EndDbThread();
    if (!verdict) {
        Log(LOG_LEVEL_ERROR, L"File transfer finish event wait failed: the new PC's verdict did not come",
            function);
        // The result appears once per run: a verdict that arrived meanwhile has taken it.
        if (!client.resultNotified_.exchange(true))
            client.ReportLocalResult(root);
        else
            WaitForSingleObject(client.finishEvent_, INFINITE);
    }
    Log(LOG_LEVEL_PROGRESS, L"cargoline finish", function);

    bool cancelled = client.IsCancelled();
    CargolineClient::LendLinkToSettings();
    SendSetting(cancelled);

    if (!cancelled) {
        AppManager* apps = AppManager::GetInstance();
        apps->PrepareAppTransferWait();
        if (client.IsPeerGone()) {
            // Nobody would install them or answer: the applications are recorded as not installed.
            apps->SkipAppTransferAfterLostLink(client.GetTaskId());
        } else {
            apps->SendInstallAppInfo();
            // The results come from the new PC: its end, or a cancel that came while the settings were
            // sent, ends the wait as well.
            apps->WaitAppTransferFinish([&client] { return client.IsCancelled() || client.IsPeerGone(); });
        }
        Log(LOG_LEVEL_PROGRESS, L"AppTransfer finish", function);
    }
    // A task whose files the new PC did not all confirm, or whose applications' results did not all
    // come, stays open: the next meeting offers to resume it, and the resumed run sends what the new PC
    // does not hold and installs what has no result.
    if (client.IsResultUnconfirmed())
        Log(LOG_LEVEL_ERROR, L"The task stays open: the new PC did not confirm its files.", function);
    else if (AppManager::AnyResultMissing(client.GetTaskId()))
        Log(LOG_LEVEL_ERROR, L"The task stays open: applications' results did not come.", function);
    else if (SettingResultMissing(client.GetTaskId()))
        Log(LOG_LEVEL_ERROR, L"The task stays open: the settings' result did not come.", function);
    else
        client.FinishTransfer();
    if (auto callback = client.host_.sendFile.load())
        callback(0, 0);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

void CargolineClient::ClientDataPrepare(DirTreeNode* root) {
    const wchar_t* function = L"CargolineClient::ClientDataPrepare";
    Log(LOG_LEVEL_PROGRESS,
        L"Client data prepare begin, isUserReTransfer: " + std::to_wstring(reTransferInfo_.isUserReTransfer),
        function);
    {
        std::lock_guard<std::mutex> lock(historyLock_);
        if (historyThread_.joinable()) {
            historyThread_.join();
            Log(LOG_LEVEL_PROGRESS, L"Update history thread finish.", function);
        }
    }
    ResetRun();
    stopDbThread_ = false;
    recvFileIndex_ = -1;
    recvTotalSize_ = 0;
    recvEmptyFolders_ = 0;
    positionKnown_ = false;
    resultNotified_ = false;
    positionHeld_ = false;
    verdictUnreadable_ = false;
    notMoved_ = 0;
    unconfirmed_ = false;
    ResetEvent(finishEvent_);

    AppManager* apps = AppManager::GetInstance();
    apps->SetDirectoryTree(&treeManager_);
    auto* db = DataBaseManager::GetInstance();
    const bool again = reTransferInfo_.isUserReTransfer != 0;
    if (again) {
        taskId_ = offeredTask_.load();
        RecoveryAPPSelected();
        RecoveryDirTreeSelected();
        // The task's record stays where the earlier runs left it until this run's own statuses come.
        recvFileIndex_ = reTransferInfo_.ResumeStart() - 1;
        recvTotalSize_ = reTransferInfo_.lastTaskSuccessSize;
        recvEmptyFolders_ = reTransferInfo_.lastTaskCompleteEmptyFolder;
        apps->NotifyServerIfAppSelected();
        SendTlvData2ServerWithRetry(MSG_READY_RECV_FILE, "", 0);
        SettingsService::RecoverySettingSelected(taskId_.load());
    } else {
        apps->NotifyServerIfAppSelected();
        apps->HandleWeChatAppSelected();
    }

    {
        // The control channel's thread compares it with the session the new PC names.
        unsigned char fresh[sizeof(taskSession_)] = {};
        if (RAND_bytes(fresh, sizeof(fresh)) != 1)
            Log(LOG_LEVEL_ERROR, L"RAND_bytes failed", function);
        std::lock_guard<std::mutex> lock(failedLock_);
        std::memcpy(taskSession_, fresh, sizeof(taskSession_));
    }
    // A run's session becomes the task's only once the new PC holds it: until then the task keeps the
    // session the new PC held before (none, for a first run), and the new one beside it, so that a cut
    // in between leaves the two PCs naming the same task.
    sessionHeld_ = true;
    if (again && !db->UpdateTaskPendingSessionById(taskId_.load(), taskSession_)) {
        StopRun(L"The resumed run's session could not be recorded: the run stops, and the task stays open.");
        return;
    }
    SendTlvData2Server(MSG_TASK_SESSION, reinterpret_cast<const char*>(taskSession_), sizeof(taskSession_));
    if (!again) {
        resumeItems_.reset();
        goneByPath_.clear();
        goneItems_.clear();
        taskId_ =
            db->InsertOneTask(static_cast<int32_t>(root->selectedNum), nullptr, apps->GetAppSelectedNum());
        if (taskId_.load() <= 0 || !db->UpdateTaskPendingSessionById(taskId_.load(), taskSession_)) {
            StopRun(L"The task could not be recorded: the run stops before anything is sent.");
            return;
        }
        db->InsertFileInfo(root, taskId_.load());
        apps->InsertAppInfo(taskId_.load());
        SettingsService::InsertSettingInfo(taskId_.load());
    }
    // From here a name of the resumed task is this run's own session, which is never offered.
    answeredTask_ = 0;
    apps->SetRunTask(taskId_.load());
    sessionHeld_ = false;
    // The new PC handles its messages in order: its answer to a check sent now tells that it holds the
    // session. Its first status tells it too, when the answer is late.
    SetChannelCheckOk(false);
    SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1);
    for (int i = 0; i < CHANNEL_ECHO_POLLS && !IsChannelCheckOk(); ++i)
        platform::clock::SleepMs(CHANNEL_ECHO_PAUSE_MS);
    if (IsChannelCheckOk())
        ConfirmSession();
    SendUserReTransferInfo();
    Log(LOG_LEVEL_PROGRESS, L"Client data prepare end.", function);
}

void CargolineClient::ReportWifiBoundSpeed() {
    using winrt::Windows::Networking::Connectivity::NetworkInformation;
    uint64_t inbound = 0;
    uint64_t outbound = 0;
    // Without an internet connection (or its adapter) the report carries 0 and 0.
    if (auto profile = NetworkInformation::GetInternetConnectionProfile())
        if (auto adapter = profile->NetworkAdapter()) {
            inbound = adapter->InboundMaxBitsPerSecond() >> 20;
            outbound = adapter->OutboundMaxBitsPerSecond() >> 20;
        }
    std::string json;
    BasicApi::AddStringVectorToJsonString(json,
                                          {{"IN_BOUND_MAX", std::to_string(inbound)},
                                           {"OUT_BOUND_MAX", std::to_string(outbound)},
                                           {"VERSION", RelocraBasicInfo::GetInstance().GetRelocarVersion()}});
    SendTlvData2Server(MSG_WIFI_BOUND_SPEED, json.data(), static_cast<unsigned int>(json.size()));
}

void CargolineClient::ReportFileSizeRange() {
    Log(LOG_LEVEL_PROGRESS, L"Report file size range.", L"CargolineClient::ReportFileSizeRange");
    std::string version = RelocraBasicInfo::GetInstance().GetRelocarVersion();
    for (const auto& [label, count] : TreeInfoCount::Instance().GetFileSizeRangeMap()) {
        ZoEvent event(EVENT_FILE_SIZE_RANGE);
        event.PutString("FILE_SIZE_RANGE", label);
        event.PutInt("FILE_NUM", static_cast<int32_t>(count));
        event.PutString("VERSION", version);
        RelocraBasicInfo::GetInstance().DataReportAsync(event);
    }
}

void CargolineClient::FinishTransfer() {
    // A PC that leaves never closes its task, nor does a result that names fewer items than were sent
    // (the new PC told of this PC's leaving answers with what it had placed by then): the next meeting
    // offers the task, and its resumed run sends what the new PC did not confirm. Only the user's cancel
    // ends a task with items not moved.
    if (ending_ || (notMoved_ > 0 && !IsCancelled())) {
        Log(LOG_LEVEL_ERROR,
            L"The task stays open: " + std::to_wstring(notMoved_.load()) + L" items are not confirmed moved" +
                (ending_ ? L", and this PC leaves." : L"."),
            L"CargolineClient::FinishTransfer");
        return;
    }
    // Items failed for a reason the user can mend (a full disk, a file changed while sent) are sent again
    // by the next meeting's resume.
    const std::vector<task_progress::Row> rows = task_progress::Rows(taskId_.load());
    const auto mendable = std::count_if(rows.begin(), rows.end(), [](const task_progress::Row& row) {
        return row.state == task_progress::ROW_FAILED && item_codes::IsMendable(row.code);
    });
    if (mendable > 0 && !IsCancelled()) {
        Log(LOG_LEVEL_ERROR,
            L"The task stays open: " + std::to_wstring(mendable) +
                L" items failed for a reason that can be mended.",
            L"CargolineClient::FinishTransfer");
        return;
    }
    auto* db = DataBaseManager::GetInstance();
    TransferTask task;
    task.taskID = taskId_.load();
    Log(LOG_LEVEL_PROGRESS, L"finish transfer, UpdateTaskStatus, taskID = " + std::to_wstring(task.taskID),
        L"CargolineClient::FinishTransfer");
    task.status = TASK_FINISHED;
    if (!db->UpdateTaskStatus(task))
        Log(LOG_LEVEL_ERROR, L"The task's end could not be recorded.", L"CargolineClient::FinishTransfer");
}

bool CargolineClient::WaitForVerdict() {
    // The verdict follows the new PC's last item status on the control channel: while statuses still
    // come (thousands may wait there to be handled), the verdict is on its way.
    uint64_t seen = statusesTaken_.load();
    DWORD quiet = 0;
    // A closed connection answers as closed once only: once seen gone, the link stays gone.
    bool gone = false;
    for (;;) {
        // The verdict's handler sets the event once it has reported: once it has begun, its end is
        // waited for, whatever happens to the link meanwhile.
        if (WaitForSingleObject(finishEvent_, VERDICT_POLL_MS) == WAIT_OBJECT_0)
            return true;
        if (statusesTaken_.load() != seen) {
            seen = statusesTaken_.load();
            quiet = 0;
        } else {
            quiet += VERDICT_POLL_MS;
        }
        if (resultNotified_)
            continue;
        // The new PC has ended its stream, but its totals cannot be read: its statuses, which came
        // before them, are all there is.
        if (verdictUnreadable_)
            return false;
        // Gone: a verdict sent just before the link closed may still come on the control channel.
        gone = gone || IsPeerGone();
        if (gone ? quiet >= LINK_GONE_VERDICT_WAIT_MS : IsCancelled() && quiet >= CANCELLED_VERDICT_WAIT_MS)
            return false;
    }
}

void CargolineClient::StartUpdateHistoryThread() {
    std::lock_guard<std::mutex> lock(historyLock_);
    if (historyThread_.joinable())
        historyThread_.join();
    historyThread_ = std::thread([] { DataBaseManager::GetInstance()->UpdateTransferHistory(); });
}

void CargolineClient::ShowFinishResult(DirTreeNode* root) {
    if (resultNotified_.exchange(true)) {
        Log(LOG_LEVEL_PROGRESS, L"File transfer finish already notified.",
            L"CargolineClient::ShowFinishResult");
        return;
    }
    ReportLocalResult(root);
    SetEvent(finishEvent_);
}

void CargolineClient::ReportLocalResult(DirTreeNode*) {
    // What the new PC confirmed, added to what the earlier runs of the task moved: an item it did not
    // confirm may never have reached its disk, and a user who trusts the count wipes the old PC.
    int success = 0;
    int64_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        success = reTransferInfo_.lastTaskSuccessNum + confirmedFiles_;
        bytes = reTransferInfo_.lastTaskSuccessSize + confirmedBytes_;
    }
    CountNotMoved();
    // Items it did not confirm (the link was lost before they were) are not known to be there. After
    // the user's cancel they are only not moved: the cancel ends the migration, and its task closes
    // whether or not the new PC's last statuses came before the channel went.
    unconfirmed_ = notMoved_ > 0 && !IsCancelled();
    SaveProgress();
    CargolineResultInfo(success, &bytes);
}

int64_t CargolineClient::EarlierSentSize() {
    std::lock_guard<std::mutex> lock(failedLock_);
    return reTransferInfo_.lastTaskSuccessSize;
}

void CargolineClient::CountNotMoved() {
    // The items a resumed run passed over were settled by an earlier run.
    const size_t skipped = static_cast<size_t>(reTransferInfo_.ResumeStart());
    std::lock_guard<std::mutex> lock(failedLock_);
    std::unordered_set<std::wstring> failed;
    for (const auto& file : sendFailedMap)
        if (file.errCode != CUT_BY_CANCEL_CODE)
            failed.insert(file.sendFilePath);
    int32_t count = 0;
    for (size_t i = skipped; i < items_.size(); ++i)
        if (!confirmed_.count(items_[i]) && !failed.count(items_[i]->path))
            ++count;
    notMoved_ = count;
}

void CargolineClient::ResponseClientAllFileTransFinish(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientAllFileTransFinish";
    CargolineClient& client = GetInstance();
    client.NoteAnswer();
    client.streamEndHeard_ = true;
    Log(LOG_LEVEL_PROGRESS, L"Start response client all file transfer finish.", function);
    client.StopDbThread();
    WaitForSingleObject(client.dbThreadDone_, DB_THREAD_WAIT_MS);
    Log(LOG_LEVEL_PROGRESS, L"Wait update DB thread finish.", function);
    // The verdict is checked before it takes the run's result: a payload that cannot be read leaves
    // the result to the send thread's own count, which then still appears exactly once.
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientAllFileTransFinish buf is nullptr.", function);
        client.verdictUnreadable_ = true;
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        client.verdictUnreadable_ = true;
        return;
    }
    client.ConfirmSession();
    if (client.resultNotified_.exchange(true)) {
        Log(LOG_LEVEL_PROGRESS, L"File transfer finish already notified.", function);
        return;
    }
    int64_t successSize = 0;
    int successNum = 0;
    ReadInt(root, "successSize", successSize);
    ReadInt(root, "successNum", successNum);
    Log(LOG_LEVEL_PROGRESS,
        L"successSize: " + std::to_wstring(successSize) + L", successNum: " + std::to_wstring(successNum),
        function);
    client.UpdateFileTaskInfo(successNum, &successSize);
    std::unique_lock<std::mutex> lock(client.sendFinishedLock_);
    client.sendFinishedCond_.wait(lock, [&] { return client.sendFinished_; });
    client.CountNotMoved();
    client.CargolineResultInfo(successNum, &successSize);
    SetEvent(client.finishEvent_);
    Log(LOG_LEVEL_PROGRESS, L"End response client all file transfer finish.", function);
}

void CargolineClient::UpdateFileTaskInfo(int successNum, const int64_t* successSize) {
    SaveProgress();
    TransferTask task;
    task.taskID = taskId_.load();
    task.startTime = task.endTime = NowSeconds();
    task.completeNums = successNum;
    task.completeSize = successSize ? *successSize : 0;
    task.fileStatus = PHASE_ENDED;
    task.completeEmptyFolderNum = recvEmptyFolders_.load();
    task.macAddr.assign(1, ' ');
    std::memcpy(task.session, taskSession_, sizeof(taskSession_));
    DataBaseManager::GetInstance()->UpdateFileTaskInfo(task);
}

void CargolineClient::WriteFailedRows(std::vector<SendFailedFileInfo>& failed) {
    auto* db = DataBaseManager::GetInstance();
    // Rows reset before this run's failures are written: an item sent again that failed again is
    // recorded by this run.
    std::vector<std::wstring> reset;
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        reset.swap(rowsToReset_);
    }
    if (!db->ResetFileStatus(reset, taskId_.load()))
        Log(LOG_LEVEL_ERROR,
            L"The failed rows of " + std::to_wstring(reset.size()) + L" items sent again stay failed.",
            L"CargolineClient::WriteFailedRows");
    db->UpdateFailFileInfo(failed, taskId_.load());
}

void CargolineClient::CargolineResultInfo(int successNum, const int64_t* successSize) {
    const wchar_t* function = L"CargolineClient::CargolineResultInfo";
    std::vector<SendFailedFileInfo> failed;
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        failed = sendFailedMap;
    }
    WriteFailedRows(failed);
    int count = 0;
    MapFailPariNode* nodes = HostFailedRecords(failed, &count);
    Log(LOG_LEVEL_PROGRESS, L"sendFailedMap size:" + std::to_wstring(failed.size()), function);
    Log(LOG_LEVEL_PROGRESS, L"file Num : " + std::to_wstring(count), function);
    if (callbacks_ && callbacks_->result)
        callbacks_->result(successNum, count, successSize ? *successSize : 0, nodes);
    delete[] nodes;
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        sendFailedMap.clear();
        dbFailedFiles_.clear();
        reTransferInfo_ = ReTransferInfo{};
    }
}

std::vector<std::pair<std::wstring, std::wstring>> CargolineClient::GetKeptBeside() {
    std::lock_guard<std::mutex> lock(failedLock_);
    return keptBeside_;
}

void CargolineClient::AddKeptBeside(const std::wstring& sendPath, const std::wstring& keptAs) {
    std::lock_guard<std::mutex> lock(failedLock_);
    keptBeside_.emplace_back(sendPath, keptAs);
    dbKeptBeside_.emplace_back(sendPath, keptAs);
}

void CargolineClient::SaveProgress(bool settledOnly) {
    cargoline::stages::Timer saving(cargoline::stages::DATABASE);
    std::vector<std::pair<std::wstring, std::wstring>> kept;
    std::vector<std::pair<std::wstring, int32_t>> confirmed;
    std::vector<SendFailedFileInfo> failed;
    std::optional<task_progress::Position> position;
    {
        // The position and the confirmations the statuses brought change together under this lock:
        // the record takes both as they were at one moment.
        std::lock_guard<std::mutex> lock(failedLock_);
        kept.swap(dbKeptBeside_);
        confirmed.swap(dbConfirmed_);
        failed.swap(dbFailedFiles_);
        // Only this run's own statuses move the position: before the first, the record holds what the
        // earlier runs had, and this run has nothing to add.
        if (positionKnown_)
            position = task_progress::Position{recvFileIndex_.load() + 1, recvTotalSize_.load(),
                                               recvEmptyFolders_.load()};
    }
    if (settledOnly)
        std::erase_if(failed,
                      [](const SendFailedFileInfo& file) { return item_codes::IsNotMoved(file.errCode); });
    auto* db = DataBaseManager::GetInstance();
    db->UpdateFailFileInfo(failed, taskId_.load());
    // After the failures: an item this PC found cut that the new PC placed all the same is placed.
    if (!task_progress::Record(taskId_.load(), confirmed, position ? &*position : nullptr))
        Log(LOG_LEVEL_ERROR, L"The new PC's confirmations could not all be recorded.",
            L"CargolineClient::SaveProgress");
    db->UpdateKeptFileInfo(kept, taskId_.load());
}

void CargolineClient::ConfirmSession() {
    if (sessionHeld_.exchange(true))
        return;
    if (!DataBaseManager::GetInstance()->UpdateTaskSessionById(taskId_.load(), taskSession_))
        StopRun(L"The task's new session could not be recorded: the run stops, and the task stays open.");
}

void CargolineClient::StopRun(const std::wstring& reason) {
    Log(LOG_LEVEL_ERROR, reason, L"CargolineClient::StopRun");
    {
        std::lock_guard<std::mutex> lock(failedLock_);
        stopReason_ = reason;
    }
    // As a link gone for good: the walk stops, and what the new PC did not confirm is not moved.
    lostCode_ = 0;
    linkLost_ = true;
    DropSession();
}

std::wstring CargolineClient::StopReason() {
    std::lock_guard<std::mutex> lock(failedLock_);
    return stopReason_;
}

void CargolineClient::RecordConfirmed() {
    ending_ = true;
    // The new PC told of the leaving stops its stream and answers with its final result after the
    // statuses of every item it placed, on the same channel: a quiet spell among statuses proves nothing
    // (its placing threads may still be renaming), the final result does.
    // The new PC closes the file channel as its stream ends, so only a link given up for good (every
    // reconnect failed) says that no result is coming.
    for (DWORD waited = 0; !streamEndHeard_ && !linkLost_ && waited < RECORD_WAIT_MS;
         waited += VERDICT_POLL_MS)
        platform::clock::SleepMs(VERDICT_POLL_MS);
    // Items cut as this program ends are left open: the task is not cancelled, and a resume sends them.
    SaveProgress(true);
}

void CargolineClient::ResponseClientFileTransStatus(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientFileTransStatus";
    cargoline::stages::Timer taking(cargoline::stages::STATUS_IN);
    CargolineClient& client = GetInstance();
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientFileTransStatus buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    int errCode = 0;
    int status = 0;
    ReadInt(root, "errCode", errCode);
    ReadInt(root, "status", status);
    std::wstring sendPath;
    if (auto it = root.find("sendPath"); it != root.end() && it->is_string())
        sendPath = platform::Utf8ToWide(it->get<std::string>());
    // A status comes only from a new PC that holds this run's session.
    client.ConfirmSession();
    // An item the new PC dropped (cut by a cancel or a broken stream) is not placed: its position stays
    // before it, so that a resumed run sends it again.
    const bool dropped = status != ITEM_PLACED && errCode == CUT_BY_CANCEL_CODE;
    if (dropped)
        client.positionHeld_ = true;
    ++client.statusesTaken_;
    client.NoteAnswer();
    int32_t index = 0;
    const bool indexed = ReadInt(root, "curFileIndex", index);
    int64_t total = 0;
    const bool totalled = ReadInt(root, "totalRecvSize", total);
    int32_t folders = 0;
    const bool foldered = ReadInt(root, "completeEmptyFolder", folders);
    // A file the new PC placed beside one of its own name, under a new one.
    if (status == ITEM_PLACED && !sendPath.empty())
        if (auto it = root.find("keptAs");
            it != root.end() && it->is_string() && !it->get<std::string>().empty())
            client.AddKeptBeside(sendPath, platform::Utf8ToWide(it->get<std::string>()));
    DirTreeNode* placed = status == ITEM_PLACED && !sendPath.empty() ? client.ItemByPath(sendPath) : nullptr;
    {
        std::lock_guard<std::mutex> lock(client.failedLock_);
        if (indexed && !client.positionHeld_) {
            client.recvFileIndex_ = index;
            client.positionKnown_ = true;
        }
        if (totalled)
            client.recvTotalSize_ = total;
        if (foldered)
            client.recvEmptyFolders_ = folders;
        // Only what the new PC confirmed counts as moved.
        if (placed && client.confirmed_.insert(placed).second) {
            // One this PC no longer has that the new PC placed in a run before the cut is placed.
            auto same = [&](const SendFailedFileInfo& file) { return file.sendFilePath == placed->path; };
            std::erase_if(client.sendFailedMap, same);
            std::erase_if(client.dbFailedFiles_, same);
            client.dbConfirmed_.emplace_back(placed->path, placed->isDir ? task_progress::ROW_MADE
                                                                         : task_progress::ROW_PLACED);
            if (!placed->isDir) {
                ++client.confirmedFiles_;
                client.confirmedBytes_ += std::max<int64_t>(placed->size, 0);
            }
        }
    }
    // Status 1 is a success; an item dropped unplaced is no failure: it is not moved.
    if (status != ITEM_PLACED && errCode != CUT_BY_CANCEL_CODE && !sendPath.empty())
        if (DirTreeNode* node = client.ItemByPath(sendPath))
            client.AddSendFailedFile(node, errCode);
}

void CargolineClient::StopDbThread() {
    stopDbThread_ = true;
    SetEvent(dbThreadWake_);
}

void CargolineClient::EndDbThread() {
    StopDbThread();
    std::lock_guard<std::mutex> lock(dbThreadLock_);
    if (dbThread_.joinable())
        dbThread_.join();
}

void CargolineClient::StartUpdateDatabaseThread() {
    Log(LOG_LEVEL_PROGRESS, L"Start update database thread", L"CargolineClient::StartUpdateDatabaseThread");
    std::lock_guard<std::mutex> lock(dbThreadLock_);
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
        Log(LOG_LEVEL_PROGRESS, L"End update database thread", L"CargolineClient::StartUpdateDatabaseThread");
    });
}

void CargolineClient::CancelTransferFileHandler(const char*, unsigned int) {
    // A program that records its run before it ends was interrupted: the new PC's cancel that its
    // leaving brings would close the task.
    if (GetInstance().ending_)
        return;
    GetInstance().CancelTransferFile();
}

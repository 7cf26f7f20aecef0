// A send run's phases (files, settings, applications) and its preparation, the link-speed report, the
// file result (from the new PC's totals, or from what it confirmed item by item when the totals do not
// come), and the task's end.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "AppManager.h"
#include "SendRun.h"
#include "BasicApi.h"
#include "StageAccount.h"
#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "MessageText.h"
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

using cargoline_log::Log;

namespace cargoline {

namespace {

constexpr int32_t EVENT_FILE_SIZE_RANGE = 992612412;
// The new PC's verdict is waited for while the link to it lives; a cancelled run waits this long after
// the last item status at most, as the new PC may have gone with its cancel. After the link is found
// gone, a verdict the new PC sent before it closed may still come for this long after the last status.
constexpr DWORD CANCELLED_VERDICT_WAIT_MS = 5000;
constexpr DWORD LINK_GONE_VERDICT_WAIT_MS = 1000;
constexpr DWORD VERDICT_POLL_MS = 100;
// A program that ends in the middle of a run records what the new PC confirmed once the new PC's final
// result has come (it follows the last item status); within this bound in any case, so that a new PC that
// does not answer keeps no one waiting long.
constexpr DWORD RECORD_WAIT_MS = 10000;

int64_t NowSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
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
bool SettingResultMissing(DataBaseManager* db, int32_t taskId) {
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

SendRun::SendRun(SendRunFront& front, const ReTransferInfo& record, int32_t taskId)
    : front_(front), store_(front.Store()), apps_(front.Apps()), settings_(front.Settings()),
      telemetry_(front.Telemetry()), taskId_(taskId) {
    // No other thread knows the run yet.
    shared_.reTransferInfo = record;
    finishEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dbThreadDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dbThreadWake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

SendRun::~SendRun() {
    EndDbThread();
    for (HANDLE event : {finishEvent_, dbThreadDone_, dbThreadWake_})
        if (event)
            CloseHandle(event);
}

AppRunTask SendRun::AppsTask() const {
    return appsTaskReady_ ? AppRunTask{&store_, taskId_.load()} : AppRunTask{};
}

void SendRun::Run(DirTreeNode* root) {
    // The phases in the order the new PC takes them: each begins when the one before has ended, and a
    // cancelled run still goes through the settings phase, which tells the new PC that none come.
    static constexpr struct {
        const wchar_t* name;
        void (SendRun::*step)(PhaseState&);
    } kPhases[] = {
        {L"files", &SendRun::SendFilesPhase},
        {L"settings", &SendRun::SendSettingsPhase},
        {L"applications", &SendRun::SendAppsPhase},
    };
    PhaseState state{root};
    for (const auto& phase : kPhases) {
        Log(LOG_LEVEL_PROGRESS, std::wstring(L"Phase begins: ") + phase.name, L"SendRun::Run");
        (this->*phase.step)(state);
    }
    const wchar_t* function = L"SendRun::Run";
    // The new PC answers a check after every word it sent before: once the check is through (answered,
    // or its bound passed), its word that it gave up waiting for this PC has been handled, which a PC
    // that slept reads only on waking, behind the results it then took.
    front_.CheckChannel();
    // Results taken after the new PC had given them up are not the task's: the new PC said that they did
    // not reach this PC, and the resume asks for them again.
    if (end_.NewPcGaveUp())
        apps_.WriteOffRunResults(store_, GetTaskId());
    // A task whose files the new PC did not all confirm, or whose applications' results did not all
    // come, stays open: the next meeting offers to resume it, and the resumed run sends what the new PC
    // does not hold and installs what has no result.
    if (IsResultUnconfirmed())
        Log(LOG_LEVEL_ERROR, L"The task stays open: the new PC did not confirm its files.", function);
    else if (AppManager::AnyResultMissing(store_, GetTaskId()))
        Log(LOG_LEVEL_ERROR, L"The task stays open: applications' results did not come.", function);
    else if (SettingResultMissing(&store_, GetTaskId()))
        Log(LOG_LEVEL_ERROR, L"The task stays open: the settings' result did not come.", function);
    else
        FinishTransfer();
}

void SendRun::SendFilesPhase(PhaseState& state) {
    const wchar_t* function = L"SendRun::SendFilesPhase";
    stages::Timer preparing(stages::PREPARE);
    ClientDataPrepare(state.root);
    preparing.Stop();
    ReportWifiBoundSpeed();
    StartSendFiles(state.root);
    ReportFileSizeRange();
    // Only what the new PC confirmed counts as moved: its verdict is waited for while the link lives,
    // however long it takes to place what it holds; without it, its item statuses are the result.
    stages::Timer waiting(stages::VERDICT_WAIT);
    const bool verdict = WaitForVerdict();
    waiting.Stop();
    // The database thread's last writes are done before the run's own: they would overwrite them.
    EndDbThread();
    if (!verdict) {
        Log(LOG_LEVEL_ERROR, L"File transfer finish event wait failed: the new PC's verdict did not come",
            function);
        // The result appears once per run: a verdict that arrived meanwhile has taken it.
        if (end_.ClaimResult())
            ReportLocalResult();
        else
            WaitForSingleObject(finishEvent_, INFINITE);
    }
    Log(LOG_LEVEL_PROGRESS, L"cargoline finish", function);
}

void SendRun::SendSettingsPhase(PhaseState& state) {
    state.cancelled = IsCancelled();
    front_.LendLink();
    std::vector<std::wstring> appliedOnNewPc;
    {
        locking::MutexLock lock(shared_.lock);
        appliedOnNewPc = shared_.settingsAppliedOnNewPc;
    }
    // What the new PC applied before is applied: its record is the one that says so.
    settings_.TakeAppliedOnNewPc(appliedOnNewPc);
    // A new PC that said it leaves (its user stopped it) takes no settings: none of them is sent, and
    // they stay not done for the resume, as after this PC's own stop.
    if (end_.NewPcLeft() && !state.cancelled) {
        Log(LOG_LEVEL_PROGRESS, L"The new PC left: the settings are not sent.",
            L"SendRun::SendSettingsPhase");
        settings_.SkipSetting();
        return;
    }
    SendSetting(state.cancelled);
}

void SendRun::SendAppsPhase(PhaseState& state) {
    AppManager* apps = &apps_;
    std::vector<std::wstring> installedOnNewPc;
    {
        locking::MutexLock lock(shared_.lock);
        installedOnNewPc = shared_.appsInstalledOnNewPc;
    }
    // What the new PC installed before is installed, whatever this run comes to: its record is the one
    // that says so.
    const bool settled = apps->TakeInstalledOnNewPc(installedOnNewPc, AppsTask()) > 0;
    if (state.cancelled)
        return;
    apps->PrepareAppTransferWait();
    if (IsPeerGone()) {
        // Nobody would install them or answer: the applications are recorded as not installed.
        apps->SkipAppTransferAfterLostLink(AppsTask());
    } else {
        apps->SendInstallAppInfo(settled);
        // The results come from the new PC: its end, or a cancel that came while the settings were
        // sent, ends the wait as well.
        apps->WaitAppTransferFinish([this] { return IsCancelled() || IsPeerGone(); });
    }
    Log(LOG_LEVEL_PROGRESS, L"AppTransfer finish", L"SendRun::SendAppsPhase");
}

void SendRun::ClientDataPrepare(DirTreeNode* root) {
    const wchar_t* function = L"SendRun::ClientDataPrepare";
    bool again = false;
    {
        locking::MutexLock lock(shared_.lock);
        shared_.recordRead = true;
        again = shared_.reTransferInfo.isUserReTransfer != 0;
    }
    Log(LOG_LEVEL_PROGRESS, L"Client data prepare begin, isUserReTransfer: " + std::to_wstring(again ? 1 : 0),
        function);
    AppManager* apps = &apps_;
    apps->SetDirectoryTree(&front_.Tree());
    auto* db = &store_;
    if (again) {
        TakeUpResumedTask();
    } else {
        resumedSessionsHex_.clear();
        apps->NotifyServerIfAppSelected();
        apps->HandleWeChatAppSelected();
    }

    // The control channel's thread compares it with the session the new PC names; this thread alone
    // writes it, and goes on with its own copy.
    TaskSession fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        Log(LOG_LEVEL_ERROR, L"RAND_bytes failed", function);
    // Made by the first run that asks, from bytes as random as a session's, and kept from then on.
    TaskSession candidate{}, identity{};
    pcIdentityHex_.clear();
    if (RAND_bytes(candidate.data(), static_cast<int>(candidate.size())) == 1 &&
        db->KeepPcIdentity(candidate.data(), identity.data()) && !IsNoSession(identity))
        pcIdentityHex_ = SessionHex(identity);
    else
        Log(LOG_LEVEL_ERROR, L"This PC's identity could not be kept: the new PC replaces none of its files.",
            function);
    {
        locking::MutexLock lock(shared_.lock);
        shared_.taskSession = fresh;
    }
    // A run's session becomes the task's only once the new PC holds it: until then the task keeps the
    // session the new PC held before (none, for a first run), and the new one beside it, so that a cut
    // in between leaves the two PCs naming the same task.
    sessionState_ = SessionState::MADE;
    if (again && !db->UpdateTaskPendingSessionById(taskId_.load(), fresh.data())) {
        StopRun(L"The resumed run's session could not be recorded: the run stops, and the task stays open.");
        return;
    }
    front_.NameSession(fresh);
    front_.Control().Send(MSG_TASK_SESSION, reinterpret_cast<const char*>(fresh.data()),
                          static_cast<unsigned int>(fresh.size()));
    if (!again) {
        resumeItems_.reset();
        goneByPath_.clear();
        goneItems_.clear();
        taskId_ =
            db->InsertOneTask(static_cast<int32_t>(root->selectedNum), nullptr, apps->GetAppSelectedNum());
        if (taskId_.load() <= 0 || !db->UpdateTaskPendingSessionById(taskId_.load(), fresh.data())) {
            StopRun(L"The task could not be recorded: the run stops before anything is sent.");
            return;
        }
        db->InsertFileInfo(root, taskId_.load());
        apps->InsertAppInfo(store_, taskId_.load());
        settings_.SaveSettingInfoToDB(store_, taskId_.load());
    }
    // From here a name of the resumed task is this run's own session, which is never offered.
    front_.OfferTakenUp();
    appsTaskReady_ = true;
    sessionState_ = SessionState::PENDING;
    // The new PC handles its messages in order: its answer to a check sent now tells that it holds the
    // session. Its first status tells it too, when the answer is late. A resumed task's session is taken
    // only from the new PC's statuses or verdict, which come once it has joined the session to its
    // record of the task: until then the task keeps the session that record knows.
    if (front_.CheckChannel() && !again)
        ConfirmSession();
    SendUserReTransferInfo();
    Log(LOG_LEVEL_PROGRESS, L"Client data prepare end.", function);
}

void SendRun::TakeUpResumedTask() {
    taskId_ = front_.OfferedTask();
    // Read before this run's session takes the task's pending one.
    resumedSessionsHex_.clear();
    for (const TransferTask& open : store_.GetUnCompleteTasks())
        if (open.taskID == taskId_.load())
            for (const TaskSession& session :
                 {ToTaskSession(open.session), ToTaskSession(open.pendingSession)})
                if (!IsNoSession(session))
                    resumedSessionsHex_ += SessionHex(session);
    RecoveryAPPSelected();
    RecoveryDirTreeSelected();
    // The task's record stays where the earlier runs left it until this run's own statuses come.
    {
        locking::MutexLock lock(shared_.lock);
        shared_.ledger.StartFrom(shared_.reTransferInfo.ResumeStart(),
                                 shared_.reTransferInfo.lastTaskSuccessSize,
                                 shared_.reTransferInfo.lastTaskCompleteEmptyFolder);
    }
    apps_.NotifyServerIfAppSelected();
    front_.Control().SendWithRetry(MSG_READY_RECV_FILE, "", 0);
    settings_.RecoverySettingSelected(store_, taskId_.load());
}

void SendRun::ReportWifiBoundSpeed() {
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
    BasicApi::AddStringVectorToJsonString(json, {{"IN_BOUND_MAX", std::to_string(inbound)},
                                                 {"OUT_BOUND_MAX", std::to_string(outbound)},
                                                 {"VERSION", telemetry_.GetRelocarVersion()}});
    front_.Control().Send(MSG_WIFI_BOUND_SPEED, json.data(), static_cast<unsigned int>(json.size()));
}

void SendRun::ReportFileSizeRange() {
    Log(LOG_LEVEL_PROGRESS, L"Report file size range.", L"SendRun::ReportFileSizeRange");
    std::string version = telemetry_.GetRelocarVersion();
    for (const auto& [label, count] : front_.SelectedCounts().GetFileSizeRangeMap()) {
        ZoEvent event(EVENT_FILE_SIZE_RANGE);
        event.PutString("FILE_SIZE_RANGE", label);
        event.PutInt("FILE_NUM", static_cast<int32_t>(count));
        event.PutString("VERSION", version);
        telemetry_.DataReportAsync(event);
    }
}

void SendRun::FinishTransfer() {
    // A PC that leaves never closes its task, nor does a result that names fewer items than were sent
    // (the new PC told of this PC's leaving answers with what it had placed by then): the next meeting
    // offers the task, and its resumed run sends what the new PC did not confirm. Only the user's cancel
    // ends a task with items not moved.
    // Nor does the new PC's user's stop, whatever had arrived by then: the new PC says that the
    // migration is to be resumed, and a resume that finds every item placed sends none again.
    // Nor does a new PC that gave up waiting for this PC (Run heard it before it came here): the task is
    // closed only on an end the new PC was at.
    const int32_t notMoved = GetNotMovedNum();
    if (front_.IsLeaving() || end_.NewPcLeft() || (notMoved > 0 && !IsCancelled())) {
        Log(LOG_LEVEL_ERROR,
            L"The task stays open: " + std::to_wstring(notMoved) + L" items are not confirmed moved" +
                (front_.IsLeaving() ? L", and this PC leaves."
                 : end_.NewPcLeft() ? L", and the new PC left."
                                    : L"."),
            L"SendRun::FinishTransfer");
        return;
    }
    // Items failed for a reason the user can mend (a full disk, a file changed while sent) are sent again
    // by the next meeting's resume.
    const int32_t mendable = store_.QueryItemCountsByID(taskId_.load()).mendable;
    if (mendable > 0 && !IsCancelled()) {
        Log(LOG_LEVEL_ERROR,
            L"The task stays open: " + std::to_wstring(mendable) +
                L" items failed for a reason that can be mended.",
            L"SendRun::FinishTransfer");
        return;
    }
    auto* db = &store_;
    TransferTask task;
    task.taskID = taskId_.load();
    Log(LOG_LEVEL_PROGRESS, L"finish transfer, UpdateTaskStatus, taskID = " + std::to_wstring(task.taskID),
        L"SendRun::FinishTransfer");
    task.status = TASK_FINISHED;
    if (!db->UpdateTaskStatus(task))
        Log(LOG_LEVEL_ERROR, L"The task's end could not be recorded.", L"SendRun::FinishTransfer");
}

bool SendRun::WaitForVerdict() {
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
        if (end_.ResultClaimed())
            continue;
        // The new PC has ended its stream, but its totals cannot be read: its statuses, which came
        // before them, are all there is.
        if (end_.VerdictUnreadable())
            return false;
        // Gone: a verdict sent just before the link closed may still come on the control channel.
        gone = gone || IsPeerGone();
        if (gone ? quiet >= LINK_GONE_VERDICT_WAIT_MS : IsCancelled() && quiet >= CANCELLED_VERDICT_WAIT_MS)
            return false;
    }
}

void SendRun::ReportLocalResult() {
    // What the new PC confirmed, added to what the earlier runs of the task moved: an item it did not
    // confirm may never have reached its disk, and a user who trusts the count wipes the old PC.
    int success = 0;
    int64_t bytes = 0;
    {
        locking::MutexLock lock(shared_.lock);
        success = shared_.reTransferInfo.lastTaskSuccessNum + shared_.ledger.ConfirmedFiles();
        bytes = shared_.reTransferInfo.lastTaskSuccessSize + shared_.ledger.ConfirmedBytes();
    }
    CountNotMoved();
    // Items it did not confirm (the link was lost before they were) are not known to be there. After
    // the user's cancel they are only not moved: the cancel ends the migration, and its task closes
    // whether or not the new PC's last statuses came before the channel went.
    if (GetNotMovedNum() > 0 && !IsCancelled())
        end_.MarkUnconfirmed();
    SaveProgress();
    CargolineResultInfo(success, &bytes);
}

int64_t SendRun::EarlierSentSize() {
    locking::MutexLock lock(shared_.lock);
    return shared_.reTransferInfo.lastTaskSuccessSize;
}

void SendRun::CountNotMoved() {
    // The items a resumed run passed over were settled by an earlier run.
    locking::MutexLock lock(shared_.lock);
    const size_t skipped = static_cast<size_t>(shared_.reTransferInfo.ResumeStart());
    shared_.notMoved = shared_.ledger.CountNotMoved(items_, skipped);
}

int32_t SendRun::GetNotMovedNum() {
    locking::MutexLock lock(shared_.lock);
    return shared_.notMoved;
}

void SendRun::UpdateFileTaskInfo(int successNum, const int64_t* successSize) {
    SaveProgress();
    TransferTask task;
    task.taskID = taskId_.load();
    task.startTime = task.endTime = NowSeconds();
    task.completeNums = successNum;
    task.completeSize = successSize ? *successSize : 0;
    task.fileStatus = PHASE_ENDED;
    {
        locking::MutexLock lock(shared_.lock);
        task.completeEmptyFolderNum = shared_.ledger.EmptyFolders();
        std::copy(shared_.taskSession.begin(), shared_.taskSession.end(), std::begin(task.session));
    }
    task.macAddr.assign(1, ' ');
    store_.UpdateFileTaskInfo(task);
}

void SendRun::WriteFailedRows(std::vector<SendFailedFileInfo>& failed) {
    auto* db = &store_;
    // Rows reset before this run's failures are written: an item sent again that failed again is
    // recorded by this run.
    std::vector<std::wstring> reset;
    {
        locking::MutexLock lock(shared_.lock);
        reset = shared_.ledger.TakeRowsToReset();
    }
    if (!db->ResetFileStatus(reset, taskId_.load()))
        Log(LOG_LEVEL_ERROR,
            L"The failed rows of " + std::to_wstring(reset.size()) + L" items sent again stay failed.",
            L"SendRun::WriteFailedRows");
    db->UpdateFailFileInfo(failed, taskId_.load());
}

void SendRun::CargolineResultInfo(int successNum, const int64_t* successSize) {
    const wchar_t* function = L"SendRun::CargolineResultInfo";
    std::vector<SendFailedFileInfo> failed;
    {
        locking::MutexLock lock(shared_.lock);
        failed = shared_.ledger.Failures();
    }
    WriteFailedRows(failed);
    int count = 0;
    MapFailPariNode* nodes = HostFailedRecords(failed, &count);
    Log(LOG_LEVEL_PROGRESS, L"sendFailedMap size:" + std::to_wstring(failed.size()), function);
    Log(LOG_LEVEL_PROGRESS, L"file Num : " + std::to_wstring(count), function);
    if (front_.Reporting()) {
        if (auto callback = front_.Host().result.load())
            callback(successNum, count, successSize ? *successSize : 0, nodes);
        locking::MutexLock lock(progress_.lock);
        progress_.currentFileName.clear();
    }
    delete[] nodes;
    {
        locking::MutexLock lock(shared_.lock);
        shared_.ledger.ClearFailures();
        shared_.reTransferInfo = ReTransferInfo{};
    }
}

void SendRun::ConfirmSession() {
    SessionState pending = SessionState::PENDING;
    if (!sessionState_.compare_exchange_strong(pending, SessionState::CONFIRMED))
        return;
    TaskSession session{};
    {
        locking::MutexLock lock(shared_.lock);
        session = shared_.taskSession;
    }
    if (!store_.UpdateTaskSessionById(taskId_.load(), session.data()))
        StopRun(L"The task's new session could not be recorded: the run stops, and the task stays open.");
}

void SendRun::StopRun(const std::wstring& reason) {
    Log(LOG_LEVEL_ERROR, reason, L"SendRun::StopRun");
    {
        locking::MutexLock lock(shared_.lock);
        shared_.stopReason = reason;
    }
    // As a link gone for good: the walk stops, and what the new PC did not confirm is not moved.
    lostCode_ = 0;
    end_.Reach(SendRunEnd::Link::LOST);
    front_.Link().DropSession();
}

std::wstring SendRun::StopReason() {
    locking::MutexLock lock(shared_.lock);
    return shared_.stopReason;
}

void SendRun::RecordConfirmed() {
    // The new PC told of the leaving stops its stream and answers with its final result after the
    // statuses of every item it placed, on the same channel: a quiet spell among statuses proves nothing
    // (its placing threads may still be renaming), the final result does.
    // The new PC closes the file channel as its stream ends, so only a link given up for good (every
    // reconnect failed) says that no result is coming.
    // The program ends right after this: the verdict's handler and the database thread finish what
    // they took of the record first, or it would be lost with them.
    for (DWORD waited = 0; !end_.VerdictRecorded() && !end_.LinkLost() && waited < RECORD_WAIT_MS;
         waited += VERDICT_POLL_MS)
        platform::clock::SleepMs(VERDICT_POLL_MS);
    EndDbThread();
    // Items cut as this program ends are left open: the task is not cancelled, and a resume sends them.
    SaveProgress(true);
}

} // namespace cargoline

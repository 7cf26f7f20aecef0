#include "RunState.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <ostream>

#include "Interrupt.h"
#include "ItemCodes.h"
#include "MigrationResults.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "ServiceExports.h"
#include "oleauto.h"
#include "platform/air.h"
#include "platform/clock.h"

namespace relocra_host {

namespace {

// A new PC that died (killed, crashed, its power gone) says nothing: its network goes off the air and
// this PC's link with it. A link that stays gone this long is no passing drop the pairing mends.
constexpr uint64_t kLinkGoneForMs = 2000;

// The lines of a list the engine hands over as a BSTR, each split at its tab (no Windows path holds
// one).
std::vector<std::pair<std::wstring, std::wstring>> TabbedLines(int32_t (*query)(BSTR*)) {
    BSTR list = nullptr;
    query(&list);
    std::vector<std::pair<std::wstring, std::wstring>> lines;
    std::wstring text = list ? std::wstring(list, SysStringLen(list)) : std::wstring();
    SysFreeString(list);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = text.substr(at, end - at);
        size_t tab = line.find(L'\t');
        if (tab != std::wstring::npos)
            lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        at = end + 1;
    }
    return lines;
}

} // namespace

void RunState::NoteEnd(uint64_t code) {
    locking::MutexLock lock(mutex_);
    if (code == 0)
        ended_ = true;
    else if (code == 1)
        gaveUp_ = true;
    changed_.notify_all();
}

// The failed files' records live only during the call.
void RunState::NoteResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    locking::MutexLock lock(mutex_);
    resultArrived_ = true;
    success_ = success;
    failed_ = failed;
    bytes_ = bytes;
    failures_.clear();
    for (int64_t i = 0; nodes && i < failed; ++i) {
        std::u16string path(nodes[i].sendFilePath);
        failures_.emplace_back(std::wstring(path.begin(), path.end()), nodes[i].errCode);
    }
}

void RunState::NoteCancelled(bool byTheNewPc) {
    locking::MutexLock lock(mutex_);
    cancelled_ = true;
    if (byTheNewPc)
        cancelledAfterTheFiles_ = resultArrived_;
}

void RunState::NoteOldPcExit() {
    // The applications' installs follow the run's end: the old PC waits for their results.
    const bool appsOpen = results_->ApplicationsAnnounced() && !results_->ApplicationsArrived();
    locking::MutexLock lock(mutex_);
    oldPcLeft_ = true;
    // Once every item has its result (the files and settings at the run's end, the applications as
    // their installs end here), a leave (its user closing it when all was through) cuts nothing.
    if (!ended_ || appsOpen)
        oldPcCut_ = true;
    changed_.notify_all();
}

void RunState::NoteNewPcExit() {
    locking::MutexLock lock(mutex_);
    newPcLeft_ = true;
    changed_.notify_all();
}

void RunState::NoteSent(uint64_t bytes) {
    locking::MutexLock lock(mutex_);
    span_.Note(bytes, Clock::now());
}

void RunState::NoteReceived(int64_t bytes) {
    locking::MutexLock lock(mutex_);
    // The receive reports once as the stream's count and total arrive, before any byte.
    started_ = true;
    span_.Note(static_cast<uint64_t>(std::max<int64_t>(bytes, 0)), Clock::now());
}

void RunState::NoteOldPcGone() {
    locking::MutexLock lock(mutex_);
    oldPcGone_ = true;
    changed_.notify_all();
}

void RunState::NoteOldPcLost() {
    locking::MutexLock lock(mutex_);
    oldPcLost_ = true;
}

void RunState::NoteInstallsStopped() {
    locking::MutexLock lock(mutex_);
    installsStopped_ = true;
}

void RunState::NewPcLeftAfterTheEnd() {
    locking::MutexLock lock(mutex_);
    newPcLeftAfterTheEnd_ = true;
}

void RunState::WatchNewPc(size_t from) {
    locking::MutexLock lock(mutex_);
    watchedFrom_ = from;
}

bool RunState::LinkGoneForAWhile() {
    const bool linked = platform::air::CurrentLink().has_value();
    locking::MutexLock lock(mutex_);
    if (linked) {
        linkLostAt_.reset();
        return false;
    }
    const uint64_t now = platform::clock::NowMs();
    if (!linkLostAt_)
        linkLostAt_ = now;
    return now - *linkLostAt_ >= kLinkGoneForMs;
}

bool RunState::NewPcGone() {
    std::optional<size_t> from;
    {
        locking::MutexLock lock(mutex_);
        if (newPcLeft_ && !newPcLeftAfterTheEnd_)
            return true;
        from = watchedFrom_;
    }
    if (!from)
        return false;
    return PairCodes::Instance().WaitFor(
               {PAIR_EVENT_PEER_EXIT, PAIR_EVENT_CHANNEL_FAILED, PAIR_EVENT_WIFI_CLOSED}, *from, nullptr,
               std::chrono::seconds(0)) != 0 ||
           LinkGoneForAWhile();
}

bool RunState::NewPcLeft() {
    locking::MutexLock lock(mutex_);
    return newPcLeft_ && !newPcLeftAfterTheEnd_;
}

bool RunState::OldPcLeftOrCancelled() {
    locking::MutexLock lock(mutex_);
    return oldPcLeft_ || cancelled_;
}

bool RunState::OldPcCutTheRun() {
    locking::MutexLock lock(mutex_);
    return oldPcCut_ || oldPcLost_;
}

bool RunState::OldPcGone() {
    locking::MutexLock lock(mutex_);
    return oldPcGone_;
}

bool RunState::InstallsStopped() {
    locking::MutexLock lock(mutex_);
    return installsStopped_;
}

bool RunState::Ended() {
    locking::MutexLock lock(mutex_);
    return ended_;
}

bool RunState::FilesThrough() {
    locking::MutexLock lock(mutex_);
    return resultArrived_;
}

bool RunState::Cancelled() {
    locking::MutexLock lock(mutex_);
    return cancelled_;
}

bool RunState::StreamBegun() {
    locking::MutexLock lock(mutex_);
    return started_ || resultArrived_;
}

bool RunState::Started() {
    return StreamBegun() || HasOldPcBegunTask();
}

std::optional<RunState::Placed> RunState::PlacedFiles() {
    locking::MutexLock lock(mutex_);
    if (!resultArrived_)
        return std::nullopt;
    int64_t cut = 0;
    for (const auto& failure : failures_)
        if (failure.second == item_codes::CUT_BY_CANCEL)
            ++cut;
    return Placed{std::max<int64_t>(bytes_, 0), std::max<int64_t>(failed_ - cut, 0)};
}

RunState::Leave RunState::Look() {
    locking::MutexLock lock(mutex_);
    return {ended_, oldPcLeft_, oldPcGone_, false};
}

RunState::Leave RunState::WaitForLeave(const std::function<bool()>& stop) {
    locking::MutexLock lock(mutex_);
    lock.Wait(changed_, [&]() REQUIRES(mutex_) { return ended_ || oldPcLeft_ || oldPcGone_ || stop(); });
    return {ended_, oldPcLeft_, oldPcGone_, stop()};
}

void RunState::Wake() {
    locking::MutexLock lock(mutex_);
    changed_.notify_all();
}

void RunState::WaitForChange(std::chrono::milliseconds limit) {
    locking::MutexLock lock(mutex_);
    lock.WaitFor(changed_, limit);
}

bool RunState::WaitForEnd(std::chrono::milliseconds limit, bool orGaveUp) {
    locking::MutexLock lock(mutex_);
    return lock.WaitFor(changed_, limit, [&]() REQUIRES(mutex_) { return ended_ || (orGaveUp && gaveUp_); });
}

void RunState::TakeKeptBeside(int32_t (*query)(BSTR*)) {
    SetKeptBeside(TabbedLines(query));
}

void RunState::SetKeptBeside(std::vector<std::pair<std::wstring, std::wstring>> kept) {
    locking::MutexLock lock(mutex_);
    keptBeside_ = std::move(kept);
}

void RunState::TakeSendCounts() {
    const int64_t notMoved = GetSendNotMovedNum();
    const bool confirmed = IsSendResultConfirmed();
    locking::MutexLock lock(mutex_);
    notMoved_ = notMoved;
    unconfirmed_ = resultArrived_ && !confirmed;
}

void RunState::TakeRecvCounts() {
    std::vector<std::pair<std::wstring, int32_t>> failures;
    for (const auto& [path, code] : TabbedLines(&GetRecvFailedFiles))
        failures.emplace_back(path, static_cast<int32_t>(std::wcstol(code.c_str(), nullptr, 10)));
    const int64_t notMoved = GetRecvNotMovedNum();
    locking::MutexLock lock(mutex_);
    notMoved_ = notMoved;
    recordedFailures_ = std::move(failures);
}

void RunState::NoteResumed() {
    locking::MutexLock lock(mutex_);
    resumed_ = true;
}

void RunState::NoteSettingsAndApplications(int64_t settingsFailed, int64_t appsFailed) {
    locking::MutexLock lock(mutex_);
    settingsFailed_ = settingsFailed;
    appsFailed_ = appsFailed;
}

RunOutcome RunState::OutcomeOf(bool stopped) const {
    RunOutcome outcome;
    outcome.stopped = stopped;
    outcome.resultArrived = resultArrived_;
    outcome.cancelled = cancelled_;
    outcome.otherPcLeft = oldPcCut_ || oldPcLost_ || (newPcLeft_ && !newPcLeftAfterTheEnd_) || oldPcGone_;
    outcome.unconfirmed = unconfirmed_;
    outcome.failed = failed_;
    outcome.notMoved = notMoved_;
    outcome.settingsFailed = settingsFailed_;
    outcome.appsFailed = appsFailed_;
    return outcome;
}

void RunState::PrintSummary(std::ostream& out, const std::string& applications, bool interrupted) {
    // A Ctrl-C whose steps still run decides whether the run was stopped or had nothing left to stop.
    // Read before the run's lock, which those steps may take.
    const bool stopped = InterruptedOnceItsStepsRan();
    locking::MutexLock lock(mutex_);
    const RunOutcome outcome = OutcomeOf(stopped);
    statedCode_ = OutcomeExitCode(outcome);
    KeepExitCode(statedCode_);
    if (!resultArrived_) {
        out << "No result came from the transfer.\n" << OutcomeLine(outcome);
        return;
    }
    FileSummary summary{success_,
                        failed_,
                        bytes_,
                        span_.Seconds(),
                        cancelled_ && !cancelledAfterTheFiles_,
                        {},
                        static_cast<int64_t>(span_.Bytes()),
                        interrupted,
                        keptBeside_,
                        notMoved_,
                        unconfirmed_,
                        resumed_};
    // The new PC's result names no file: its own record does.
    for (const auto& [path, code] : failures_.empty() ? recordedFailures_ : failures_)
        summary.failures.push_back({path, code});
    out << FormatFileSummary(summary);
    // The settings' results come before the run's end, on the engine's thread.
    if (results_->SettingsArrived())
        out << FormatSettingOutcomes(results_->Settings());
    out << applications << OutcomeLine(outcome);
}

int RunState::ExitCode() {
    locking::MutexLock lock(mutex_);
    return statedCode_ >= 0 ? statedCode_ : OutcomeExitCode(OutcomeOf(Interrupted()));
}

EngineReports ReportsTo(const std::shared_ptr<RunState>& run) {
    EngineReports reports;
    reports.runEnd = [run](uint64_t code, uint64_t) { run->NoteEnd(code); };
    reports.result = [run](int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
        run->NoteResult(success, failed, bytes, nodes);
    };
    reports.oldPcCancelled = [run](CargolineClient*) { run->NoteCancelled(false); };
    reports.newPcCancelled = [run] { run->NoteCancelled(true); };
    reports.oldPcExit = [run](const char*, uint32_t) { run->NoteOldPcExit(); };
    reports.newPcExit = [run] { run->NoteNewPcExit(); };
    reports.sendProgress = [run](const TransferStatus* status) {
        if (status)
            run->NoteSent(status->sentSize);
    };
    reports.recvProgress = [run](const RecvTransferStatus* status) {
        if (status)
            run->NoteReceived(status->recvSize);
    };
    reports.newPcGone = [run] { return run->NewPcGone(); };
    return reports;
}

} // namespace relocra_host

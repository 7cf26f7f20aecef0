#include "RunState.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <ostream>

#include "Interrupt.h"
#include "MigrationResults.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "ServiceExports.h"
#include "oleauto.h"
#include "platform/air.h"

namespace relocra_host {

RunEnd& TheRun() {
    // Told on the libraries' threads, which may still run as the process ends: never destroyed.
    static auto* run = new RunEnd;
    return *run;
}

void OnRunEnd(uint64_t code, uint64_t) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (code == 0)
        run.ended = true;
    else if (code == 1)
        run.gaveUp = true;
    run.changed.notify_all();
}

// The failed files' records live only during the call.
void OnResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.resultArrived = true;
    run.success = success;
    run.failed = failed;
    run.bytes = bytes;
    run.failures.clear();
    for (int64_t i = 0; nodes && i < failed; ++i) {
        std::u16string path(nodes[i].sendFilePath);
        run.failures.emplace_back(std::wstring(path.begin(), path.end()), nodes[i].errCode);
    }
}

void OnOldPcCancelled(CargolineClient*) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.cancelled = true;
}

void OnNewPcCancelled() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.cancelled = true;
    run.cancelledAfterTheFiles = run.resultArrived;
}

void OnOldPcExit(const char*, uint32_t) {
    // The applications' installs follow the run's end: the old PC waits for their results.
    const bool appsOpen = MigrationResults::Instance().ApplicationsAnnounced() &&
                          !MigrationResults::Instance().ApplicationsArrived();
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.oldPcLeft = true;
    // Once every item has its result (the files and settings at the run's end, the applications as
    // their installs end here), a leave (its user closing it when all was through) cuts nothing.
    if (!run.ended || appsOpen)
        run.oldPcCut = true;
    run.changed.notify_all();
}

void OnNewPcExit() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.newPcLeft = true;
    run.changed.notify_all();
}

namespace {
std::atomic<size_t> g_watchedFrom{SIZE_MAX};
// A new PC that died (killed, crashed, its power gone) says nothing: its network goes off the air and
// this PC's link with it. A link that stays gone this long is no passing drop the pairing mends.
constexpr auto kLinkGoneFor = std::chrono::seconds(2);
std::mutex g_linkMutex;
std::optional<Clock::time_point> g_linkLostAt;

bool LinkGoneForAWhile() {
    const bool linked = platform::air::CurrentLink().has_value();
    std::lock_guard<std::mutex> lock(g_linkMutex);
    if (linked) {
        g_linkLostAt.reset();
        return false;
    }
    if (!g_linkLostAt)
        g_linkLostAt = Clock::now();
    return Clock::now() - *g_linkLostAt >= kLinkGoneFor;
}
} // namespace

void WatchNewPc(size_t from) {
    g_watchedFrom = from;
}

bool NewPcGone() {
    {
        RunEnd& run = TheRun();
        std::lock_guard<std::mutex> lock(run.mutex);
        if (run.newPcLeft)
            return true;
    }
    size_t from = g_watchedFrom;
    if (from == SIZE_MAX)
        return false;
    return PairCodes::Instance().WaitFor(
               {PAIR_EVENT_PEER_EXIT, PAIR_EVENT_CHANNEL_FAILED, PAIR_EVENT_WIFI_CLOSED}, from, nullptr,
               std::chrono::seconds(0)) != 0 ||
           LinkGoneForAWhile();
}

bool NewPcLeft() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.newPcLeft;
}

void NewPcLeftAfterTheEnd() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.newPcLeft = false;
}

void NoteOldPcGone() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.oldPcGone = true;
    run.changed.notify_all();
}

void NoteOldPcLost() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.oldPcCut = true;
}

bool OldPcLeftOrCancelled() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.oldPcLeft || run.cancelled;
}

void OnSendProgress(const TransferStatus* status) {
    if (!status)
        return;
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.span.Note(status->sentSize, Clock::now());
}

void OnRecvProgress(const RecvTransferStatus* status) {
    if (!status)
        return;
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    // The receive reports once as the stream's count and total arrive, before any byte.
    run.started = true;
    run.span.Note(static_cast<uint64_t>(std::max<int64_t>(status->recvSize, 0)), Clock::now());
}

namespace {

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

void TakeKeptBeside(int32_t (*query)(BSTR*)) {
    SetKeptBeside(TabbedLines(query));
}

void SetKeptBeside(std::vector<std::pair<std::wstring, std::wstring>> kept) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.keptBeside = std::move(kept);
}

void TakeSendCounts() {
    const int64_t notMoved = GetSendNotMovedNum();
    const bool confirmed = IsSendResultConfirmed();
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.notMoved = notMoved;
    run.unconfirmed = run.resultArrived && !confirmed;
}

void TakeRecvCounts() {
    std::vector<std::pair<std::wstring, int32_t>> failures;
    for (const auto& [path, code] : TabbedLines(&GetRecvFailedFiles))
        failures.emplace_back(path, static_cast<int32_t>(std::wcstol(code.c_str(), nullptr, 10)));
    const int64_t notMoved = GetRecvNotMovedNum();
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.notMoved = notMoved;
    // The new PC's result names no file: its own record does.
    if (run.failures.empty())
        run.failures = std::move(failures);
}

void NoteResumed() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.resumed = true;
}

// Waits for the run's end on behalf of a cancel: the engine ends it with its (0, 0) callback.
bool WaitForEnd(std::chrono::seconds limit) {
    RunEnd& run = TheRun();
    std::unique_lock<std::mutex> lock(run.mutex);
    return run.changed.wait_for(lock, limit, [&] { return run.ended; });
}

bool StreamBegun() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.started || run.resultArrived;
}

bool RunStarted() {
    return StreamBegun() || HasOldPcBegunTask();
}

bool RunEnded() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.ended;
}

bool OldPcCutTheRun() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.oldPcCut;
}

void NoteSettingsAndApplications(int64_t settingsFailed, int64_t appsFailed) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.settingsFailed = settingsFailed;
    run.appsFailed = appsFailed;
}

namespace {

// Under the run's lock.
RunOutcome OutcomeOf(const RunEnd& run, bool stopped) {
    RunOutcome outcome;
    outcome.stopped = stopped;
    outcome.resultArrived = run.resultArrived;
    outcome.cancelled = run.cancelled;
    outcome.otherPcLeft = run.oldPcCut || run.newPcLeft || run.oldPcGone;
    outcome.unconfirmed = run.unconfirmed;
    outcome.failed = run.failed;
    outcome.notMoved = run.notMoved;
    outcome.settingsFailed = run.settingsFailed;
    outcome.appsFailed = run.appsFailed;
    return outcome;
}

} // namespace

void PrintSummary(std::ostream& out, const std::string& applications, bool interrupted) {
    // A Ctrl-C whose steps still run decides whether the run was stopped or had nothing left to stop.
    // Read before the run's lock, which those steps may take.
    const bool stopped = InterruptedOnceItsStepsRan();
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    const RunOutcome outcome = OutcomeOf(run, stopped);
    run.statedCode = OutcomeExitCode(outcome);
    KeepExitCode(run.statedCode);
    if (!run.resultArrived) {
        out << "No result came from the transfer.\n" << OutcomeLine(outcome);
        return;
    }
    FileSummary summary{run.success,
                        run.failed,
                        run.bytes,
                        run.span.Seconds(),
                        run.cancelled && !run.cancelledAfterTheFiles,
                        {},
                        static_cast<int64_t>(run.span.Bytes()),
                        interrupted,
                        run.keptBeside,
                        run.notMoved,
                        run.unconfirmed,
                        run.resumed};
    for (const auto& [path, code] : run.failures)
        summary.failures.push_back({path, code});
    out << FormatFileSummary(summary);
    // The settings' results come before the run's end, on the engine's thread.
    if (MigrationResults::Instance().SettingsArrived())
        out << FormatSettingOutcomes(MigrationResults::Instance().Settings());
    out << applications << OutcomeLine(outcome);
}

int RunExitCode() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.statedCode >= 0 ? run.statedCode : OutcomeExitCode(OutcomeOf(run, Interrupted()));
}
} // namespace relocra_host

// A run's state as the transfer engine reports it on its threads, and what the host makes of it at the
// end: the summary on the screen and the exit code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CargolineExports.h"
#include "platform/locking.h"
#include "MigrationResults.h"

namespace relocra_host {

using Clock = std::chrono::steady_clock;

// One run's state, made by its flow. The engine's callbacks (ReportsTo, below) report into the run they
// were bound to, on the engine's threads; the flow, its watches and its Ctrl-C steps write the rest.
// Each field names its one writer. Every field is under mutex_, and changed_ tells the waits of the
// run's end and of the other PC's leave.
class RunState {
  public:
    // The settings' and applications' results of this run, as the libraries report them.
    MigrationResults& Results() const { return *results_; }
    const std::shared_ptr<MigrationResults>& SharedResults() const { return results_; }

    // The engine's reports.
    void NoteEnd(uint64_t code);
    void NoteResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes);
    void NoteCancelled(bool byTheNewPc);
    void NoteOldPcExit();
    void NoteNewPcExit();
    void NoteSent(uint64_t bytes);
    void NoteReceived(int64_t bytes);

    // New PC: the old PC's link stayed broken past the bound; the receive is given up.
    void NoteOldPcGone();
    // New PC: the old PC's link broke after the run's end, before the applications' results reached it.
    void NoteOldPcLost();
    // New PC: a Ctrl-C stopped the applications' installs.
    void NoteInstallsStopped();
    // Old PC: the new PC said it leaves only once the task was closed (every item's result was in): that
    // cut nothing.
    void NewPcLeftAfterTheEnd();
    // Old PC, once paired: the new PC is gone when it said it leaves or the pairing lost it (codes that
    // came from the code numbered from on). A question it was to answer is moot then.
    void WatchNewPc(size_t from);

    // Takes the files kept beside others from this PC's end of the engine (GetRecvKeptBesideFiles on
    // the new PC, GetSendKeptBesideFiles on the old PC), for the summary.
    void TakeKeptBeside(int32_t (*query)(BSTR*));
    // Replaces them with the whole task's, as its rows keep them (a resumed run's summary covers the task).
    void SetKeptBeside(std::vector<std::pair<std::wstring, std::wstring>> kept);
    // Takes what the engine counted of the run beside its result: on the old PC what the new PC did not
    // confirm and whether its verdict came, on the new PC what it did not place and the files that failed.
    void TakeSendCounts();
    void TakeRecvCounts();
    // The run took up an interrupted migration.
    void NoteResumed();
    // The settings and applications that did not succeed, for the exit code.
    void NoteSettingsAndApplications(int64_t settingsFailed, int64_t appsFailed);

    // The files' summary, the settings' results, the applications' lines and last the run's result with
    // its exit code, which is then the run's: what comes after (a Ctrl-C as this PC closes its network)
    // changes it no more. interrupted: the other PC left mid-run, to resume later.
    void PrintSummary(std::ostream& out, const std::string& applications, bool interrupted = false);
    // The exit code the summary named, or the one the run's state gives when none was shown.
    int ExitCode();

    // Whether the engine reported the run's end.
    bool Ended();
    // Whether the files' result is in.
    bool FilesThrough();
    bool Cancelled();
    // Old PC: whether the new PC said it leaves; gone: or the pairing lost it.
    bool NewPcLeft();
    bool NewPcGone();
    // New PC: whether the old PC's file stream reached the receive.
    bool StreamBegun();
    // New PC: whether the old PC began its task (its file stream began, or its task's record came), so
    // that there is a task to resume.
    bool Started();
    bool OldPcLeftOrCancelled();
    // New PC: whether the old PC left before every item had its result.
    bool OldPcCutTheRun();
    // New PC: whether its link stayed broken past the bound.
    bool OldPcGone();
    bool InstallsStopped();

    // What the files' bar ends on once the result is in: the bytes placed, and the files that failed
    // without the items a cancel cut before they were sent.
    struct Placed {
        int64_t bytes = 0;
        int64_t failed = 0;
    };
    std::optional<Placed> PlacedFiles();

    // New PC: the engine's word on the run's end and the old PC's leave, as one look.
    struct Leave {
        bool ended = false;
        bool oldPcLeft = false;
        bool oldPcGone = false;
        bool stopped = false; // WaitForLeave's stop() held as it woke
    };
    Leave Look();
    // Waits until the run ended, the old PC left or was given up on, or stop() holds (read under the
    // run's lock: whoever makes it hold calls Wake).
    Leave WaitForLeave(const std::function<bool()>& stop);
    void Wake();
    // Waits up to limit for a change of the run.
    void WaitForChange(std::chrono::milliseconds limit);
    // Waits for the run's end (or, with orGaveUp, for the engine's word that the file channel could not
    // be connected).
    bool WaitForEnd(std::chrono::milliseconds limit, bool orGaveUp = false);

  private:
    bool LinkGoneForAWhile();
    RunOutcome OutcomeOf(bool stopped) const REQUIRES(mutex_);

    const std::shared_ptr<MigrationResults> results_ = std::make_shared<MigrationResults>();
    locking::Mutex mutex_;
    std::condition_variable changed_;
    bool ended_ GUARDED_BY(mutex_) = false;  // the engine's end
    bool gaveUp_ GUARDED_BY(mutex_) = false; // old PC, the engine: the file channel could not be connected
    bool resultArrived_ GUARDED_BY(mutex_) = false; // the engine's result, as are the next four
    int64_t success_ GUARDED_BY(mutex_) = 0;
    int64_t failed_ GUARDED_BY(mutex_) = 0;
    int64_t bytes_ GUARDED_BY(mutex_) = 0;
    std::vector<std::pair<std::wstring, int32_t>> failures_ GUARDED_BY(mutex_);
    // New PC, TakeRecvCounts: the failed files as the receive's own record names them (the result names
    // none).
    std::vector<std::pair<std::wstring, int32_t>> recordedFailures_ GUARDED_BY(mutex_);
    FileSpan span_
        GUARDED_BY(mutex_); // the engine's progress: the files' first byte to their last, the rate is theirs
    // Files kept beside one of their name on the new PC: (path asked for, path kept under). The flow's.
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside_ GUARDED_BY(mutex_);
    bool cancelled_ GUARDED_BY(mutex_) = false; // the engine's cancel
    // The engine's cancel came once the files' result was in: it stopped the installs and cut no file.
    bool cancelledAfterTheFiles_ GUARDED_BY(mutex_) = false;
    bool oldPcLeft_ GUARDED_BY(mutex_) = false; // new PC, the engine: the old PC said it leaves
    bool oldPcCut_ GUARDED_BY(mutex_) = false;  // the engine: it said so before every item had its result
    bool oldPcLost_ GUARDED_BY(mutex_) =
        false; // the installs' watch and step: its link broke before the results reached it
    bool oldPcGone_ GUARDED_BY(mutex_) =
        false; // the link watch: the old PC's link stayed broken past the bound
    bool newPcLeft_ GUARDED_BY(mutex_) = false;            // old PC, the engine: the new PC said it leaves
    bool newPcLeftAfterTheEnd_ GUARDED_BY(mutex_) = false; // the flow: that came once the task was closed
    bool started_ GUARDED_BY(mutex_) = false;         // new PC, the engine: the old PC's file stream began
    bool installsStopped_ GUARDED_BY(mutex_) = false; // new PC, the Ctrl-C's steps
    int64_t notMoved_ GUARDED_BY(mutex_) = 0; // the flow: items neither moved nor failed (the engine's count)
    bool unconfirmed_ GUARDED_BY(mutex_) = false;   // old PC, the flow: the new PC's verdict never came
    bool resumed_ GUARDED_BY(mutex_) = false;       // the flow: the run took up an interrupted migration
    int64_t settingsFailed_ GUARDED_BY(mutex_) = 0; // the flow, as is the next
    int64_t appsFailed_ GUARDED_BY(mutex_) = 0;
    int statedCode_ GUARDED_BY(mutex_) = -1; // the flow's summary: the exit code it named; -1 before
    std::optional<size_t> watchedFrom_ GUARDED_BY(mutex_); // old PC, the flow: the pairing code watched from
    // Old PC, whoever asks whether the new PC is gone: when the link was first seen down.
    std::optional<uint64_t> linkLostAt_ GUARDED_BY(mutex_); // simulated milliseconds
};

// The engine's callbacks bound to one run, which the flow registers with the engine's registrations
// that keep them with the client or server of that run. Each holds the run: they may still come on the
// engine's threads as the process ends.
struct EngineReports {
    cargoline::RunEndReport runEnd;
    cargoline::TransferResultReport result;
    cargoline::TransferCancelReport oldPcCancelled;
    cargoline::ServerTransferCancelReport newPcCancelled;
    cargoline::OldPcExitReport oldPcExit;
    cargoline::PeerExitReport newPcExit;
    // After every chunk of file content: its count marks the files' span.
    cargoline::TransferProgressReport sendProgress;
    cargoline::RecvProgressReport recvProgress;
    // Old PC: whether the new PC is gone, for the questions that wait on the engine's thread.
    std::function<bool()> newPcGone;
};
EngineReports ReportsTo(const std::shared_ptr<RunState>& run);

} // namespace relocra_host

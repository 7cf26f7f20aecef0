// The new PC's steps of the files: the old PC connecting its file channel, the receive with the watches
// over the old PC's link and its leave, and what this PC says when the old PC left before the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "CargolineExports.h"
#include "Interrupt.h"
#include "LinkWatch.h"
#include "Migration.h"
#include "NewPcRun.h"
#include "OldPcChoices.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "Progress.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "platform/clock.h"

namespace relocra_host {

using namespace std::chrono_literals;

namespace {

// How long the old PC, still on this PC's network, may take to open the file channel: it reads its
// folders first, which on a full disk takes a while, but not this long.
constexpr uint64_t kFileChannelBoundMs = 30 * 60 * 1000;
constexpr uint64_t kFileChannelPollMs = 100;
// How long the old PC's stream, begun before it said it leaves, is given to reach the receive: the
// notice comes on the control channel and may overtake what the file channel still holds.
constexpr uint64_t kBegunStreamWaitMs = 10000;
// How long a Ctrl-C waits, at most, for the old PC to let go of the file channel after it was told this
// PC leaves: a note still unsent when this process ends can be lost with the connection, and the old PC
// would then take the cut for a broken link.
constexpr uint64_t kLeaveHeardMs = 3000;

// The listen's end, told by the engine's callback (which carries nothing of the caller) and by the
// listen's own thread, which outlives the run.
std::atomic<bool> g_connected{false};
std::atomic<bool> g_listenFailed{false};

// What this PC says when the old PC left before the end, and how.
std::string NothingMovedWords() {
    if (!HoldsReceivedMigration())
        return "nothing was moved.\n";
    return "nothing was moved in this run. What earlier runs moved to this PC stays, and a migration the "
           "old PC keeps open is offered for resuming when relocra new-pc and relocra old-pc run again.\n";
}

// Whether every byte of the old PC's files is here, or their result went: only the old PC's word on the
// settings, and the settings themselves, can still come on the file channel.
bool FilesAllIn(RunState& state) {
    if (state.FilesThrough())
        return true;
    uint64_t total = 0, done = 0, earlier = 0;
    GetRecvFileSize(&total, &done, &earlier);
    return state.StreamBegun() && done >= total;
}

// A Ctrl-C while the old PC's files come: the old PC is told that this one leaves, and this one ends
// as a closed program would. The engine's cancel would make the old PC close the task for good; left
// open, it is offered for resuming the next time the two PCs meet, and what was placed here is not
// sent again.
void LeaveMidRun(RunState& state) {
    if (!state.Started()) {
        NotifyOldPcExit();
        // Nothing came yet: the receive waits for the old PC's start, which the cancel ends.
        CancelRecv();
        return;
    }
    // Every file is in: the old PC's word on the settings follows at once, and a run without settings
    // then ends. Told that this PC leaves, the old PC would keep the task open for nothing.
    for (uint64_t waited = 0; FilesAllIn(state) && !state.Ended() && waited < kOldPcRecordsMs;
         waited += kLeavePollMs)
        platform::clock::SleepMs(kLeavePollMs);
    if (state.Ended()) {
        StopAfterTheFiles(state);
        return;
    }
    NotifyOldPcExit();
    for (uint64_t waited = 0; waited < kLeaveHeardMs && IsOldPcLinkLive(); waited += kLeavePollMs)
        platform::clock::SleepMs(kLeavePollMs);
    std::fputs(
        "\nrelocra: interrupted; run relocra new-pc and relocra old-pc again to resume the migration\n",
        stderr);
    std::fflush(nullptr);
    std::_Exit(kInterruptedExitCode);
}

// The old PC may leave before the files are through (its user stopped it, to resume later): the receive
// then has nothing more to wait for. Watched on a thread of its own until the run ends or Join.
class LeaveWatch {
  public:
    explicit LeaveWatch(RunState& state) : state_(state), thread_([this] { Run(); }) {}
    LeaveWatch(const LeaveWatch&) = delete;
    LeaveWatch& operator=(const LeaveWatch&) = delete;

    // Whether the old PC left before the run's end.
    bool Join() {
        watching_ = false;
        state_.Wake();
        thread_.join();
        return leftEarly_;
    }

  private:
    void Run() {
        const RunState::Leave leave = state_.WaitForLeave([this] { return !watching_; });
        if (leave.ended || leave.stopped)
            return;
        leftEarly_ = true;
        const bool gone = leave.oldPcGone;
        // The stream is cut as soon as it has begun: the old PC recorded what this PC had confirmed as it
        // left, and an item placed after that would be on this PC while the old PC's record of the task
        // (which a refused resume closes as it stands) leaves it out. Whatever else came is sent again.
        for (uint64_t waited = 0;
             !gone && waited < kBegunStreamWaitMs && HasOldPcBegunTask() && !state_.StreamBegun();
             waited += kLeavePollMs)
            platform::clock::SleepMs(kLeavePollMs);
        // An old PC given up on is not told to cancel, which would close its task: it may only be asleep,
        // and reads that this PC gave up once it wakes; the migration stays open on both PCs.
        if (gone)
            cargoline::GiveUpOnOldPc(true);
        else
            CancelRecv();
    }

    RunState& state_;
    std::atomic<bool> watching_{true}; // Join's, read by the thread under the run's lock
    bool leftEarly_ = false;           // the thread's own until it is joined
    std::thread thread_;
};

// The old PC's link broken (its PC died, its program was killed), while its user chooses or while its
// files come, is said within seconds. The receive waits for it to come back for a bound, and is then
// given up, the migration left to resume. Once the files are through (the settings, the old PC's word
// on them), an old PC that keeps its link but answers nothing is said as well.
LinkWatchSteps OldPcLinkSteps(RunState& state, std::ostream& out, bool& notAnswering) {
    return {.live = [&state] { return IsOldPcLinkLive() && (!state.FilesThrough() || OldPcAnswers()); },
            .over =
                [&state] {
                    const RunState::Leave leave = state.Look();
                    return leave.ended || leave.oldPcLeft;
                },
            .gone =
                [&state, &out, &notAnswering] {
                    notAnswering = state.FilesThrough() && !IsOldPcLinkGone();
                    out << (notAnswering ? NotAnsweringWords() : GoneWords(state.Started())) << std::flush;
                },
            .back =
                [&out, &notAnswering] {
                    out << (notAnswering ? "The old PC answers again; the migration goes on.\n"
                                         : "The old PC is back; the migration goes on.\n")
                        << std::flush;
                },
            .bound = [&state] { state.NoteOldPcGone(); },
            .sayAfterMs = kGoneSaidAfterMs,
            .boundMs = kGoneBoundMs};
}

// The bar starts with the old PC's task: until then its user is still choosing, and nothing comes.
// Whether the engine reported the receive's end.
bool ShowTheReceive(RunState& state, std::ostream& out) {
    for (RunState::Leave leave = state.Look();
         !leave.ended && !leave.oldPcLeft && !leave.oldPcGone && !Interrupted(); leave = state.Look()) {
        if (state.Started())
            break;
        state.WaitForChange(200ms);
    }
    bool ended = state.Ended();
    if (state.Started()) {
        out << "Receiving:\n";
        ended = ShowProgress(
            state,
            [&state](uint64_t* total, uint64_t* done, uint64_t* earlier) {
                GetRecvFileSize(total, done, earlier);
                // A run that takes up an interrupted migration counts the bytes of the runs before it: its
                // result is the whole migration's.
                if (earlier && *earlier > 0)
                    state.NoteResumed();
            },
            false, out);
    }
    return ended;
}

// After the files a Ctrl-C stops the applications' installs: the task's files are through. An old PC
// that left keeps this PC's network a while, to record what this PC sent.
void SayHowTheOldPcLeft(NewPcRun& run) {
    RunState& state = *run.state;
    if (run.leftEarly && !Interrupted()) {
        const bool gone = state.OldPcGone();
        for (uint64_t waited = 0; !gone && waited < kOldPcRecordsMs && OldPcOnTheNetwork();
             waited += kLeavePollMs)
            platform::clock::SleepMs(kLeavePollMs);
    }
    if (!Interrupted())
        OnInterrupt([shared = run.state] { StopAfterTheFiles(*shared); });
    // There is something to resume only when the old PC had started its task.
    run.started = state.Started();
    const bool gone = state.OldPcGone();
    if (run.leftEarly && run.started && gone)
        run.out << "The old PC did not come back within " + BoundMinutes() + "; " + kResumeWords;
    else if (run.leftEarly && run.started)
        run.out << "The old PC stopped the migration; " << kResumeWords;
    else if (run.leftEarly && gone)
        run.out << "The old PC did not come back within " + BoundMinutes() + "; " + NothingMovedWords();
    else if (run.leftEarly)
        run.out << "The old PC left before it sent anything; " + NothingMovedWords();
}

} // namespace

// The receive thread's end comes through the engine's callback; the listen waits for the old PC for as
// long as it takes, so it runs on a thread of its own and the user can still stop. The old PC connects
// once it has read its folders. An old PC gone from this PC's network meanwhile is said, and waited for
// up to the bound; one that stays takes the longer one.
StepEnd WaitForTheFileChannel(NewPcRun& run) {
    cargoline::RegisterRecvFileCallback(ReportsTo(run.state).runEnd);
    std::thread([oldPcExit = ReportsTo(run.state).oldPcExit] {
        if (!cargoline::IntSocket([] { g_connected = true; }, oldPcExit, nullptr, 0))
            g_listenFailed = true;
    }).detach();
    OnInterrupt([shared = run.state] { LeaveMidRun(*shared); });
    std::ostream& out = run.out;
    std::atomic<bool> notBack{false};
    LinkWatch joined({.live = &OldPcOnTheNetwork,
                      .over = [] { return g_connected || g_listenFailed; },
                      .gone = [&out] { out << GoneWords(false) << std::flush; },
                      .back = [&out] { out << "The old PC is back.\n"
                                           << std::flush; },
                      .bound = [&notBack] { notBack = true; },
                      .sayAfterMs = kGoneSaidAfterMs,
                      .boundMs = kGoneBoundMs});
    const uint64_t since = platform::clock::NowMs();
    while (!g_connected && !g_listenFailed && !Interrupted() && !notBack &&
           platform::clock::NowMs() - since < kFileChannelBoundMs)
        platform::clock::SleepMs(kFileChannelPollMs);
    joined.Stop();
    if (!g_connected && !g_listenFailed && !Interrupted())
        run.err << "relocra: the old PC "
                << (notBack ? "did not come back within " + BoundMinutes()
                            : "did not open the file channel within " +
                                  std::to_string(kFileChannelBoundMs / 60000) + " minutes")
                << "; nothing was moved. Run relocra new-pc and relocra old-pc again to pair anew.\n";
    if (!g_connected) {
        if (g_listenFailed)
            run.err << "relocra: the file channel could not be opened\n";
        CloseTheNetwork();
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    return std::nullopt;
}

// The old PC reads the room left here before it starts; the receive thread starts before it sends.
StepEnd ReceiveFiles(NewPcRun& run) {
    SendMsgToOldMachine(DiskMessage().c_str());
    const EngineReports reports = ReportsTo(run.state);
    if (!cargoline::StartRecvFiles(reports.recvProgress, 0, nullptr, reports.result,
                                   reports.newPcCancelled)) {
        run.err << "relocra: the receive could not be started\n";
        CloseTheNetwork();
        return kFailure;
    }
    run.out << "The old PC is connected; its user chooses what to move.\n" << std::flush;
    RunState& state = *run.state;
    LeaveWatch leave(state);
    bool notAnswering = false;
    LinkWatch goneWatch(OldPcLinkSteps(state, run.out, notAnswering));
    const bool ended = ShowTheReceive(state, run.out);
    if (!ended || Interrupted())
        state.WaitForEnd(30s);
    run.leftEarly = leave.Join();
    goneWatch.Stop();
    SayHowTheOldPcLeft(run);
    return std::nullopt;
}

} // namespace relocra_host

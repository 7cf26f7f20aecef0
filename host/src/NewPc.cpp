// The new PC's flow: the network and its PIN, the old PC joining, the receive, the installs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppListExports.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "LinkWatch.h"
#include "Migration.h"
#include "MigrationResults.h"
#include "OldPcChoices.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "PrefsyncExports.h"
#include "Progress.h"
#include "Prompts.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace relocra_host {

using namespace std::chrono_literals;

namespace {

// How long the old PC's link stays broken before the user hears of it (simulated milliseconds): the
// link also closes at a run's end, a moment before the receive reports that end.
constexpr uint64_t kGoneSaidAfterMs = 5000;
// How long the receive waits for the old PC to come back before it ends by itself.
constexpr uint64_t kGoneBoundMs = 10 * 60 * 1000;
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
constexpr uint64_t kLeavePollMs = 50;
// How long this PC keeps its network, at most, after the old PC said it leaves, while the old PC is still
// on it: the old PC records the statuses and the result this PC sent before it lets go, and they would be
// lost with a network taken down under them. The old PC waits as long for them.
constexpr uint64_t kOldPcRecordsMs = 10000;

// How long the old PC may say nothing, its link up, before it counts as not answering: while its run lasts
// it asks this PC for an echo every second. It is then said kGoneSaidAfterMs later, about ten seconds
// after its last word.
constexpr uint64_t kOldPcQuietMs = 5000;

std::string BoundMinutes() {
    return std::to_string(kGoneBoundMs / 60000) + " minutes";
}

// What this PC says once the old PC, its files through, kept its link but answered nothing for a while
// (it sleeps or hangs): it is waited for, and what it still sends comes once it runs again.
std::string NotAnsweringWords() {
    return "\nThe old PC is not answering; this PC waits " + BoundMinutes() +
           " for it. To stop now, press Ctrl-C and run relocra new-pc and relocra old-pc again to resume the "
           "migration.\n";
}

// What a run that moved nothing leaves: a migration this PC received earlier may stay open on the old
// PC (it was cut at the old PC's question whether to resume it), and what it moved stays here.
std::string NothingMovedWords() {
    if (!HoldsReceivedMigration())
        return "nothing was moved.\n";
    return "nothing was moved in this run. What earlier runs moved to this PC stays, and a migration the "
           "old PC keeps open is offered for resuming when relocra new-pc and relocra old-pc run again.\n";
}

bool FilesThrough() {
    std::lock_guard<std::mutex> lock(TheRun().mutex);
    return TheRun().resultArrived;
}

// The old PC answers once its files are through when its link is up and it said something lately.
bool OldPcAnswers() {
    return IsOldPcLinkLive() && OldPcSilentMs() < kOldPcQuietMs;
}

// Whether every byte of the old PC's files is here, or their result went: only the old PC's word on the
// settings, and the settings themselves, can still come on the file channel.
bool FilesAllIn() {
    if (FilesThrough())
        return true;
    uint64_t total = 0, done = 0, earlier = 0;
    GetRecvFileSize(&total, &done, &earlier);
    return StreamBegun() && done >= total;
}

bool ApplicationsPending() {
    const MigrationResults& results = MigrationResults::Instance();
    return results.ApplicationsAnnounced() && !results.ApplicationsArrived();
}

// A Ctrl-C once the receive has ended: it stops the applications' installs when they still run, and
// stops nothing when every item's result is in, the run then ending as it stands (the old PC closes
// the task, and both PCs say so).
// Set once a Ctrl-C stopped the installs: the old PC is told that this PC leaves, not that the migration
// is cancelled, and the installs left keep the migration open on both PCs.
std::atomic<bool> g_installsStopped{false};

void StopAfterTheFiles() {
    if (!ApplicationsPending()) {
        ForgiveInterrupt();
        return;
    }
    g_installsStopped = true;
    NotifyOldPcExit();
    CancelRecv();
}

// What this PC says once the old PC's link stayed broken a while: a new old-pc cannot join this PC's
// pairing again, so going on without waiting takes both PCs started again.
std::string GoneWords(bool begun) {
    return "\nThe old PC is gone; this PC waits " + BoundMinutes() + " for it to come back. " +
           (begun ? "To resume now, press Ctrl-C and run relocra new-pc and relocra old-pc again.\n"
                  : "To stop now, press Ctrl-C and run relocra new-pc and relocra old-pc again.\n");
}

// Whether the old PC is still on this PC's network: before the file channel connects, its station is
// all there is of its link.
bool OldPcOnTheNetwork() {
    const std::string self = platform::Machine::Current().Root().string();
    for (const auto& network : platform::air::Networks())
        if (network.host == self && !platform::air::Stations(network.ssid).empty())
            return true;
    return false;
}

// A Ctrl-C while the old PC's files come: the old PC is told that this one leaves, and this one ends
// as a closed program would. The engine's cancel would make the old PC close the task for good; left
// open, it is offered for resuming the next time the two PCs meet, and what was placed here is not
// sent again.
void LeaveMidRun() {
    if (!RunStarted()) {
        NotifyOldPcExit();
        // Nothing came yet: the receive waits for the old PC's start, which the cancel ends.
        CancelRecv();
        return;
    }
    // Every file is in: the old PC's word on the settings follows at once, and a run without settings
    // then ends. Told that this PC leaves, the old PC would keep the task open for nothing.
    for (uint64_t waited = 0; FilesAllIn() && !RunEnded() && waited < kOldPcRecordsMs; waited += kLeavePollMs)
        platform::clock::SleepMs(kLeavePollMs);
    if (RunEnded()) {
        StopAfterTheFiles();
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

} // namespace

int RunNewPc(std::istream& in, bool interactive, std::ostream& out, std::ostream& err) {
    StartServices(PAIR_SIDE_NEW_PC);
    auto networkGone = [] { return platform::air::Networks().empty(); };
    OnInterrupt([] { NewPCReturnMainWindow(); });

    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    std::string network = name ? name : "";
    std::string shownPin = pin ? pin : "";
    delete[] name;
    delete[] pin;
    // The name and the PIN are shown once the network is up and the pairing listens: a PIN shown for
    // a network that then fails to start would send the user to the old PC for nothing.
    size_t seen = 0;
    int32_t built = 0;
    if (!network.empty() && !shownPin.empty())
        built = PairCodes::Instance().WaitFor({PAIR_EVENT_SERVER_LISTENING, PAIR_EVENT_LOW_WIFI_BUILD_FAILED,
                                               PAIR_EVENT_CHANNEL_FAILED, PAIR_EVENT_WIFI_CLOSED,
                                               PAIR_EVENT_BACK_MAIN_WINDOW},
                                              seen, nullptr, std::chrono::minutes(2));
    if (built != PAIR_EVENT_SERVER_LISTENING) {
        if (Interrupted()) {
            err << "relocra: stopped\n";
        } else {
            // One air carries one new PC: its network takes the hosted network's only address.
            std::string other;
            for (const auto& onAir : platform::air::Networks())
                if (onAir.host != platform::Machine::Current().Root().string())
                    other = onAir.ssid;
            if (!other.empty())
                err << "relocra: the new PC's network could not be started: another new PC's network ("
                    << other
                    << ") is on this air, and one air carries one new PC; end that one or use another air\n";
            else
                err << "relocra: the new PC's network could not be started\n";
        }
        NewMacDisConnect();
        StopServices(networkGone);
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    out << "Network: " << network << "\n";
    out << "PIN: " << shownPin << "\n";
    out << "On the old PC, run relocra old-pc, choose this network and type the PIN.\n" << std::flush;

    for (;;) {
        std::string text;
        int32_t code = PairCodes::Instance().WaitFor(
            {PAIR_EVENT_PEER_JOINED_HIGH_WIFI, PAIR_EVENT_PIN_RESET, PAIR_EVENT_SERVER_AUTH_FAILED,
             PAIR_EVENT_LOW_WIFI_BUILD_FAILED, PAIR_EVENT_HIGH_WIFI_BUILD_FAILED, PAIR_EVENT_CHANNEL_FAILED,
             PAIR_EVENT_PROTOCOL_MISMATCH, PAIR_EVENT_WIFI_CLOSED, PAIR_EVENT_BACK_MAIN_WINDOW,
             PAIR_EVENT_CONNECT_TIMEOUT, PAIR_EVENT_PIN_PAUSED, PAIR_EVENT_PIN_ATTEMPTS_SPENT},
            seen, &text, std::chrono::hours(24));
        if (code == PAIR_EVENT_PEER_JOINED_HIGH_WIFI)
            break;
        if (code == PAIR_EVENT_SERVER_AUTH_FAILED) {
            out << "A wrong PIN was tried.\n" << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_RESET) {
            out << "PIN: " << text << "\n" << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_PAUSED) {
            out << NewPcPauseWords(text) << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_ATTEMPTS_SPENT)
            err << "relocra: " << text
                << " wrong PINs were tried; this PC ended its pairing so that nobody can guess the PIN. Run "
                   "relocra new-pc again to pair.\n";
        else if (code == PAIR_EVENT_CONNECT_TIMEOUT)
            // The pairing network is gone by now: a new pairing takes both programs started again.
            err << "relocra: the old PC did not join this PC's network; nothing was moved. Run relocra "
                   "new-pc and relocra old-pc again to pair anew.\n";
        else if (code != 0)
            err << "relocra: " << PairFailure(code) << "\n";
        else if (Interrupted())
            err << "relocra: stopped\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    out << "The old PC joined; waiting for it to connect the file channel.\n" << std::flush;

    // The receive thread's end comes through this callback; the listen waits for the old PC for as long
    // as it takes, so it runs on a thread of its own and the user can still stop.
    RegisterRecvFileCallback(&OnRunEnd);
    static std::atomic<bool> connected{false};
    static std::atomic<bool> listenFailed{false};
    std::thread([] {
        if (!IntSocket([] { connected = true; }, &OnOldPcExit, nullptr, 0))
            listenFailed = true;
    }).detach();
    OnInterrupt(&LeaveMidRun);
    {
        // The old PC connects once it has read its folders. An old PC gone from this PC's network
        // meanwhile is said, and waited for up to the bound; one that stays takes the longer one.
        std::atomic<bool> notBack{false};
        LinkWatch joined({.live = &OldPcOnTheNetwork,
                          .over = [] { return connected || listenFailed; },
                          .gone = [&out] { out << GoneWords(false) << std::flush; },
                          .back = [&out] { out << "The old PC is back.\n"
                                               << std::flush; },
                          .bound = [&notBack] { notBack = true; },
                          .sayAfterMs = kGoneSaidAfterMs,
                          .boundMs = kGoneBoundMs});
        const uint64_t since = platform::clock::NowMs();
        while (!connected && !listenFailed && !Interrupted() && !notBack &&
               platform::clock::NowMs() - since < kFileChannelBoundMs)
            platform::clock::SleepMs(kFileChannelPollMs);
        joined.Stop();
        if (!connected && !listenFailed && !Interrupted())
            err << "relocra: the old PC "
                << (notBack ? "did not come back within " + BoundMinutes()
                            : "did not open the file channel within " +
                                  std::to_string(kFileChannelBoundMs / 60000) + " minutes")
                << "; nothing was moved. Run relocra new-pc and relocra old-pc again to pair anew.\n";
    }
    if (!connected) {
        if (listenFailed)
            err << "relocra: the file channel could not be opened\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    // The old PC reads the room left here before it starts; the receive thread starts before it sends.
    SendMsgToOldMachine(DiskMessage().c_str());
    if (!StartRecvFiles(&OnRecvProgress, 0, nullptr, &OnResult, &OnNewPcCancelled)) {
        err << "relocra: the receive could not be started\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return kFailure;
    }
    out << "The old PC is connected; its user chooses what to move.\n" << std::flush;
    // The old PC may leave before the files are through (its user stopped it, to resume later): the
    // receive then has nothing more to wait for.
    bool leftEarly = false;
    bool watching = true;
    std::thread leaving([&] {
        RunEnd& run = TheRun();
        std::unique_lock<std::mutex> lock(run.mutex);
        run.changed.wait(lock, [&] { return run.ended || run.oldPcLeft || run.oldPcGone || !watching; });
        if (run.ended || !watching)
            return;
        leftEarly = true;
        const bool gone = run.oldPcGone;
        lock.unlock();
        // The stream is cut as soon as it has begun: the old PC recorded what this PC had confirmed as it
        // left, and an item placed after that would be on this PC while the old PC's record of the task
        // (which a refused resume closes as it stands) leaves it out. Whatever else came is sent again.
        for (uint64_t waited = 0;
             !gone && waited < kBegunStreamWaitMs && HasOldPcBegunTask() && !StreamBegun();
             waited += kLeavePollMs)
            platform::clock::SleepMs(kLeavePollMs);
        // An old PC given up on is not told to cancel, which would close its task: it may only be asleep,
        // and reads that this PC gave up once it wakes; the migration stays open on both PCs.
        if (gone)
            cargoline::GiveUpOnOldPc(true);
        else
            CancelRecv();
    });
    // The old PC's link broken (its PC died, its program was killed), while its user chooses or while
    // its files come, is said within seconds. The receive waits for it to come back for a bound, and is
    // then given up, the migration left to resume.
    // Once the files are through (the settings, the old PC's word on them), an old PC that keeps its link
    // but answers nothing is said as well.
    bool notAnswering = false;
    LinkWatch goneWatch({.live = [] { return IsOldPcLinkLive() && (!FilesThrough() || OldPcAnswers()); },
                         .over =
                             [] {
                                 std::lock_guard<std::mutex> lock(TheRun().mutex);
                                 return TheRun().ended || TheRun().oldPcLeft;
                             },
                         .gone =
                             [&out, &notAnswering] {
                                 notAnswering = FilesThrough() && !IsOldPcLinkGone();
                                 out << (notAnswering ? NotAnsweringWords() : GoneWords(RunStarted()))
                                     << std::flush;
                             },
                         .back =
                             [&out, &notAnswering] {
                                 out << (notAnswering ? "The old PC answers again; the migration goes on.\n"
                                                      : "The old PC is back; the migration goes on.\n")
                                     << std::flush;
                             },
                         .bound = &NoteOldPcGone,
                         .sayAfterMs = kGoneSaidAfterMs,
                         .boundMs = kGoneBoundMs});
    // The bar starts with the old PC's task: until then its user is still choosing, and nothing comes.
    bool ended = false;
    {
        RunEnd& run = TheRun();
        std::unique_lock<std::mutex> lock(run.mutex);
        while (!run.ended && !run.oldPcLeft && !run.oldPcGone && !Interrupted()) {
            lock.unlock();
            const bool begun = RunStarted();
            lock.lock();
            if (begun)
                break;
            run.changed.wait_for(lock, 200ms);
        }
        ended = run.ended;
    }
    if (RunStarted()) {
        out << "Receiving:\n";
        ended = ShowProgress(
            [](uint64_t* total, uint64_t* done, uint64_t* earlier) {
                GetRecvFileSize(total, done, earlier);
                // A run that takes up an interrupted migration counts the bytes of the runs before it: its
                // result is the whole migration's.
                if (earlier && *earlier > 0)
                    NoteResumed();
            },
            false, out);
    }
    if (!ended || Interrupted())
        WaitForEnd(30s);
    {
        std::lock_guard<std::mutex> lock(TheRun().mutex);
        watching = false;
        TheRun().changed.notify_all();
    }
    leaving.join();
    goneWatch.Stop();
    if (leftEarly && !Interrupted()) {
        bool gone = false;
        {
            std::lock_guard<std::mutex> lock(TheRun().mutex);
            gone = TheRun().oldPcGone;
        }
        for (uint64_t waited = 0; !gone && waited < kOldPcRecordsMs && OldPcOnTheNetwork();
             waited += kLeavePollMs)
            platform::clock::SleepMs(kLeavePollMs);
    }
    // After the files a Ctrl-C stops the applications' installs: the task's files are through.
    if (!Interrupted())
        OnInterrupt(&StopAfterTheFiles);
    // There is something to resume only when the old PC had started its task.
    const bool started = RunStarted();
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(TheRun().mutex);
        gone = TheRun().oldPcGone;
    }
    if (leftEarly && started && gone)
        out << "The old PC did not come back within " + BoundMinutes() + "; " + kResumeWords;
    else if (leftEarly && started)
        out << "The old PC stopped the migration; " << kResumeWords;
    else if (leftEarly && gone)
        out << "The old PC did not come back within " + BoundMinutes() + "; " + NothingMovedWords();
    else if (leftEarly)
        out << "The old PC left before it sent anything; " + NothingMovedWords();
    // The applications come after the files and the settings, when the old PC chose any.
    bool appsDone = true;
    bool resultsUntaken = false;
    // The old PC kept its link but said nothing (asleep, hung) when it was last said.
    bool oldPcSilent = false;
    std::string applications;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(TheRun().mutex);
        cancelled = TheRun().cancelled;
    }
    if (MigrationResults::Instance().ApplicationsAnnounced() && !Interrupted() && !cancelled) {
        // The old PC waits for the applications' results: its link lost meanwhile is said as during
        // the files, and cuts the run. One that keeps its link but answers nothing (asleep, hung) is
        // said and waited for: it takes the results once it runs again.
        bool& notAnswering = oldPcSilent;
        LinkWatch installsWatch(
            {.live = &OldPcAnswers,
             .over =
                 [] { return MigrationResults::Instance().ApplicationsArrived() || OldPcLeftOrCancelled(); },
             .gone =
                 [&out, &notAnswering] {
                     notAnswering = !IsOldPcLinkGone();
                     if (notAnswering) {
                         out << NotAnsweringWords() << std::flush;
                         return;
                     }
                     NoteOldPcLost();
                     out << "\nThe old PC is gone; the applications' results cannot reach "
                            "it.\n"
                         << std::flush;
                 },
             .back =
                 [&out, &notAnswering] {
                     if (notAnswering)
                         out << "The old PC answers again; the migration goes on.\n" << std::flush;
                 },
             .bound = &NoteOldPcLost,
             .sayAfterMs = kGoneSaidAfterMs,
             .boundMs = kGoneBoundMs});
        appsDone = InstallApplications(in, interactive, out);
        installsWatch.Stop();
        // Results the old PC never said it has are missing from its task, which stays open for them.
        if (appsDone && AreAppResultsUntaken() && !OldPcCutTheRun() && !g_installsStopped) {
            NoteOldPcLost();
            resultsUntaken = true;
        }
        if (appsDone) {
            auto apps = MigrationResults::Instance().Applications();
            applications = apps.empty() ? "  applications: the results are shown on the old PC\n"
                                        : FormatAppOutcomes(apps);
        } else {
            applications = "  applications: not finished\n";
        }
    }
    OnInterrupt([] {});
    TakeKeptBeside(&GetRecvKeptBesideFiles);
    TakeRecvCounts();
    NoteSettingsAndApplications(
        SettingsNotApplied(MigrationResults::Instance().Settings()),
        appsDone ? ApplicationsNotInstalled(MigrationResults::Instance().Applications()) : 1);
    // The old PC left after the files and settings, before the applications' results were in: that
    // cut the run as a leave during the files does.
    if (!leftEarly && OldPcCutTheRun()) {
        const bool stopped = OldPcLeftOrCancelled();
        // One that did not answer (asleep, hung) reads, once it runs again, that this PC gave up on it,
        // and keeps the migration open as this PC does.
        if (!stopped)
            cargoline::GiveUpOnOldPc(false);
        out << (resultsUntaken ? "The applications' results did not reach the old PC"
                : stopped      ? "The old PC stopped the migration"
                : oldPcSilent  ? "The old PC did not answer within " + BoundMinutes()
                               : std::string("The old PC is gone"))
            << "; " << kResumeWords;
    }
    if (g_installsStopped)
        out << "The installs were stopped; " << kResumeWords;
    if (started || !leftEarly)
        PrintSummary(out, applications, leftEarly);
    NewMacDisConnect();
    StopServices(networkGone);
    int code = RunExitCode();
    return code == 0 && !appsDone ? kFailure : code;
}

} // namespace relocra_host

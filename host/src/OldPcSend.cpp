// The old PC's last steps: the send, watched for a new PC that stops answering, and the run's end with
// its summary.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppMigrationTypes.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "LinkWatch.h"
#include "Migration.h"
#include "MigrationResults.h"
#include "OldPcChoices.h"
#include "OldPcRun.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "Progress.h"
#include "ResumeOffer.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "platform/text.h"

namespace relocra_host {

using namespace std::chrono_literals;

namespace {

// How long the new PC's link stays broken before the user hears of it (simulated milliseconds): the
// send reconnects at once, and a passing break is mended well before this.
constexpr uint64_t kNotAnsweringSaidAfterMs = 5000;
// How long the new PC may say nothing before it counts as not answering, its link up or not: it is
// asked for an echo every second, so a new PC that is only busy answers well within this. It is then
// said kNotAnsweringSaidAfterMs later, about ten seconds after its last word.
constexpr uint64_t kNewPcQuietMs = 5000;

// The new PC answers when its link is up and it said something lately: one that is held still (asleep,
// hung) keeps its link while the send waits on it, at any stage of the run.
bool NewPcAnswers() {
    return IsNewPcLinkLive() && NewPcSilentMs() < kNewPcQuietMs;
}

// What happens next while the new PC does not answer: while files go, the send's reconnects run out
// after two minutes; after them this PC waits for the new PC's results as long as its link stays.
std::string NotAnsweringWords(bool filesThrough) {
    return filesThrough
               ? "\nThe new PC is not answering; this PC waits for it. To stop now, press Ctrl-C and run "
                 "relocra "
                 "new-pc and relocra old-pc again to resume the migration.\n"
               : "\nThe new PC is not answering; this PC keeps trying to reach it for up to two minutes, "
                 "then "
                 "stops and leaves the migration to resume. To stop now, press Ctrl-C and run relocra new-pc "
                 "and relocra old-pc again to resume it.\n";
}

// What the new PC did with the settings and applications counts for the exit code as the files do: a
// setting whose result never came is not known to be there.
void NoteWhatTheNewPcDid(OldPcRun& run, int32_t task) {
    int64_t appsFailed = 0;
    for (const HistoryApp& app : task > 0 ? TaskApplications(task) : std::vector<HistoryApp>{})
        appsFailed += app.downloadStatus != APP_DOWNLOAD_INSTALLED ? 1 : 0;
    const size_t settingsAsked = run.selection ? run.selection->settings.size() : 0;
    const MigrationResults& results = run.state->Results();
    run.state->NoteSettingsAndApplications(results.SettingsArrived() ? SettingsNotApplied(results.Settings())
                                                                     : static_cast<int64_t>(settingsAsked),
                                           appsFailed);
}

} // namespace

// A Ctrl-C while the migration runs ends this PC at once, as a closed program would: the engine's
// cancel would close the task for good, while a task left open is offered for resuming the next time
// the two PCs meet. The new PC is told that this one leaves.
StepEnd SendFiles(OldPcRun& run) {
    OnInterrupt([] {
        NotifyNewPcExit();
        // Its history then counts what the new PC holds.
        RecordSendProgress();
        std::fputs(
            "\nrelocra: stopped; run relocra old-pc again with the same new PC to resume the migration\n",
            stderr);
        std::fflush(nullptr);
        std::_Exit(kInterruptedExitCode);
    });
    const EngineReports reports = ReportsTo(run.state);
    if (!cargoline::StartSendFiles(reports.sendProgress, 0, nullptr, reports.result,
                                   reports.oldPcCancelled)) {
        run.err << "relocra: the send could not be started\n";
        return CloseChannelsAndGiveUp(run);
    }
    run.out << "Sending:\n";
    std::ostream& out = run.out;
    RunState& state = *run.state;
    // A new PC that stopped answering (its PC died, its program was killed, it sleeps or hangs) is said
    // within seconds, at every stage: the files, the settings, the installs and the wait for its results.
    LinkWatch newPcWatch(
        {.live = &NewPcAnswers,
         .over = [&state] { return state.Ended() || state.NewPcLeft(); },
         .gone = [&out, &state] { out << NotAnsweringWords(state.FilesThrough()) << std::flush; },
         .back = [&out] { out << "The new PC answers again; the migration goes on.\n"
                              << std::flush; },
         .bound = nullptr,
         .sayAfterMs = kNotAnsweringSaidAfterMs,
         .boundMs = 0});
    bool ended = ShowProgress(
        state,
        [](uint64_t* total, uint64_t* done, uint64_t* earlier) { GetSendFileStatus(total, done, earlier); },
        run.appsFollow, out);
    if (!ended || Interrupted())
        state.WaitForEnd(30s);
    newPcWatch.Stop();
    // Past the send nothing is left to stop: a Ctrl-C from here on ends the run as its record has it.
    NothingLeftToStop();
    return std::nullopt;
}

int EndOldPcRun(OldPcRun& run) {
    // The run's own task, as the engine recorded or took it up (0: none): another run of this PC may
    // have recorded a newer one meanwhile.
    const int32_t task = cargoline::SendTask();
    RunState& state = *run.state;
    state.TakeKeptBeside(&GetSendKeptBesideFiles);
    state.TakeSendCounts();
    if (run.resume) {
        // The engine's counts are the whole task's: so are the files kept beside others.
        state.NoteResumed();
        std::vector<std::pair<std::wstring, std::wstring>> kept;
        DataBaseManager::GetInstance()->QueryKeptFileInfoByID(task, kept);
        state.SetKeptBeside(std::move(kept));
    }
    NoteWhatTheNewPcDid(run, task);
    // The new PC's user stopped it: the task stays open for the next meeting of the two PCs. Said as the
    // task's record has it: a stop that came once the record closed the task (every item's result was
    // in) cut nothing, and a resume would never be offered.
    if (state.NewPcLeft() && task > 0 && !InterruptedTaskById(task))
        state.NewPcLeftAfterTheEnd();
    const bool newPcStopped = state.NewPcLeft();
    // A new PC that gave up waiting for this PC (it slept, or hung) said so as it left, and keeps the
    // migration open as this PC does.
    if (newPcStopped)
        run.out << (cargoline::NewPcGaveUp()
                        ? "The new PC gave up waiting for this PC, which did not answer; "
                        : "The new PC stopped the migration; ")
                << kResumeWords;
    state.PrintSummary(run.out, OldPcApplicationResults(task, newPcStopped && !cargoline::NewPcGaveUp()),
                       newPcStopped);
    if (const std::wstring reason = cargoline::SendStopReason(); !reason.empty())
        run.err << "relocra: " << platform::WideToUtf8(reason) << "\n";
    UnInit();
    UnitSocket();
    EndPairingLink();
    StopServices(&PairingLinkGone);
    return state.ExitCode();
}

} // namespace relocra_host

// The new PC's flow: its network and PIN, the old PC joining and connecting, the receive of the files
// and settings, the applications' installs, and the run's end.
#include <iostream>
#include <mutex>
#include <string>

#include "CargolineExports.h"
#include "Interrupt.h"
#include "Migration.h"
#include "MigrationResults.h"
#include "NewPcRun.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "platform/air.h"
#include "platform/machine.h"

namespace relocra_host {

namespace {

// How long the old PC may say nothing, its link up, before it counts as not answering: while its run lasts
// it asks this PC for an echo every second. It is then said kGoneSaidAfterMs later, about ten seconds
// after its last word.
constexpr uint64_t kOldPcQuietMs = 5000;

bool NetworkGone() {
    return platform::air::Networks().empty();
}

} // namespace

std::string BoundMinutes() {
    return std::to_string(kGoneBoundMs / 60000) + " minutes";
}

std::string NotAnsweringWords() {
    return "\nThe old PC is not answering; this PC waits " + BoundMinutes() +
           " for it. To stop now, press Ctrl-C and run relocra new-pc and relocra old-pc again to resume the "
           "migration.\n";
}

std::string GoneWords(bool begun) {
    return "\nThe old PC is gone; this PC waits " + BoundMinutes() + " for it to come back. " +
           (begun ? "To resume now, press Ctrl-C and run relocra new-pc and relocra old-pc again.\n"
                  : "To stop now, press Ctrl-C and run relocra new-pc and relocra old-pc again.\n");
}

bool OldPcOnTheNetwork() {
    const std::string self = platform::Machine::Current().Root().string();
    for (const auto& network : platform::air::Networks())
        if (network.host == self && !platform::air::Stations(network.ssid).empty())
            return true;
    return false;
}

bool OldPcAnswers() {
    return IsOldPcLinkLive() && OldPcSilentMs() < kOldPcQuietMs;
}

void CloseTheNetwork() {
    NewMacDisConnect();
    StopServices(&NetworkGone);
}

// The old PC left after the files and settings, before the applications' results were in: that cut
// the run as a leave during the files does.
int EndNewPcRun(NewPcRun& run) {
    NothingLeftToStop();
    RunState& state = *run.state;
    state.TakeKeptBeside(&GetRecvKeptBesideFiles);
    state.TakeRecvCounts();
    state.NoteSettingsAndApplications(SettingsNotApplied(state.Results().Settings()),
                                      run.appsDone ? ApplicationsNotInstalled(state.Results().Applications())
                                                   : 1);
    if (!run.leftEarly && state.OldPcCutTheRun()) {
        const bool stopped = state.OldPcLeftOrCancelled();
        // One that did not answer (asleep, hung) reads, once it runs again, that this PC gave up on it,
        // and keeps the migration open as this PC does.
        if (!stopped)
            cargoline::GiveUpOnOldPc(false);
        run.out << (run.resultsUntaken ? "The applications' results did not reach the old PC"
                    : stopped          ? "The old PC stopped the migration"
                    : run.oldPcSilent  ? "The old PC did not answer within " + BoundMinutes()
                                       : std::string("The old PC is gone"))
                << "; " << kResumeWords;
    }
    if (state.InstallsStopped())
        run.out << "The installs were stopped; " << kResumeWords;
    if (run.started || !run.leftEarly)
        state.PrintSummary(run.out, run.applications, run.leftEarly);
    CloseTheNetwork();
    int code = state.ExitCode();
    return code == 0 && !run.appsDone ? kFailure : code;
}

int RunNewPc(std::istream& in, bool interactive, std::ostream& out, std::ostream& err) {
    NewPcRun run{.in = in, .interactive = interactive, .out = out, .err = err};
    StartServices(PAIR_SIDE_NEW_PC, run.state->SharedResults());
    OnInterrupt([] { NewPCReturnMainWindow(); });
    for (auto step : {&StartNewPcNetwork, &WaitForTheOldPc, &WaitForTheFileChannel, &ReceiveFiles,
                      &InstallTheApplications})
        if (StepEnd end = step(run))
            return *end;
    return EndNewPcRun(run);
}

} // namespace relocra_host

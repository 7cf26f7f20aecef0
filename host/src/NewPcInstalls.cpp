// The new PC's installs of the applications the old PC chose, after the files and the settings, with
// the watch over the old PC that waits for their results, and the Ctrl-C that stops them.
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

#include "AppListExports.h"
#include "CargolineExports.h"
#include "Interrupt.h"
#include "LinkWatch.h"
#include "MigrationResults.h"
#include "NewPcRun.h"
#include "PeerStateExports.h"
#include "Progress.h"
#include "RunState.h"

namespace relocra_host {

namespace {

bool ApplicationsPending(const RunState& state) {
    const MigrationResults& results = state.Results();
    return results.ApplicationsAnnounced() && !results.ApplicationsArrived();
}

// The old PC waits for the applications' results: its link lost meanwhile is said as during the files,
// and cuts the run. One that keeps its link but answers nothing (asleep, hung) is said and waited for:
// it takes the results once it runs again.
LinkWatchSteps InstallsWatchSteps(RunState& state, std::ostream& out, bool& notAnswering) {
    return {
        .live = &OldPcAnswers,
        .over = [&state] { return state.Results().ApplicationsArrived() || state.OldPcLeftOrCancelled(); },
        .gone =
            [&state, &out, &notAnswering] {
                notAnswering = !IsOldPcLinkGone();
                if (notAnswering) {
                    out << NotAnsweringWords() << std::flush;
                    return;
                }
                state.NoteOldPcLost();
                out << "\nThe old PC is gone; the applications' results cannot reach "
                       "it.\n"
                    << std::flush;
            },
        .back =
            [&out, &notAnswering] {
                if (notAnswering)
                    out << "The old PC answers again; the migration goes on.\n" << std::flush;
            },
        .bound = [&state] { state.NoteOldPcLost(); },
        .sayAfterMs = kGoneSaidAfterMs,
        .boundMs = kGoneBoundMs};
}

} // namespace

// A Ctrl-C once the receive has ended: it stops the applications' installs when they still run, and
// stops nothing when every item's result is in, the run then ending as it stands (the old PC closes
// the task, and both PCs say so). Once it stopped the installs, the old PC is told that this PC leaves,
// not that the migration is cancelled, and the installs left keep the migration open on both PCs.
void StopAfterTheFiles(RunState& state) {
    if (!ApplicationsPending(state)) {
        ForgiveInterrupt();
        return;
    }
    state.NoteInstallsStopped();
    NotifyOldPcExit();
    CancelRecv();
}

// The applications come after the files and the settings, when the old PC chose any.
StepEnd InstallTheApplications(NewPcRun& run) {
    RunState& state = *run.state;
    const bool cancelled = state.Cancelled();
    if (!state.Results().ApplicationsAnnounced() || Interrupted() || cancelled)
        return std::nullopt;
    LinkWatch installsWatch(InstallsWatchSteps(state, run.out, run.oldPcSilent));
    run.appsDone = InstallApplications(state, run.in, run.interactive, run.out);
    installsWatch.Stop();
    // Results the old PC never said it has are missing from its task, which stays open for them.
    if (run.appsDone && AreAppResultsUntaken() && !state.OldPcCutTheRun() && !state.InstallsStopped()) {
        state.NoteOldPcLost();
        run.resultsUntaken = true;
    }
    if (run.appsDone) {
        auto apps = state.Results().Applications();
        run.applications =
            apps.empty() ? "  applications: the results are shown on the old PC\n" : FormatAppOutcomes(apps);
    } else {
        run.applications = "  applications: not finished\n";
    }
    return std::nullopt;
}

} // namespace relocra_host

#include "Progress.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AppListExports.h"
#include "History.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "Prompts.h"
#include "RunState.h"
#include "platform/clock.h"

namespace relocra_host {

using namespace std::chrono_literals;

namespace {

// How long the applications' results are waited for once the old PC left or the run was cancelled.
constexpr uint64_t kLeftResultsWaitMs = 30000;

// The files' bar once the other PC's result is in: what went through the link is not what arrived,
// so it ends on the bytes the result confirmed placed and counts the files that failed. An item a
// cancel cut before it was sent is not moved, not failed.
std::string PlacedLine(const RunState::Placed& placed, uint64_t total) {
    std::string line = ProgressLine(static_cast<uint64_t>(placed.bytes), total, 30) + " placed";
    if (placed.failed > 0)
        line += ", " + std::to_string(placed.failed) + " failed";
    return line;
}

} // namespace

// applications' install progress comes, or the files are done when appsFollow (the old PC's run ends
// only after the applications), their line follows the files' bar.
bool ShowProgress(RunState& run, const ProgressCounters& counters, bool appsFollow, std::ostream& out) {
    std::string shown;
    bool apps = false;
    auto line = [&] {
        uint64_t total = 0, done = 0, earlier = 0;
        counters(&total, &done, &earlier);
        std::string files;
        AppProgress progress = run.Results().LastAppProgress();
        const std::optional<RunState::Placed> placed = run.PlacedFiles();
        const bool filesDone = placed.has_value();
        files = filesDone ? PlacedLine(*placed, total) : ProgressLine(done, total, 30);
        if (!apps && (run.Results().AppProgressCount() > 0 || (appsFollow && filesDone))) {
            // The files are done: their bar stays as it ended, the applications' line comes below.
            if (files != shown)
                out << "\r" << files << "   ";
            out << "\n";
            apps = true;
            shown.clear();
        }
        return apps ? AppProgressLine(progress, 30) : files;
    };
    for (;;) {
        // Drawn again only when it changed, so a screen kept in a file stays short.
        std::string now = line();
        if (now != shown)
            out << "\r" << now << "   " << std::flush;
        shown = now;
        if (run.WaitForEnd(500ms, true))
            break;
    }
    std::string now = line();
    if (now != shown)
        out << "\r" << now << "   ";
    out << "\n";
    return run.Ended();
}

bool InstallApplications(RunState& run, std::istream& in, bool interactive, std::ostream& out) {
    MigrationResults& results = run.Results();
    out << "Installing the applications the old PC chose:\n" << std::flush;
    std::string shown;
    bool lineOpen = false; // the progress line is on the screen, without its end
    int waitsHandled = 0;
    uint64_t seen = 0;
    // The installs run on this PC: the old PC may leave as soon as it has the results, which can be
    // before they reach this host, and a cancel still ends with results. So its leaving, or its link
    // lost, only bounds the wait (simulated milliseconds).
    std::optional<uint64_t> leftAt;
    // Finishing waits for the old PC to confirm the results; it runs beside this loop, so that a Ctrl-C
    // is still heard. The cancel ends that wait, so the join below is short.
    std::thread finishing;
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable())
                thread.join();
        }
    } joiner{finishing};
    for (;;) {
        if (results.ApplicationsArrived())
            break;
        if (!leftAt && (run.OldPcLeftOrCancelled() || run.OldPcCutTheRun()))
            leftAt = platform::clock::NowMs();
        if (Interrupted() || (leftAt && platform::clock::NowMs() - *leftAt > kLeftResultsWaitMs)) {
            out << (lineOpen ? "\n" : "");
            return false;
        }
        std::string line = AppProgressLine(results.LastAppProgress(), 30);
        if (line != shown) {
            out << "\r" << line << "   " << std::flush;
            lineOpen = true;
        }
        shown = line;
        if (int waits = results.FailedDownloadWaits(); waits > waitsHandled) {
            waitsHandled = waits;
            out << (lineOpen ? "\n" : "")
                << "Some applications could not be downloaded: the application server did not answer.\n";
            lineOpen = false;
            bool retry = false;
            if (interactive)
                retry = AskRetryOrFinish(in, out);
            else
                out << "Finishing without them.\n";
            out << std::flush;
            if (retry)
                ContinueInstallFailedApp();
            else if (!finishing.joinable())
                finishing = std::thread([] { FinishMigrationApp(); });
            continue;
        }
        seen = results.WaitForChange(seen, 500);
    }
    std::string line = AppProgressLine(results.LastAppProgress(), 30);
    if (line != shown) {
        out << "\r" << line << "   ";
        lineOpen = true;
    }
    out << (lineOpen ? "\n" : "");
    return true;
}

} // namespace relocra_host

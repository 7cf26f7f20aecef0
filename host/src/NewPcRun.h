// The new PC's run as the steps of its flow see it: what one step learns and a later one reads. Every
// step returns the run's exit code when the run ends in it, and nothing when the next step follows.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "RunState.h"

namespace relocra_host {

using StepEnd = std::optional<int>;

struct NewPcRun {
    std::istream& in;
    bool interactive;
    std::ostream& out;
    std::ostream& err;

    // What the engine reports of the run, and what the steps make of it at its end. Shared with the
    // Ctrl-C's steps, which may still run as the flow returns.
    std::shared_ptr<RunState> state = std::make_shared<RunState>();
    size_t seen = 0; // the pairing's codes read so far
    // The old PC left (or was given up on) before the receive ended: set by the receive's watch of its
    // leave, read once that watch's thread is joined.
    bool leftEarly = false;
    bool started = false;        // the old PC began its task: there is something to resume
    bool appsDone = true;        // the applications' installs ended (or none came)
    bool resultsUntaken = false; // the old PC never said it has the applications' results
    bool oldPcSilent = false;    // it kept its link but said nothing (asleep, hung) when last said
    std::string applications{};  // the applications' lines of the summary
};

// The steps, in their order.
StepEnd StartNewPcNetwork(NewPcRun& run);
StepEnd WaitForTheOldPc(NewPcRun& run);
StepEnd WaitForTheFileChannel(NewPcRun& run);
StepEnd ReceiveFiles(NewPcRun& run);
StepEnd InstallTheApplications(NewPcRun& run);
int EndNewPcRun(NewPcRun& run);

// The pairing and its network go, and the services with them.
void CloseTheNetwork();
// A Ctrl-C once the receive has ended.
void StopAfterTheFiles(RunState& state);

// How long the old PC's link stays broken before the user hears of it (simulated milliseconds): the
// link also closes at a run's end, a moment before the receive reports that end.
constexpr uint64_t kGoneSaidAfterMs = 5000;
// How long the receive waits for the old PC to come back before it ends by itself.
constexpr uint64_t kGoneBoundMs = 10 * 60 * 1000;
constexpr uint64_t kLeavePollMs = 50;
// How long this PC keeps its network, at most, after the old PC said it leaves, while the old PC is still
// on it: the old PC records the statuses and the result this PC sent before it lets go, and they would be
// lost with a network taken down under them. The old PC waits as long for them.
constexpr uint64_t kOldPcRecordsMs = 10000;

std::string BoundMinutes();
// What this PC says once the old PC, its files through, kept its link but answered nothing for a while
// (it sleeps or hangs): it is waited for, and what it still sends comes once it runs again.
std::string NotAnsweringWords();
// What this PC says once the old PC's link stayed broken a while: a new old-pc cannot join this PC's
// pairing again, so going on without waiting takes both PCs started again.
std::string GoneWords(bool begun);
// Whether the old PC is still on this PC's network: before the file channel connects, its station is
// all there is of its link.
bool OldPcOnTheNetwork();
// The old PC answers once its files are through when its link is up and it said something lately.
bool OldPcAnswers();

} // namespace relocra_host

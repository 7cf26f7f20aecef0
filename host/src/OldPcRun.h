// The old PC's run as the steps of its flow see it: what one step learns and a later one reads. Every
// step returns the run's exit code when the run ends in it, and nothing when the next step follows.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ResumeOffer.h"
#include "RunState.h"
#include "Selection.h"
#include "TreeExports.h"

namespace relocra_host {

using StepEnd = std::optional<int>;

struct OldPcRun {
    const std::optional<std::string>& wanted; // the network named with --network
    const std::optional<Selection>& given;    // the selection given with --select
    std::optional<bool> resumeGiven;          // the answer given with --resume
    std::istream& in;
    std::ostream& out;
    std::ostream& err;

    // What the engine reports of the run, and what the steps make of it at its end.
    std::shared_ptr<RunState> state = std::make_shared<RunState>();
    DirTreeNode* root = nullptr;                  // this PC's folders
    std::vector<std::u16string> apps{};           // its applications
    size_t seen = 0;                              // the pairing's codes read so far
    std::optional<InterruptedTask> interrupted{}; // this PC's last interrupted migration
    std::map<std::string, uint64_t> room{};       // the new PC's free room, by drive
    bool resume = false;                          // the interrupted migration is taken up
    std::optional<Selection> selection{};
    std::optional<std::vector<int32_t>> chosenApps{}; // every application's mark
    bool appsFollow = false;                          // applications are installed after the files
};

// The steps, in their order.
StepEnd ReadOldPcFolders(OldPcRun& run);
StepEnd FindTheNewPc(OldPcRun& run);
StepEnd PairWithPin(OldPcRun& run);
StepEnd OfferToResume(OldPcRun& run);
StepEnd OpenChannels(OldPcRun& run);
StepEnd ChooseWhatToMove(OldPcRun& run);
StepEnd HandOverSettingsAndApps(OldPcRun& run);
StepEnd SendFiles(OldPcRun& run);
int EndOldPcRun(OldPcRun& run);

// The pairing's codes that end it in failure once the old PC joins the new PC's network.
const std::set<int32_t>& PairingFailures();

// The ends of a run that stops early: the pairing link and the services go; with the channels, these
// close first; told, the new PC first hears that this PC leaves.
int GiveUp(OldPcRun& run, int code);
int CloseChannelsAndGiveUp(OldPcRun& run);
int TellNewPcAndGiveUp(OldPcRun& run);
// The new PC gone before anything is sent.
int NewPcLeftBeforeAnything(OldPcRun& run);
// The input ended at the question to resume.
int ResumeUnanswered(OldPcRun& run);

// The pairing link is ended once, whether by the Ctrl-C's steps on their thread or by the flow.
void EndPairingLink();
bool PairingLinkGone();

} // namespace relocra_host

// The old PC's flow: its folders read, the new PC found and paired with, the choice of what to move,
// the settings and applications handed over, the files sent, and the run's end.
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "CargolineExports.h"
#include "Interrupt.h"
#include "Migration.h"
#include "MigrationResults.h"
#include "OldPcRun.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "platform/air.h"

namespace relocra_host {

void EndPairingLink() {
    // A second caller waits until the first one is through.
    static std::once_flag once;
    std::call_once(once, [] { OldMacDisConnect(); });
}

bool PairingLinkGone() {
    return !platform::air::CurrentLink().has_value();
}

int GiveUp(OldPcRun& run, int code) {
    if (Interrupted())
        run.err << "relocra: stopped\n";
    if (InitFolder())
        UnInit();
    EndPairingLink();
    StopServices(&PairingLinkGone);
    return Interrupted() ? kInterruptedExitCode : code;
}

int CloseChannelsAndGiveUp(OldPcRun& run) {
    UnInit();
    UnitSocket();
    return GiveUp(run, kFailure);
}

int TellNewPcAndGiveUp(OldPcRun& run) {
    NotifyNewPcExit();
    return CloseChannelsAndGiveUp(run);
}

// The question ends, and an interrupted migration stays open to be resumed.
int NewPcLeftBeforeAnything(OldPcRun& run) {
    run.err << "\nrelocra: the new PC left; nothing was sent"
            << (run.interrupted ? ", and the interrupted migration can still be resumed" : "")
            << ". Run relocra new-pc and relocra old-pc again to migrate.\n";
    return CloseChannelsAndGiveUp(run);
}

// No answer, as at the other questions: the interrupted migration stays open, and this PC stops before
// it sends anything.
int ResumeUnanswered(OldPcRun& run) {
    run.err << "\nrelocra: no answer was typed to resume the interrupted migration; it stays open. Run "
               "relocra new-pc and relocra old-pc again and answer y or n, or give old-pc --resume yes or "
               "--resume no.\n";
    return TellNewPcAndGiveUp(run);
}

int RunOldPc(const std::optional<std::string>& wanted, const std::optional<Selection>& given,
             std::optional<bool> resumeGiven, std::istream& in, std::ostream& out, std::ostream& err) {
    OldPcRun run{
        .wanted = wanted, .given = given, .resumeGiven = resumeGiven, .in = in, .out = out, .err = err};
    StartServices(PAIR_SIDE_OLD_PC, run.state->SharedResults());
    // Until the channels to the new PC are up, a Ctrl-C takes the link down at once: the waits for
    // the network and the file channel end with it.
    OnInterrupt([] { EndPairingLink(); });
    for (auto step : {&ReadOldPcFolders, &FindTheNewPc, &PairWithPin, &OfferToResume})
        if (StepEnd end = step(run))
            return *end;
    // However the run ends, the question on the engine's thread ends before it: the input is the
    // caller's and goes with the run.
    struct EndOffer {
        ~EndOffer() { ResumeOffer::End(); }
    } endOffer;
    for (auto step : {&OpenChannels, &ChooseWhatToMove, &HandOverSettingsAndApps, &SendFiles})
        if (StepEnd end = step(run))
            return *end;
    return EndOldPcRun(run);
}

} // namespace relocra_host

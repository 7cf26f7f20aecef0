// The old PC's steps between the pairing and the send: the offer to take up an interrupted migration,
// the channels to the new PC, the user's choice of what to move, and the settings and applications
// handed to the engine.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "AppListExports.h"
#include "AppMigrationTypes.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "Migration.h"
#include "OldPcChoices.h"
#include "OldPcRun.h"
#include "Pairing.h"
#include "PrefsyncExports.h"
#include "Prompts.h"
#include "ResumeOffer.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "platform/clock.h"

namespace relocra_host {

namespace {

// The questions of a new selection, asked until one is sound; a --select list ends the run when it is
// not. They end when the new PC leaves, and when its offer to resume comes only now: that is asked
// first, and a no goes back to the selection.
void AskForASelection(OldPcRun& run) {
    RunState& state = *run.state;
    auto mootOrOffer = [&state] { return state.NewPcGone() || ResumeOffer::Waiting(); };
    // A selection typed at the prompt that names what the old PC does not hold is refused with the
    // reason and asked again; one given with --select ends the run.
    for (;;) {
        run.selection = run.given ? run.given : AskSelection(run.in, run.out, run.err, mootOrOffer);
        if (!run.selection)
            break;
        run.chosenApps = ChosenApplications(run.apps, *run.selection, run.err);
        if (run.chosenApps && !ApplySelection(run.root, *run.selection, Chosen(*run.chosenApps), run.err))
            run.chosenApps.reset();
        // A selection too big for the new PC's room is said before anything is sent, and sent only
        // when the user wants it anyway.
        if (run.chosenApps &&
            !RoomForSelection(run.room, run.given ? nullptr : &run.in, run.out, run.err, mootOrOffer)) {
            UnSelectRoot();
            run.chosenApps.reset();
        }
        if (run.chosenApps || run.given)
            break;
    }
}

// The selection shown and asked for until the user settles on it, or on resuming the interrupted
// migration the new PC offered meanwhile.
StepEnd SelectOrResume(OldPcRun& run) {
    while (!run.resume) {
        ShowTree(run.root, run.out);
        ShowApplications(run.apps, run.out);
        AskForASelection(run);
        if (!Interrupted() && !run.state->NewPcGone() && !ResumeOffer::Close(run.chosenApps.has_value())) {
            if (run.chosenApps)
                UnSelectRoot();
            run.chosenApps.reset();
            run.selection.reset();
            run.out << "\n";
            run.resume = ResumeOffer::Settle();
            if (Interrupted() || run.state->NewPcGone())
                break;
            if (ResumeOffer::Unanswered())
                return ResumeUnanswered(run);
            continue;
        }
        break;
    }
    return std::nullopt;
}

} // namespace

// The tree is whole before the file channel connects: the new PC's offer to take up an interrupted
// migration waits for it, and the recovered selection is made in it.
StepEnd OfferToResume(OldPcRun& run) {
    if (!WaitForTree(run.out))
        return GiveUp(run, kFailure);
    run.interrupted = LastInterruptedTask();
    // A task database that cannot be read hides any interrupted migration: the user hears why none is
    // offered.
    if (!DataBaseManager::GetInstance()->IsInit())
        run.err << "relocra: the task database of this PC could not be read; an interrupted migration "
                   "cannot be offered for resuming, and this one is not recorded\n";
    ResumeOffer::Open(run.in, run.out, run.interrupted, run.resumeGiven, ReportsTo(run.state).newPcGone);
    return std::nullopt;
}

StepEnd OpenChannels(OldPcRun& run) {
    cargoline::RegisterSendFileCallback(ReportsTo(run.state).runEnd);
    if (!IntSendSocket(&ResumeOffer::Choice, &ResumeOffer::Started, nullptr)) {
        run.err << "relocra: the file channel to the new PC could not be connected\n";
        UnInit();
        return GiveUp(run, kFailure);
    }
    bool channel = false;
    for (int i = 0; i < 100 && !channel && !Interrupted(); ++i) {
        channel = cargoline::InitControlChannel(ReportsTo(run.state).newPcExit);
        if (!channel)
            platform::clock::SleepMs(100);
    }
    if (!channel) {
        run.err << "relocra: the control channel to the new PC could not be opened\n";
        return CloseChannelsAndGiveUp(run);
    }
    char* message = RecvMsgFromNewMachine("");
    run.room = FreeRoom(message);
    delete[] message;
    // From here every wait looks at the interrupt itself, and the new PC is told first that this one
    // leaves: the link must still be up for that.
    OnInterrupt([] {});
    return std::nullopt;
}

// The new PC names its last task as it starts to receive; when that is this PC's interrupted one, the
// user is asked (on the engine's thread) before anything else is. The new PC gone before anything is
// sent ends the question, and an interrupted migration stays open to be resumed; so does input that
// ended at the question.
StepEnd ChooseWhatToMove(OldPcRun& run) {
    run.resume = ResumeOffer::Settle();
    if (Interrupted())
        return TellNewPcAndGiveUp(run);
    if (run.state->NewPcGone())
        return NewPcLeftBeforeAnything(run);
    if (ResumeOffer::Unanswered())
        return ResumeUnanswered(run);
    if (StepEnd end = SelectOrResume(run))
        return end;
    if (run.resume) {
        run.out << "Resuming: what the interrupted migration held is sent, without what already arrived.\n";
        if (run.given)
            run.out << "The --select list is not used: the interrupted migration's own selection is.\n";
        run.out << std::flush;
        // The task taken up: the one of this pair of PCs, which the new PC named.
        const std::optional<InterruptedTask> resumed = ResumeOffer::Task();
        run.appsFollow = resumed && !TaskApplications(resumed->id).empty();
        return std::nullopt;
    }
    if (run.state->NewPcGone() && !Interrupted())
        return NewPcLeftBeforeAnything(run);
    if (!run.chosenApps) {
        if (!run.selection && !Interrupted())
            run.err << "relocra: nothing was selected\n";
        return TellNewPcAndGiveUp(run);
    }
    run.appsFollow = Chosen(*run.chosenApps) > 0;
    return std::nullopt;
}

StepEnd HandOverSettingsAndApps(OldPcRun& run) {
    // The settings are collected here, on the thread that initialised COM; they travel after the files.
    if (run.selection && !run.selection->settings.empty()) {
        std::vector<std::wstring> settings = run.selection->settings;
        std::vector<wchar_t*> names;
        for (auto& setting : settings)
            names.push_back(setting.data());
        GetSystemSettings(names.data(), static_cast<int>(names.size()));
    }
    // The choice of applications, every one of the list with its mark; a chosen one is installed on
    // the new PC after the files and settings.
    if (run.chosenApps && !run.apps.empty()) {
        std::vector<AppSelectData> items;
        for (size_t i = 0; i < run.apps.size(); ++i)
            items.push_back({run.apps[i].c_str(), (*run.chosenApps)[i]});
        GetAppSelectData(static_cast<int>(items.size()), items.data());
    }
    if (run.state->NewPcGone() && !Interrupted())
        return NewPcLeftBeforeAnything(run);
    return std::nullopt;
}

} // namespace relocra_host

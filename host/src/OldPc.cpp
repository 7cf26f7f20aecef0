// The old PC's flow: the scan, the PIN, the file channel, the selection and the send.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppListExports.h"
#include "AppMigrationTypes.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "HostMain.h"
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
#include "ResumeOffer.h"
#include "RunState.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "platform/air.h"
#include "platform/text.h"

namespace relocra_host {

using namespace std::chrono_literals;

namespace {

// What the pairing told before its answer of a wrong PIN (the codes from `from` up to `until`): a new
// PIN on the new PC, and a pause before the new PC takes the next one.
std::string WhatFollowsAWrongPin(size_t from, size_t until) {
    std::string words;
    for (;;) {
        std::string text;
        int32_t code = PairCodes::Instance().WaitFor(
            {PAIR_EVENT_AUTH_FAILED_3_TIMES, PAIR_EVENT_NEW_PC_PAUSED}, from, &text, std::chrono::seconds(0));
        if (code == 0 || from > until)
            break;
        if (code == PAIR_EVENT_AUTH_FAILED_3_TIMES)
            words += "Three wrong PINs: the new PC shows a new one.\n";
        else
            words += OldPcPauseWords(text);
    }
    return words;
}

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

// The pairing link is ended once, whether by the Ctrl-C's steps on their thread or by the flow here:
// a second caller waits until the first one is through.
void EndPairingLink() {
    static std::once_flag once;
    std::call_once(once, [] { OldMacDisConnect(); });
}

} // namespace

int RunOldPc(const std::optional<std::string>& wanted, const std::optional<Selection>& given,
             std::optional<bool> resumeGiven, std::istream& in, std::ostream& out, std::ostream& err) {
    StartServices(PAIR_SIDE_OLD_PC);
    auto linkGone = [] { return !platform::air::CurrentLink().has_value(); };
    auto giveUp = [&](int code) {
        if (Interrupted())
            err << "relocra: stopped\n";
        if (InitFolder())
            UnInit();
        EndPairingLink();
        StopServices(linkGone);
        return Interrupted() ? kInterruptedExitCode : code;
    };
    // Until the channels to the new PC are up, a Ctrl-C takes the link down at once: the waits for
    // the network and the file channel end with it.
    OnInterrupt([] { EndPairingLink(); });

    // The old PC's folders are read while it looks for the new PC and pairs; a --select list is
    // checked against them first, so that a mistyped path is said before any PIN.
    DirTreeNode* root = Init();
    if (!root) {
        err << "relocra: the old PC's folders could not be read\n";
        return giveUp(kFailure);
    }
    const std::vector<std::u16string> apps = ApplicationList();
    if (given && (!WaitForTree(out) || !CheckSelection(root, apps, *given, err)))
        return giveUp(kUsageExitCode);

    out << "Looking for new PCs...\n" << std::flush;
    std::vector<std::string> names = Scan(wanted, out);
    if (Interrupted())
        return giveUp(kFailure);
    if (wanted && std::find(names.begin(), names.end(), *wanted) == names.end()) {
        err << "relocra: " << NotInRange(*wanted, names) << "\n";
        return giveUp(kFailure);
    }
    if (names.empty()) {
        err << "relocra: no new PC's network is in range\n";
        return giveUp(kFailure);
    }
    std::optional<std::string> network = ChooseNetwork(names, wanted, in, out);
    if (!network) {
        if (!Interrupted())
            err << "relocra: no network was chosen\n";
        return giveUp(kFailure);
    }
    out << "Joining " << *network << "...\n" << std::flush;
    ConnectService(network->c_str());

    const std::set<int32_t> failures = {PAIR_EVENT_LOW_WIFI_CONNECT_FAILED,
                                        PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED,
                                        PAIR_EVENT_CHANNEL_FAILED,
                                        PAIR_EVENT_PROTOCOL_MISMATCH,
                                        PAIR_EVENT_CONNECT_TIMEOUT,
                                        PAIR_EVENT_DHCP_FAILED,
                                        PAIR_EVENT_PEER_EXIT,
                                        PAIR_EVENT_PIN_TOO_LATE,
                                        PAIR_EVENT_PIN_CHECK_DROPPED,
                                        PAIR_EVENT_PIN_ANSWER_MALFORMED,
                                        PAIR_EVENT_NEW_PC_ENDED_PAIRING};
    size_t seen = 0;
    std::set<int32_t> verified = failures;
    verified.insert(PAIR_EVENT_PROTOCOL_VERIFIED);
    int32_t code = WaitForTheNewPc(verified, seen, out);
    if (code != PAIR_EVENT_PROTOCOL_VERIFIED) {
        // Before the protocol is agreed, a failed pairing connection is a new PC that did not answer
        // on its network or its port.
        if ((code == 0 && !Interrupted()) || code == PAIR_EVENT_CHANNEL_FAILED)
            err << "relocra: " << kNewPcNoAnswer << "\n";
        else if (code)
            err << "relocra: " << PairFailure(code) << "\n";
        return giveUp(kFailure);
    }

    // The pairing's own answer to each PIN: a wrong one, or its end (connected, or failed). What
    // follows a wrong one (a new PIN on the new PC, a pause before it takes the next) is told before
    // it, and read back once it comes.
    std::set<int32_t> verdicts = failures;
    verdicts.insert(PAIR_EVENT_HIGH_WIFI_CONNECTED);
    std::set<int32_t> answers = verdicts;
    answers.insert(PAIR_EVENT_CLIENT_AUTH_FAILED);
    // The new PC may pause while this PC waits for its user: the typed PIN then waits for its end, or,
    // when the pause drew a new PIN, is not sent.
    answers.insert(PAIR_EVENT_NEW_PC_PAUSED);
    answers.insert(PAIR_EVENT_NEW_PC_NEW_PIN);
    // A prompt for a PIN the pairing no longer waits for ends.
    auto pairingEnded = [&] {
        size_t from = seen;
        return PairCodes::Instance().WaitFor(verdicts, from, nullptr, std::chrono::seconds(0)) != 0;
    };
    // Where the codes of the PIN's answer begin.
    size_t answered = seen;
    out << "Enter the PIN the new PC shows.\n";
    for (;;) {
        std::optional<std::string> pin = ReadPin(in, out, pairingEnded);
        // The PIN typed was not sent, as a pause drew a new one: asked for again once the pause ends.
        bool askAgain = false;
        if (!pin && pairingEnded()) {
            out << "\n";
            code = PairCodes::Instance().WaitFor(verdicts, seen, nullptr, std::chrono::seconds(0));
        } else if (!pin) {
            if (!Interrupted())
                err << "relocra: no PIN was typed\n";
            return giveUp(kFailure);
        } else {
            // A PIN given before the conversation starts waiting for it is dropped by that wait; it is
            // given again until the pairing answers, as a user would retype it.
            size_t from = seen;
            answered = seen;
            // Each wait of the pairing after the PIN has its bound in the services, which answer with
            // a code at its end: a wrong PIN, a failed connection, a network not joined.
            for (;;) {
                EnterPinCodeProc(pin->c_str());
                std::string text;
                size_t after = from;
                code = PairCodes::Instance().WaitFor(answers, after, &text, 3s);
                if (code == PAIR_EVENT_NEW_PC_PAUSED) {
                    out << "The new PC pauses its PIN attempts after wrong PINs; it takes the PIN typed in "
                        << PauseWords(text) << ".\n"
                        << std::flush;
                    from = after;
                    answered = after;
                    continue;
                }
                if (code == PAIR_EVENT_NEW_PC_NEW_PIN) {
                    out << "The new PC pauses its PIN attempts after wrong PINs for " << PauseWords(text)
                        << ", and the PIN typed was not sent. The new PC now shows a new PIN; type it once "
                           "the pause ends.\n"
                        << std::flush;
                    from = after;
                    code = WaitForTheNewPc(verified, from, out);
                    askAgain = code == PAIR_EVENT_PROTOCOL_VERIFIED;
                    // Not heard again, as before the first PIN: a new PC that did not answer.
                    if ((code == 0 && !Interrupted()) || code == PAIR_EVENT_CHANNEL_FAILED) {
                        err << "relocra: " << kNewPcNoAnswer << "\n";
                        return giveUp(kFailure);
                    }
                    break;
                }
                if (code != 0 || Interrupted()) {
                    from = after;
                    break;
                }
            }
            seen = from;
        }
        if (askAgain) {
            out << "Enter the PIN the new PC shows now.\n";
            continue;
        }
        if (code == PAIR_EVENT_HIGH_WIFI_CONNECTED)
            break;
        if (code == PAIR_EVENT_CLIENT_AUTH_FAILED) {
            out << "Wrong PIN.\n" << WhatFollowsAWrongPin(answered, AfterAWrongPin(seen));
            continue;
        }
        if (code)
            err << "relocra: " << PairFailure(code) << "\n";
        return giveUp(kFailure);
    }
    out << "Connected to the new PC.\n" << std::flush;
    // From here on the new PC may leave at any moment, its user's Ctrl-C included: what this PC asks
    // then is no longer wanted.
    WatchNewPc(seen);

    // The tree is whole before the file channel connects: the new PC's offer to take up an
    // interrupted migration waits for it, and the recovered selection is made in it.
    if (!WaitForTree(out))
        return giveUp(kFailure);
    const std::optional<InterruptedTask> interrupted = LastInterruptedTask();
    // A task database that cannot be read hides any interrupted migration: the user hears why none is
    // offered.
    if (!DataBaseManager::GetInstance()->IsInit())
        err << "relocra: the task database of this PC could not be read; an interrupted migration cannot "
               "be offered for resuming, and this one is not recorded\n";
    ResumeOffer::Open(in, out, interrupted, resumeGiven);
    // However the run ends, the question on the engine's thread ends before it: the input is the
    // caller's and goes with the run.
    struct EndOffer {
        ~EndOffer() { ResumeOffer::End(); }
    } endOffer;

    RegisterSendFileCallback(&OnRunEnd);
    if (!IntSendSocket(&ResumeOffer::Choice, &ResumeOffer::Started, nullptr)) {
        err << "relocra: the file channel to the new PC could not be connected\n";
        UnInit();
        return giveUp(kFailure);
    }
    bool channel = false;
    for (int i = 0; i < 100 && !channel && !Interrupted(); ++i) {
        channel = InitControlChannel(&OnNewPcExit);
        if (!channel)
            std::this_thread::sleep_for(100ms);
    }
    if (!channel) {
        err << "relocra: the control channel to the new PC could not be opened\n";
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    }
    char* message = RecvMsgFromNewMachine("");
    const std::map<std::string, uint64_t> room = FreeRoom(message);
    delete[] message;
    // From here every wait looks at the interrupt itself, and the new PC is told first that this one
    // leaves: the link must still be up for that.
    OnInterrupt([] {});

    // The new PC names its last task as it starts to receive; when that is this PC's interrupted
    // one, the user is asked (on the engine's thread) before anything else is.
    bool resume = ResumeOffer::Settle();
    // The new PC gone before anything is sent: the question ends, and an interrupted migration stays
    // open to be resumed.
    auto newPcLeft = [&] {
        err << "\nrelocra: the new PC left; nothing was sent"
            << (interrupted ? ", and the interrupted migration can still be resumed" : "")
            << ". Run relocra new-pc and relocra old-pc again to migrate.\n";
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    };
    // The input ended at the question to resume: no answer, as at the other questions. The interrupted
    // migration stays open; this PC stops before it sends anything.
    auto unanswered = [&] {
        err << "\nrelocra: no answer was typed to resume the interrupted migration; it stays open. Run "
               "relocra new-pc and relocra old-pc again and answer y or n, or give old-pc --resume yes or "
               "--resume no.\n";
        NotifyNewPcExit();
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    };
    if (Interrupted()) {
        NotifyNewPcExit();
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    }
    if (NewPcGone())
        return newPcLeft();
    if (ResumeOffer::Unanswered())
        return unanswered();
    std::optional<Selection> selection;
    std::optional<std::vector<int32_t>> chosenApps;
    bool appsFollow = false;
    // The task taken up: the one of this pair of PCs, which the new PC named.
    std::optional<InterruptedTask> resumed;
    // The questions of a new selection end when the new PC leaves, and when its offer to resume comes
    // only now: that is asked first, and a no goes back to the selection.
    auto mootOrOffer = [] { return NewPcGone() || ResumeOffer::Waiting(); };
    while (!resume) {
        ShowTree(root, out);
        ShowApplications(apps, out);
        // A selection typed at the prompt that names what the old PC does not hold is refused with the
        // reason and asked again; one given with --select ends the run.
        for (;;) {
            selection = given ? given : AskSelection(in, out, err, mootOrOffer);
            if (!selection)
                break;
            chosenApps = ChosenApplications(apps, *selection, err);
            if (chosenApps && !ApplySelection(root, *selection, Chosen(*chosenApps), err))
                chosenApps.reset();
            // A selection too big for the new PC's room is said before anything is sent, and sent only
            // when the user wants it anyway.
            if (chosenApps && !RoomForSelection(room, given ? nullptr : &in, out, err, mootOrOffer)) {
                UnSelectRoot();
                chosenApps.reset();
            }
            if (chosenApps || given)
                break;
        }
        if (!Interrupted() && !NewPcGone() && !ResumeOffer::Close(chosenApps.has_value())) {
            if (chosenApps)
                UnSelectRoot();
            chosenApps.reset();
            selection.reset();
            out << "\n";
            resume = ResumeOffer::Settle();
            if (Interrupted() || NewPcGone())
                break;
            if (ResumeOffer::Unanswered())
                return unanswered();
            continue;
        }
        break;
    }
    if (resume) {
        out << "Resuming: what the interrupted migration held is sent, without what already arrived.\n";
        if (given)
            out << "The --select list is not used: the interrupted migration's own selection is.\n";
        out << std::flush;
        resumed = ResumeOffer::Task();
        appsFollow = resumed && !TaskApplications(resumed->id).empty();
    } else {
        if (NewPcGone() && !Interrupted())
            return newPcLeft();
        if (!chosenApps) {
            if (!selection && !Interrupted())
                err << "relocra: nothing was selected\n";
            NotifyNewPcExit();
            UnInit();
            UnitSocket();
            return giveUp(kFailure);
        }
        appsFollow = Chosen(*chosenApps) > 0;
    }
    // The settings are collected here, on the thread that initialised COM; they travel after the files.
    if (selection && !selection->settings.empty()) {
        std::vector<std::wstring> settings = selection->settings;
        std::vector<wchar_t*> names;
        for (auto& setting : settings)
            names.push_back(setting.data());
        GetSystemSettings(names.data(), static_cast<int>(names.size()));
    }
    // The choice of applications, every one of the list with its mark; a chosen one is installed on
    // the new PC after the files and settings.
    if (chosenApps && !apps.empty()) {
        std::vector<AppSelectData> items;
        for (size_t i = 0; i < apps.size(); ++i)
            items.push_back({apps[i].c_str(), (*chosenApps)[i]});
        GetAppSelectData(static_cast<int>(items.size()), items.data());
    }
    if (NewPcGone() && !Interrupted())
        return newPcLeft();

    // A Ctrl-C while the migration runs ends this PC at once, as a closed program would: the engine's
    // cancel would close the task for good, while a task left open is offered for resuming the next
    // time the two PCs meet. The new PC is told that this one leaves.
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
    if (!StartSendFiles(&OnSendProgress, 0, nullptr, &OnResult, &OnOldPcCancelled)) {
        err << "relocra: the send could not be started\n";
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    }
    out << "Sending:\n";
    // A new PC that stopped answering (its PC died, its program was killed, it sleeps or hangs) is said
    // within seconds, at every stage: the files, the settings, the installs and the wait for its results.
    LinkWatch newPcWatch(
        {.live = &NewPcAnswers,
         .over = [] { return RunEnded() || NewPcLeft(); },
         .gone =
             [&out] {
                 bool filesThrough = false;
                 {
                     std::lock_guard<std::mutex> lock(TheRun().mutex);
                     filesThrough = TheRun().resultArrived;
                 }
                 out << NotAnsweringWords(filesThrough) << std::flush;
             },
         .back = [&out] { out << "The new PC answers again; the migration goes on.\n"
                              << std::flush; },
         .bound = nullptr,
         .sayAfterMs = kNotAnsweringSaidAfterMs,
         .boundMs = 0});
    bool ended = ShowProgress(
        [](uint64_t* total, uint64_t* done, uint64_t* earlier) { GetSendFileStatus(total, done, earlier); },
        appsFollow, out);
    if (!ended || Interrupted())
        WaitForEnd(30s);
    newPcWatch.Stop();
    OnInterrupt([] {});
    // The run's own task, as the engine recorded or took it up (0: none): another run of this PC may
    // have recorded a newer one meanwhile.
    const int32_t task = cargoline::SendTask();
    TakeKeptBeside(&GetSendKeptBesideFiles);
    TakeSendCounts();
    if (resume) {
        // The engine's counts are the whole task's: so are the files kept beside others.
        NoteResumed();
        std::vector<std::pair<std::wstring, std::wstring>> kept;
        DataBaseManager::GetInstance()->QueryKeptFileInfoByID(task, kept);
        SetKeptBeside(std::move(kept));
    }
    // What the new PC did with the settings and applications counts for the exit code as the files
    // do: a setting whose result never came is not known to be there.
    int64_t appsFailed = 0;
    for (const HistoryApp& app : task > 0 ? TaskApplications(task) : std::vector<HistoryApp>{})
        appsFailed += app.downloadStatus != APP_DOWNLOAD_INSTALLED ? 1 : 0;
    const size_t settingsAsked = selection ? selection->settings.size() : 0;
    NoteSettingsAndApplications(MigrationResults::Instance().SettingsArrived()
                                    ? SettingsNotApplied(MigrationResults::Instance().Settings())
                                    : static_cast<int64_t>(settingsAsked),
                                appsFailed);
    // The new PC's user stopped it: the task stays open for the next meeting of the two PCs. Said as the
    // task's record has it: a stop that came once the record closed the task (every item's result was
    // in) cut nothing, and a resume would never be offered.
    if (NewPcLeft() && task > 0 && !InterruptedTaskById(task))
        NewPcLeftAfterTheEnd();
    const bool newPcStopped = NewPcLeft();
    // A new PC that gave up waiting for this PC (it slept, or hung) said so as it left, and keeps the
    // migration open as this PC does.
    if (newPcStopped)
        out << (cargoline::NewPcGaveUp() ? "The new PC gave up waiting for this PC, which did not answer; "
                                         : "The new PC stopped the migration; ")
            << kResumeWords;
    PrintSummary(out, OldPcApplicationResults(task, newPcStopped && !cargoline::NewPcGaveUp()), newPcStopped);
    if (const std::wstring reason = cargoline::SendStopReason(); !reason.empty())
        err << "relocra: " << platform::WideToUtf8(reason) << "\n";
    UnInit();
    UnitSocket();
    EndPairingLink();
    StopServices(linkGone);
    return RunExitCode();
}

} // namespace relocra_host

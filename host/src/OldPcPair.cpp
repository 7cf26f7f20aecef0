// The old PC's first steps: its folders read, the new PC's network found and joined, and the PIN typed
// until the pairing connects.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppListExports.h"
#include "HostMain.h"
#include "Interrupt.h"
#include "Migration.h"
#include "OldPcChoices.h"
#include "OldPcRun.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "Prompts.h"
#include "RunState.h"
#include "ServiceExports.h"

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

std::set<int32_t> Verified() {
    std::set<int32_t> verified = PairingFailures();
    verified.insert(PAIR_EVENT_PROTOCOL_VERIFIED);
    return verified;
}

// The pairing's own answer to each PIN: a wrong one, or its end (connected, or failed).
std::set<int32_t> Verdicts() {
    std::set<int32_t> verdicts = PairingFailures();
    verdicts.insert(PAIR_EVENT_HIGH_WIFI_CONNECTED);
    return verdicts;
}

// What the pairing answers to a typed PIN: its verdict, or a wrong PIN. The new PC may pause while this
// PC waits for its user: the typed PIN then waits for its end, or, when the pause drew a new PIN, is
// not sent.
struct PinAnswer {
    int32_t code = 0;
    bool askAgain = false; // a pause drew a new PIN: asked for again once the pause ends
    StepEnd end;           // the new PC was not heard again
};

// A PIN given before the conversation starts waiting for it is dropped by that wait; it is given again
// until the pairing answers, as a user would retype it. Each wait of the pairing after the PIN has its
// bound in the services, which answer with a code at its end: a wrong PIN, a failed connection, a
// network not joined. answered: where the codes of the PIN's answer begin.
PinAnswer SendPin(OldPcRun& run, const std::string& pin, size_t& answered) {
    std::set<int32_t> answers = Verdicts();
    answers.insert(PAIR_EVENT_CLIENT_AUTH_FAILED);
    answers.insert(PAIR_EVENT_NEW_PC_PAUSED);
    answers.insert(PAIR_EVENT_NEW_PC_NEW_PIN);
    answers.insert(PAIR_EVENT_PIN_WAITS_ITS_TURN);
    PinAnswer answer;
    size_t from = run.seen;
    answered = run.seen;
    for (;;) {
        EnterPinCodeProc(pin.c_str());
        std::string text;
        size_t after = from;
        answer.code = PairCodes::Instance().WaitFor(answers, after, &text, 3s);
        if (answer.code == PAIR_EVENT_PIN_WAITS_ITS_TURN) {
            run.out << "The new PC checks another PC's PIN first; this PC waits for its turn, up to "
                    << PauseWords(text) << ".\n"
                    << std::flush;
            from = after;
            continue;
        }
        if (answer.code == PAIR_EVENT_NEW_PC_PAUSED) {
            run.out << "The new PC pauses its PIN attempts after wrong PINs; it takes the PIN typed in "
                    << PauseWords(text) << ".\n"
                    << std::flush;
            from = after;
            answered = after;
            continue;
        }
        if (answer.code == PAIR_EVENT_NEW_PC_NEW_PIN) {
            if (NoPause(text))
                run.out << "The PIN typed was not checked: the new PC now shows a new PIN, drawn after wrong "
                           "PINs (another PC's) meanwhile; type it.\n";
            else
                run.out << "The new PC pauses its PIN attempts after wrong PINs for " << PauseWords(text)
                        << ", and the PIN typed was not checked. The new PC now shows a new PIN; type it "
                           "once the pause ends.\n";
            run.out << std::flush;
            from = after;
            answer.code = WaitForTheNewPc(Verified(), from, run.out);
            answer.askAgain = answer.code == PAIR_EVENT_PROTOCOL_VERIFIED;
            // Not heard again, as before the first PIN: a new PC that did not answer.
            if ((answer.code == 0 && !Interrupted()) || answer.code == PAIR_EVENT_CHANNEL_FAILED) {
                run.err << "relocra: " << kNewPcNoAnswer << "\n";
                answer.end = GiveUp(run, kFailure);
                return answer;
            }
            break;
        }
        if (answer.code != 0 || Interrupted()) {
            from = after;
            break;
        }
    }
    run.seen = from;
    return answer;
}

} // namespace

const std::set<int32_t>& PairingFailures() {
    static const std::set<int32_t> failures = {PAIR_EVENT_LOW_WIFI_CONNECT_FAILED,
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
    return failures;
}

// The old PC's folders are read while it looks for the new PC and pairs; a --select list is checked
// against them first, so that a mistyped path is said before any PIN.
StepEnd ReadOldPcFolders(OldPcRun& run) {
    run.root = Init();
    if (!run.root) {
        run.err << "relocra: the old PC's folders could not be read\n";
        return GiveUp(run, kFailure);
    }
    run.apps = ApplicationList();
    if (run.given && (!WaitForTree(run.out) || !CheckSelection(run.root, run.apps, *run.given, run.err)))
        return GiveUp(run, kUsageExitCode);
    return std::nullopt;
}

StepEnd FindTheNewPc(OldPcRun& run) {
    run.out << "Looking for new PCs...\n" << std::flush;
    std::vector<std::string> names = Scan(run.wanted, run.out);
    if (Interrupted())
        return GiveUp(run, kFailure);
    if (run.wanted && std::find(names.begin(), names.end(), *run.wanted) == names.end()) {
        run.err << "relocra: " << NotInRange(*run.wanted, names) << "\n";
        return GiveUp(run, kFailure);
    }
    if (names.empty()) {
        run.err << "relocra: no new PC's network is in range\n";
        return GiveUp(run, kFailure);
    }
    std::optional<std::string> network = ChooseNetwork(names, run.wanted, run.in, run.out);
    if (!network) {
        if (!Interrupted())
            run.err << "relocra: no network was chosen\n";
        return GiveUp(run, kFailure);
    }
    run.out << "Joining " << *network << "...\n" << std::flush;
    ConnectService(network->c_str());

    int32_t code = WaitForTheNewPc(Verified(), run.seen, run.out);
    if (code != PAIR_EVENT_PROTOCOL_VERIFIED) {
        // Before the protocol is agreed, a failed pairing connection is a new PC that did not answer
        // on its network or its port.
        if ((code == 0 && !Interrupted()) || code == PAIR_EVENT_CHANNEL_FAILED)
            run.err << "relocra: " << kNewPcNoAnswer << "\n";
        else if (code)
            run.err << "relocra: " << PairFailure(code) << "\n";
        return GiveUp(run, kFailure);
    }
    return std::nullopt;
}

// What follows a wrong PIN (a new PIN on the new PC, a pause before it takes the next) is told before
// it, and read back once it comes.
StepEnd PairWithPin(OldPcRun& run) {
    const std::set<int32_t> verdicts = Verdicts();
    // A prompt for a PIN the pairing no longer waits for ends.
    auto pairingEnded = [&] {
        size_t from = run.seen;
        return PairCodes::Instance().WaitFor(verdicts, from, nullptr, std::chrono::seconds(0)) != 0;
    };
    // A pause the new PC said while the prompt waits is told at once.
    const std::set<int32_t> pauses = {PAIR_EVENT_PAUSED_AT_PROMPT, PAIR_EVENT_NEW_PIN_AT_PROMPT};
    auto pauseTold = [&] {
        size_t from = run.seen;
        return PairCodes::Instance().WaitFor(pauses, from, nullptr, std::chrono::seconds(0)) != 0;
    };
    // Where the codes of the PIN's answer begin.
    size_t answered = run.seen;
    run.out << "Enter the PIN the new PC shows.\n";
    for (;;) {
        std::optional<std::string> pin =
            ReadPin(run.in, run.out, [&] { return pairingEnded() || pauseTold(); });
        PinAnswer answer;
        if (!pin && !pairingEnded() && pauseTold()) {
            std::string text;
            const int32_t code =
                PairCodes::Instance().WaitFor(pauses, run.seen, &text, std::chrono::seconds(0));
            if (code == PAIR_EVENT_NEW_PIN_AT_PROMPT && NoPause(text)) {
                run.out
                    << "\nThe new PC now shows a new PIN, drawn after wrong PINs (another PC's); type it.\n"
                    << "Enter the PIN the new PC shows now.\n";
            } else {
                run.out << "\nThe new PC pauses its PIN attempts after wrong PINs (another PC's); it takes "
                           "the next PIN in "
                        << PauseWords(text) << ".";
                if (code == PAIR_EVENT_NEW_PIN_AT_PROMPT)
                    run.out << " The new PC now shows a new PIN; type it (this PC sends it once the pause "
                               "ends).\n"
                            << "Enter the PIN the new PC shows now.\n";
                else
                    run.out << " Type the PIN meanwhile.\n";
            }
            run.out << std::flush;
            continue;
        }
        if (!pin && pairingEnded()) {
            run.out << "\n";
            answer.code = PairCodes::Instance().WaitFor(verdicts, run.seen, nullptr, std::chrono::seconds(0));
        } else if (!pin) {
            if (!Interrupted())
                run.err << "relocra: no PIN was typed\n";
            return GiveUp(run, kFailure);
        } else {
            answer = SendPin(run, *pin, answered);
            if (answer.end)
                return answer.end;
        }
        if (answer.askAgain) {
            run.out << "Enter the PIN the new PC shows now.\n";
            continue;
        }
        if (answer.code == PAIR_EVENT_HIGH_WIFI_CONNECTED)
            break;
        if (answer.code == PAIR_EVENT_CLIENT_AUTH_FAILED) {
            run.out << "Wrong PIN.\n" << WhatFollowsAWrongPin(answered, AfterAWrongPin(run.seen));
            continue;
        }
        if (answer.code)
            run.err << "relocra: " << PairFailure(answer.code) << "\n";
        return GiveUp(run, kFailure);
    }
    run.out << "Connected to the new PC.\n" << std::flush;
    // From here on the new PC may leave at any moment, its user's Ctrl-C included: what this PC asks
    // then is no longer wanted.
    run.state->WatchNewPc(run.seen);
    return std::nullopt;
}

} // namespace relocra_host

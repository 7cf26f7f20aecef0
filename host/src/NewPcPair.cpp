// The new PC's first steps: its network started with the PIN shown, and the pairing until the old PC
// joins it.
#include <chrono>
#include <iostream>
#include <string>

#include "Interrupt.h"
#include "Migration.h"
#include "NewPcRun.h"
#include "Pairing.h"
#include "PeerStateExports.h"
#include "ServiceExports.h"
#include "platform/air.h"
#include "platform/machine.h"

namespace relocra_host {

namespace {

// Why the network did not start: one air carries one new PC, whose network takes the hosted network's
// only address.
void SayWhyNoNetwork(std::ostream& err) {
    std::string other;
    for (const auto& onAir : platform::air::Networks())
        if (onAir.host != platform::Machine::Current().Root().string())
            other = onAir.ssid;
    if (!other.empty())
        err << "relocra: the new PC's network could not be started: another new PC's network (" << other
            << ") is on this air, and one air carries one new PC; end that one or use another air\n";
    else
        err << "relocra: the new PC's network could not be started\n";
}

// How the pairing failed before the old PC joined.
void SayWhyNotPaired(std::ostream& err, int32_t code, const std::string& text) {
    if (code == PAIR_EVENT_PIN_ATTEMPTS_SPENT)
        err << "relocra: " << text
            << " wrong PINs were tried; this PC ended its pairing so that nobody can guess the PIN. Run "
               "relocra new-pc again to pair.\n";
    else if (code == PAIR_EVENT_CONNECT_TIMEOUT)
        // The pairing network is gone by now: a new pairing takes both programs started again.
        err << "relocra: the old PC did not join this PC's network; nothing was moved. Run relocra "
               "new-pc and relocra old-pc again to pair anew.\n";
    else if (code != 0)
        err << "relocra: " << PairFailure(code) << "\n";
    else if (Interrupted())
        err << "relocra: stopped\n";
}

} // namespace

// The name and the PIN are shown once the network is up and the pairing listens: a PIN shown for a
// network that then fails to start would send the user to the old PC for nothing.
StepEnd StartNewPcNetwork(NewPcRun& run) {
    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    std::string network = name ? name : "";
    std::string shownPin = pin ? pin : "";
    delete[] name;
    delete[] pin;
    int32_t built = 0;
    if (!network.empty() && !shownPin.empty())
        built = PairCodes::Instance().WaitFor({PAIR_EVENT_SERVER_LISTENING, PAIR_EVENT_LOW_WIFI_BUILD_FAILED,
                                               PAIR_EVENT_CHANNEL_FAILED, PAIR_EVENT_WIFI_CLOSED,
                                               PAIR_EVENT_BACK_MAIN_WINDOW},
                                              run.seen, nullptr, std::chrono::minutes(2));
    if (built != PAIR_EVENT_SERVER_LISTENING) {
        if (Interrupted())
            run.err << "relocra: stopped\n";
        else
            SayWhyNoNetwork(run.err);
        CloseTheNetwork();
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    run.out << "Network: " << network << "\n";
    run.out << "PIN: " << shownPin << "\n";
    run.out << "On the old PC, run relocra old-pc, choose this network and type the PIN.\n" << std::flush;
    return std::nullopt;
}

StepEnd WaitForTheOldPc(NewPcRun& run) {
    for (;;) {
        std::string text;
        int32_t code = PairCodes::Instance().WaitFor(
            {PAIR_EVENT_PEER_JOINED_HIGH_WIFI, PAIR_EVENT_PIN_RESET, PAIR_EVENT_SERVER_AUTH_FAILED,
             PAIR_EVENT_LOW_WIFI_BUILD_FAILED, PAIR_EVENT_HIGH_WIFI_BUILD_FAILED, PAIR_EVENT_CHANNEL_FAILED,
             PAIR_EVENT_PROTOCOL_MISMATCH, PAIR_EVENT_WIFI_CLOSED, PAIR_EVENT_BACK_MAIN_WINDOW,
             PAIR_EVENT_CONNECT_TIMEOUT, PAIR_EVENT_PIN_PAUSED, PAIR_EVENT_PIN_ATTEMPTS_SPENT},
            run.seen, &text, std::chrono::hours(24));
        if (code == PAIR_EVENT_PEER_JOINED_HIGH_WIFI)
            break;
        if (code == PAIR_EVENT_SERVER_AUTH_FAILED) {
            run.out << "A wrong PIN was tried.\n" << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_RESET) {
            run.out << "PIN: " << text << "\n" << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_PAUSED) {
            run.out << NewPcPauseWords(text) << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PROTOCOL_MISMATCH) {
            // Only that PC's connection was turned away: the old PC may still come.
            run.out << "A PC of another version tried to pair with this one and was turned away; this PC "
                       "goes on waiting for the old PC.\n"
                    << std::flush;
            continue;
        }
        SayWhyNotPaired(run.err, code, text);
        CloseTheNetwork();
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    run.out << "The old PC joined; waiting for it to connect the file channel.\n" << std::flush;
    return std::nullopt;
}

} // namespace relocra_host

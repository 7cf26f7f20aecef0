// The end a signal's default action gives, from inside a handler that could not deal with it.
#pragma once

#include <csignal>

namespace platform {

// Puts the default action back: a fault repeats when the handler returns and now ends the process; a sent
// signal must be sent again.
inline void EndBySignal(int sig, const siginfo_t* info) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (info->si_code <= 0)
        raise(sig);
}

} // namespace platform

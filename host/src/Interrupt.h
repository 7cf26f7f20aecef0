// Ctrl-C for the host. The signals are blocked in every thread (the libraries' threads inherit the
// mask from the main thread), and one watcher thread takes them with sigwait, so the cancel steps run
// on an ordinary thread where they may lock, log and send, never inside a signal handler.
#pragma once

#include <functional>

namespace relocra_host {

// Blocks SIGINT, SIGTERM and SIGHUP and starts the watcher. Call once, first thing in main, before
// any thread exists.
void InstallInterruptWatcher();

// Whether the user asked to stop.
bool Interrupted();

// The steps that cancel what runs now (replacing earlier ones); they run once, on the watcher
// thread, at the first signal. A second signal ends the process at once with exit code 130.
void OnInterrupt(std::function<void()> cancel);

// Called by the cancel steps when the signal came once nothing was left to stop (every item's result
// was in): it stopped nothing, and the run ends as it stands. A later signal runs the steps of then.
void ForgiveInterrupt();

// The run's last step is through: nothing is left to stop. A first signal from now on is forgiven (the
// run ends as its record has it); a second one ends the process at once, as ever. A signal that came
// before keeps the steps it ran and what they decided.
void NothingLeftToStop();

// Whether the user asked to stop, once cancel steps that run now are through: what they decide (a stop,
// or nothing stopped) is then known.
bool InterruptedOnceItsStepsRan();

// The run's exit code was shown to the user: a second signal, which otherwise ends the process at
// once with 130, ends it with this code.
void KeepExitCode(int code);

// For tests: behaves as if the signal had come.
void RaiseInterruptForTest();

constexpr int kInterruptedExitCode = 130;

} // namespace relocra_host

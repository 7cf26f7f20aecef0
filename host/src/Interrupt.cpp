#include "Interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/locking.h"

namespace relocra_host {

namespace {

std::atomic<bool> g_interrupted{false};
// The watcher's own record of a first signal whose steps were not forgiven: the steps run on a thread of
// their own, so a second signal is heard while they still wait.
std::atomic<bool> g_signalled{false};
std::atomic<int> g_keptExitCode{-1};
locking::Mutex g_cancelMutex;
// Held while cancel steps run.
locking::Mutex g_stepsMutex;
// Never destroyed: the watcher thread may still take the steps out while the process ends.
std::function<void()>& g_cancel GUARDED_BY(g_cancelMutex) = *new std::function<void()>();

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The first signal: the flag is set and the steps run under one hold of the steps' lock, so that the
// flag read under that lock is the steps' decision (a stop, or a Ctrl-C forgiven once nothing was left
// to stop), never the flag before its steps began.
void RaiseInterrupt() {
    locking::MutexLock running(g_stepsMutex);
    g_interrupted = true;
    std::function<void()> cancel;
    {
        locking::MutexLock lock(g_cancelMutex);
        cancel = std::move(g_cancel);
        g_cancel = nullptr;
    }
    if (cancel)
        cancel();
}

} // namespace

void InstallInterruptWatcher() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set = WatchedSignals();
        // A shell starts background jobs with SIGINT ignored; the demo's processes must still hear it.
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0)
                    continue;
                if (g_signalled.exchange(true)) {
                    // The user insists: the cancel steps did not end the run in time. Once the run's
                    // code was shown, it is the one the process ends with.
                    if (int kept = g_keptExitCode.load(); kept >= 0)
                        _exit(kept);
                    static const char text[] = "\nrelocra: stopped\n";
                    ssize_t ignored = write(STDERR_FILENO, text, sizeof(text) - 1);
                    (void)ignored;
                    _exit(kInterruptedExitCode);
                }
                // The steps may wait a while (for the other PC to take what it was sent): the screen says
                // meanwhile that a second Ctrl-C stops at once, so this thread goes on listening.
                std::thread(RaiseInterrupt).detach();
            }
        }).detach();
    });
}

bool Interrupted() {
    return g_interrupted.load();
}

void OnInterrupt(std::function<void()> cancel) {
    bool runNow = false;
    {
        locking::MutexLock lock(g_cancelMutex);
        if (g_interrupted.load())
            runNow = true;
        else
            g_cancel = std::move(cancel);
    }
    // A signal that came before the steps were known still cancels them.
    if (runNow && cancel) {
        locking::MutexLock running(g_stepsMutex);
        cancel();
    }
}

void ForgiveInterrupt() {
    g_interrupted = false;
    g_signalled = false;
}

void NothingLeftToStop() {
    locking::MutexLock lock(g_cancelMutex);
    // A signal whose flag is set already takes the steps of then (under this lock), never these.
    if (g_interrupted.load())
        return;
    g_cancel = [] { g_interrupted = false; };
}

bool InterruptedOnceItsStepsRan() {
    locking::MutexLock wait(g_stepsMutex);
    return g_interrupted.load();
}

void KeepExitCode(int code) {
    g_keptExitCode = code;
}

void RaiseInterruptForTest() {
    if (!g_signalled.exchange(true))
        RaiseInterrupt();
}

} // namespace relocra_host

// The old PC's offer to take up an interrupted migration. The new PC names its last task as it starts
// to receive; when that is this PC's newest task and it did not finish, the engine asks the host on
// its network thread. The user answers there, while the main thread waits before it asks anything
// else, so the two never read the terminal at once.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>

namespace relocra_host {

struct InterruptedTask {
    int32_t id = 0;
    int64_t startTime = 0; // seconds since 1970, UTC
};

// The newest task of this PC's task database that did not finish, whichever new PC it went to.
std::optional<InterruptedTask> LastInterruptedTask();
// The task of that id, when it did not finish.
std::optional<InterruptedTask> InterruptedTaskById(int32_t id);

class ResumeOffer {
  public:
    // Before the file channel connects: where to ask, the task that may be offered (none: no offer
    // can come), the answer given up front, if one was (it is then not asked), and whether the run's new
    // PC is gone (a question is moot then; none: it never is). End lets that go.
    static void Open(std::istream& in, std::ostream& out, const std::optional<InterruptedTask>& task,
                     std::optional<bool> given = std::nullopt, std::function<bool()> newPcGone = {});
    // The engine's callbacks: the user's choice, and the start of the resumed run.
    static bool Choice();
    static void Started();
    // After the file channel connected: waits until the offer is decided, for a while when it may
    // still come (the new PC may hold another task), without end while the user answers. An offer
    // later than that is asked until a new selection is sent (Waiting, Close). True when the user
    // chose to resume.
    static bool Settle();
    // The input ended at the question: no answer came, and this PC stops with the task left open.
    static bool Unanswered();
    // The interrupted task offered: the one the new PC named once it did, else the one given to Open.
    static std::optional<InterruptedTask> Task();
    // An offer that came after that wait, while the user chooses what to move: the prompt ends for
    // it, and Settle then asks it.
    static bool Waiting();
    // No offer is taken up from here on: a new selection is sent (sending), or this PC stops without
    // sending. False, with nothing closed, when a late offer waits: the caller settles it first.
    static bool Close(bool sending);
    // The run ends: no offer is taken up from here on, and a question being asked is ended (an
    // interrupted migration stays open). Returns once nothing reads the input given to Open.
    static void End();
};

} // namespace relocra_host

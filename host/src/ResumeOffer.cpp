#include "ResumeOffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "platform/locking.h"
#include "Prompts.h"
#include "RunState.h"
#include "TransferTask.h"
#include "platform/clock.h"

namespace relocra_host {

namespace {

// How long an offer is waited for after the file channel connected (simulated milliseconds): the new
// PC names its last task as soon as it starts to receive, right after it sent its free room.
constexpr uint64_t kOfferWaitMs = 10000;
constexpr uint64_t kPollMs = 50;
// How long the run's end waits for a question being asked to end (simulated milliseconds).
constexpr uint64_t kEndWaitMs = 10000;

// Closed: the wait is over and the user chooses what to move; Late: an offer came meanwhile and waits
// for the main thread to hand it the terminal; Sent and Stopped: no offer is taken up any more, as a new
// selection goes, or as this PC stops without sending.
enum class State { None, Asking, Answered, Closed, Late, Sent, Stopped };

struct Offer {
    locking::Mutex mutex;
    std::condition_variable answered; // a question being asked ended
    std::istream* in GUARDED_BY(mutex) = nullptr;
    std::ostream* out GUARDED_BY(mutex) = nullptr;
    std::optional<InterruptedTask> task GUARDED_BY(mutex);
    State state GUARDED_BY(mutex) = State::None;
    std::optional<bool> given GUARDED_BY(mutex); // --resume: the answer given up front
    bool resume GUARDED_BY(mutex) = false;
    bool unanswered GUARDED_BY(mutex) = false; // the input ended at the question
    bool started GUARDED_BY(mutex) = false;
    std::atomic<bool> ended{false}; // the run ended: a question being asked ends, read without the lock
    // Whether the run's new PC is gone: read without the lock (it takes the run's), set by Open before
    // the engine can ask and let go by End.
    locking::Mutex goneMutex;
    std::function<bool()> newPcGone GUARDED_BY(goneMutex);
};

bool NewPcGone(Offer& offer) {
    std::function<bool()> gone;
    {
        locking::MutexLock lock(offer.goneMutex);
        gone = offer.newPcGone;
    }
    return gone && gone();
}

Offer& TheOffer() {
    // Asked on the control channel's thread, which may still run as the process ends: never destroyed.
    static auto* offer = new Offer;
    return *offer;
}

} // namespace

std::optional<InterruptedTask> LastInterruptedTask() {
    const std::vector<TransferTask> open = DataBaseManager::GetInstance()->GetUnCompleteTasks();
    if (open.empty() || open.front().taskID <= 0)
        return std::nullopt;
    return InterruptedTask{open.front().taskID, open.front().startTime};
}

std::optional<InterruptedTask> InterruptedTaskById(int32_t id) {
    for (const TransferTask& task : DataBaseManager::GetInstance()->GetUnCompleteTasks())
        if (task.taskID == id)
            return InterruptedTask{task.taskID, task.startTime};
    return std::nullopt;
}

void ResumeOffer::Open(std::istream& in, std::ostream& out, const std::optional<InterruptedTask>& task,
                       std::optional<bool> given, std::function<bool()> newPcGone) {
    Offer& offer = TheOffer();
    {
        locking::MutexLock lock(offer.goneMutex);
        offer.newPcGone = std::move(newPcGone);
    }
    locking::MutexLock lock(offer.mutex);
    offer.in = &in;
    offer.out = &out;
    offer.task = task;
    offer.given = given;
    offer.state = State::None;
    offer.resume = false;
    offer.unanswered = false;
    offer.started = false;
    offer.ended = false;
}

bool ResumeOffer::Choice() {
    Offer& offer = TheOffer();
    std::string date;
    // Taken with the question: End waits while it is asked before it lets the terminal go.
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::optional<bool> answer;
    {
        locking::MutexLock lock(offer.mutex);
        // A new PC slow to name its task may do so once the user was asked for a new selection: the
        // offer waits for the main thread, which ends that prompt for it. A no would close the
        // interrupted task for good, and the user never saw the question.
        if (offer.state == State::Closed && offer.task && offer.in && offer.out) {
            offer.state = State::Late;
            while (offer.state == State::Late && !Interrupted() && !NewPcGone(offer)) {
                lock.Unlock();
                platform::clock::SleepMs(kPollMs);
                lock.Lock();
            }
            if (offer.state == State::Late)
                offer.state = State::Stopped;
        }
        // A new selection on its way takes the interrupted task's place; a PC that stops keeps it open
        // (the engine is told yes, which changes nothing the task keeps, and no run starts).
        if (offer.state == State::Sent)
            return false;
        if (offer.state == State::Stopped)
            return true;
        if (offer.state != State::None || !offer.in || !offer.out)
            return false;
        // The new PC names the task of this pair, which need not be this PC's newest open one.
        if (const int32_t named = cargoline::OfferedTask();
            named > 0 && (!offer.task || offer.task->id != named))
            if (std::optional<InterruptedTask> task = InterruptedTaskById(named))
                offer.task = task;
        offer.state = State::Asking;
        date = offer.task ? FormatTime(offer.task->startTime) + " UTC" : "an earlier date";
        in = offer.in;
        out = offer.out;
        answer = offer.given;
    }
    if (answer)
        *out << "Resume the interrupted migration of " << date << "? " << (*answer ? "yes" : "no")
             << " (--resume)\n"
             << std::flush;
    else if (!Interrupted())
        answer = AskResume(*in, *out, date, [&offer] { return NewPcGone(offer) || offer.ended.load(); });
    locking::MutexLock lock(offer.mutex);
    offer.resume = answer.value_or(false);
    offer.state = State::Answered;
    // The input ended without an answer: this PC stops, as at its other questions.
    offer.unanswered = !answer && !Interrupted() && !NewPcGone(offer) && !offer.ended;
    offer.answered.notify_all();
    // A Ctrl-C is no answer, nor is the end of the input, the new PC leaving or the run ending: a no
    // would close the interrupted task for good, while the user only left. The engine is told yes,
    // which changes nothing the task keeps; the run does not start, as this PC stops.
    return offer.resume || !answer;
}

std::optional<InterruptedTask> ResumeOffer::Task() {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    return offer.task;
}

bool ResumeOffer::Unanswered() {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    return offer.unanswered;
}

void ResumeOffer::Started() {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    offer.started = true;
}

bool ResumeOffer::Settle() {
    Offer& offer = TheOffer();
    {
        // A late offer gets the terminal now: it is asked as one in time would have been.
        locking::MutexLock lock(offer.mutex);
        if (offer.state == State::Late)
            offer.state = State::None;
    }
    for (uint64_t waited = 0;; waited += kPollMs) {
        {
            locking::MutexLock lock(offer.mutex);
            bool waiting = offer.task && offer.state == State::None && waited < kOfferWaitMs;
            // The start follows the choice on the engine's thread.
            bool starting = offer.state == State::Answered && offer.resume && !offer.started;
            // A question being asked ends with a Ctrl-C or the new PC leaving: it is waited for, as
            // what follows may end the run under it.
            if (offer.state != State::Asking &&
                (Interrupted() || NewPcGone(offer) || (!waiting && !starting))) {
                if (offer.state == State::None)
                    offer.state = State::Closed;
                return offer.state == State::Answered && offer.resume && offer.started;
            }
        }
        platform::clock::SleepMs(kPollMs);
    }
}

bool ResumeOffer::Waiting() {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    return offer.state == State::Late;
}

void ResumeOffer::End() {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    offer.ended = true;
    if (offer.state == State::None || offer.state == State::Closed || offer.state == State::Late)
        offer.state = State::Stopped;
    // The question looks at its end each time it polls the terminal (a tenth of a second); the bound
    // is for a prompt stuck elsewhere, which the user's second Ctrl-C ends anyway.
    const auto end = platform::clock::Deadline::Ms(kEndWaitMs);
    lock.WaitUntil(offer.answered, end, [&]() REQUIRES(offer.mutex) { return offer.state != State::Asking; });
    offer.in = nullptr;
    offer.out = nullptr;
    locking::MutexLock gone(offer.goneMutex);
    offer.newPcGone = nullptr;
}

bool ResumeOffer::Close(bool sending) {
    Offer& offer = TheOffer();
    locking::MutexLock lock(offer.mutex);
    if (offer.state == State::Late)
        return false;
    if (offer.state == State::None || offer.state == State::Closed)
        offer.state = sending ? State::Sent : State::Stopped;
    return true;
}

} // namespace relocra_host

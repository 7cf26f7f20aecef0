// How a send run ends, as three states that each move one way only, written from the send thread and
// the control channel's thread alike:
//
//   link      Alive -> Lost -> NewPcLeft -> NewPcGaveUp
//             Lost: every reconnect failed, the link was broken on purpose and the new PC never came
//             back, or the run stopped itself (StopRun); NewPcLeft: the new PC said it leaves;
//             NewPcGaveUp: it left because this PC did not answer past its bound.
//   verdict   None -> Heard -> Recorded -> Unreadable
//             Heard: the new PC said its stream ended (until then a new connection to it is taken up
//             by its stream, which resumes on whatever comes); Recorded: what the verdict's handler
//             writes of it is written (the task's counts, and the confirmations the database thread
//             had taken); Unreadable: it came but could not be read (recorded as well: nothing more
//             comes of it).
//   result    Pending -> Claimed -> Unconfirmed
//             Claimed: the run's result was taken to report, by the verdict or by the run's own count;
//             Unconfirmed: that count left items the new PC did not confirm.
//
// A later state keeps what an earlier one said: a new PC that left has lost the link too, and an
// unreadable verdict has been heard. A move to an earlier state than the one held changes nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace cargoline {

class SendRunEnd {
  public:
    enum class Link : uint8_t { ALIVE, LOST, NEW_PC_LEFT, NEW_PC_GAVE_UP };
    enum class Verdict : uint8_t { NONE, HEARD, RECORDED, UNREADABLE };
    enum class Result : uint8_t { PENDING, CLAIMED, UNCONFIRMED };

    void Reach(Link state) { Raise(link_, state); }
    void Reach(Verdict state) { Raise(verdict_, state); }
    // Takes the run's result to report: false when it was taken already.
    bool ClaimResult() {
        Result pending = Result::PENDING;
        return result_.compare_exchange_strong(pending, Result::CLAIMED);
    }
    void MarkUnconfirmed() { Raise(result_, Result::UNCONFIRMED); }

    Link LinkState() const { return link_.load(); }
    Verdict VerdictState() const { return verdict_.load(); }
    Result ResultState() const { return result_.load(); }

    bool LinkLost() const { return link_.load() >= Link::LOST; }
    bool NewPcLeft() const { return link_.load() >= Link::NEW_PC_LEFT; }
    bool NewPcGaveUp() const { return link_.load() == Link::NEW_PC_GAVE_UP; }
    bool StreamEndHeard() const { return verdict_.load() >= Verdict::HEARD; }
    bool VerdictRecorded() const { return verdict_.load() >= Verdict::RECORDED; }
    bool VerdictUnreadable() const { return verdict_.load() == Verdict::UNREADABLE; }
    bool ResultClaimed() const { return result_.load() >= Result::CLAIMED; }
    bool Unconfirmed() const { return result_.load() == Result::UNCONFIRMED; }

  private:
    template <typename State> static void Raise(std::atomic<State>& held, State next) {
        State now = held.load();
        while (now < next && !held.compare_exchange_weak(now, next)) {
        }
    }

    std::atomic<Link> link_{Link::ALIVE};
    std::atomic<Verdict> verdict_{Verdict::NONE};
    std::atomic<Result> result_{Result::PENDING};
};

} // namespace cargoline

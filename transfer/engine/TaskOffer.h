// The offer of an interrupted task on the old PC: the new PC names this PC's unfinished task, the user
// answers whether to take it up again, and the answer decides which run resumes it. The front holds one
// under its offer lock; the type itself takes no lock.
//
//   state     event                                                  next       raised by
//   NONE,     Ask: the new PC names an unfinished task whose answer  ASKED      front (ClientReTransfer),
//   ANSWERED, does not stand; the host reads which task it asks                 before the user is asked
//   TAKEN_UP  about (Offered)
//   ASKED     Answer: the answer stands against the task named       ANSWERED   front (AnswerOffer)
//             again; a yes goes to the current run when its
//             preparation has not read its record, else it waits
//             for the next run built
//   ANSWERED  TakenUp: the run that took the answer up told its      TAKEN_UP   send run (the front's
//             session, so a name of the task is that run's own now              OfferTakenUp)
//             and the answer no longer stands
//   any       KeepForNextRun: an answer set in place of the user's   (same)     front (SetUserReTransfer)
//   any       TakeForNextRun: the next run is built and takes the    (same)     front (ResetRun)
//             yes that waits; nothing waits after it
//   any       Leave: this program told the new PC that it leaves,    (same)     front (NoteLeaving)
//             so the new PC's cancel that answers it is not the
//             user's
//
// The answer of an earlier task stands while a later one is asked about, and TakenUp ends it then too; a
// yes that waits for the next run is not withdrawn by the current run telling its session.
#pragma once

#include <cstdint>

namespace cargoline {

class TaskOffer {
  public:
    enum class State : uint8_t { NONE, ASKED, ANSWERED, TAKEN_UP };

    void Ask(int32_t task) {
        offered_ = task;
        state_ = State::ASKED;
    }
    // runTookIt: the current run's preparation had not read its record and took the answer up.
    void Answer(int32_t task, bool again, bool runTookIt) {
        answered_ = task;
        againForNextRun_ = again && !runTookIt;
        state_ = State::ANSWERED;
    }
    void KeepForNextRun(bool again) { againForNextRun_ = again; }
    bool TakeForNextRun() {
        const bool again = againForNextRun_;
        againForNextRun_ = false;
        return again;
    }
    void TakenUp() {
        answered_ = 0;
        if (state_ == State::ANSWERED)
            state_ = State::TAKEN_UP;
    }
    void Leave() { left_ = true; }

    State Now() const { return state_; }
    // The task asked about last (0: none yet); it stays what the host reads after the answer.
    int32_t Offered() const { return offered_; }
    // Whether the user's answer about task stands: the user is not asked again.
    bool Stands(int32_t task) const { return task > 0 && answered_ == task; }
    // The answer the next run built reads: yes when it resumes the task offered.
    bool AgainForNextRun() const { return againForNextRun_; }
    bool Left() const { return left_; }

  private:
    State state_ = State::NONE;
    int32_t offered_ = 0;
    int32_t answered_ = 0;
    bool againForNextRun_ = false;
    bool left_ = false;
};

} // namespace cargoline

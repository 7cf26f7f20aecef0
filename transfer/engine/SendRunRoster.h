// The send runs of one old PC as the new PC's answers find them. The new PC's statuses and verdict name
// no session: they are about the last session it took, which the run before the current one holds until
// the new PC is known to hold the current run's own: a status it sent just before it took the new session
// may come after this PC told it. The roster keeps both runs, and what the current run left for the host
// once its thread ended.
#pragma once

#include <memory>

#include "Cargoline_export.h"
#include "CurrentRun.h"
#include "platform/locking.h"
#include "SendRun.h"
#include "TaskSession.h"

namespace cargoline {

class CARGOLINE_EXPORT SendRunRoster {
  public:
    // next becomes the current run; the one it follows (returned, null for the first) keeps the new
    // PC's late answers about it.
    std::shared_ptr<SendRun> Enter(std::shared_ptr<SendRun> next);
    // The last run entered; null before the first.
    std::shared_ptr<SendRun> Current() { return runs_.Current(); }
    // The run the new PC's answers are about; null before the first run.
    std::shared_ptr<SendRun> Answered();
    // A run is about to tell the new PC its session.
    void Named(const TaskSession& session);
    // The new PC holds the session told last: its answers from now are about that session's run.
    void Held();
    // The run's thread ended: what it leaves is what the host reads of it from now, while it is current.
    void Left(const std::shared_ptr<SendRun>& run) { runs_.Left(run); }
    // The current run as it stands, or what it left; empty before the first run (lists: as Snapshot's).
    std::shared_ptr<const SendRun::Outcome> Outcome(bool lists = true) { return runs_.Read(lists); }
    // As in a new process: no run, none named.
    void Clear();

  private:
    // Taken before the current run's own lock, never under it: the current and the previous run change
    // together.
    locking::Mutex lock_;
    CurrentRun<SendRun> runs_;
    std::shared_ptr<SendRun> previous_ GUARDED_BY(lock_);
    // The session the new PC's answers are about, and the one told it since (none: zeros).
    TaskSession held_ GUARDED_BY(lock_){};
    TaskSession told_ GUARDED_BY(lock_){};
};

} // namespace cargoline

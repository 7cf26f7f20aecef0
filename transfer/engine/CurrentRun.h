// The current run of one PC's end and what it left once its thread ended: what the host reads of the
// transfer, on either PC. Run is a send or a receive run, with its Outcome and Snapshot(lists).
#pragma once

#include <memory>
#include <utility>

#include "platform/locking.h"

namespace cargoline {

template <typename Run> class CurrentRun {
  public:
    using Outcome = typename Run::Outcome;

    // next becomes the current run, nothing left yet; the run it follows is returned (null for the first).
    std::shared_ptr<Run> Enter(std::shared_ptr<Run> next) {
        locking::MutexLock lock(lock_);
        left_.reset();
        return std::exchange(current_, std::move(next));
    }
    // The last run entered; null before the first.
    std::shared_ptr<Run> Current() {
        locking::MutexLock lock(lock_);
        return current_;
    }
    // The run's thread ended: what it leaves is what the host reads of it from now, while it is current.
    // A run that is no longer current leaves nothing: the host reads the one after it.
    void Left(const std::shared_ptr<Run>& run) {
        if (!run)
            return;
        auto left = std::make_shared<const Outcome>(run->Snapshot());
        locking::MutexLock lock(lock_);
        if (current_ == run)
            left_ = std::move(left);
    }
    // The current run as it stands, or what it left; empty before the first run. The snapshot is taken
    // outside the lock: a run's own locks are never taken under it.
    std::shared_ptr<const Outcome> Read(bool lists = true) {
        std::shared_ptr<Run> run;
        {
            locking::MutexLock lock(lock_);
            if (left_)
                return left_;
            run = current_;
        }
        return std::make_shared<const Outcome>(run ? run->Snapshot(lists) : Outcome{});
    }
    // As in a new process: no run.
    void Clear() {
        locking::MutexLock lock(lock_);
        current_.reset();
        left_.reset();
    }

  private:
    // Guards both: a run's outcome is kept only while that run is the current one.
    locking::Mutex lock_;
    std::shared_ptr<Run> current_ GUARDED_BY(lock_);
    std::shared_ptr<const Outcome> left_ GUARDED_BY(lock_);
};

} // namespace cargoline

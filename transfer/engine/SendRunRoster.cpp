// The old PC's send runs as the new PC's answers find them.
#include "SendRunRoster.h"

#include <utility>

namespace cargoline {

std::shared_ptr<SendRun> SendRunRoster::Enter(std::shared_ptr<SendRun> next) {
    locking::MutexLock lock(lock_);
    previous_ = runs_.Enter(std::move(next));
    return previous_;
}

std::shared_ptr<SendRun> SendRunRoster::Answered() {
    locking::MutexLock lock(lock_);
    const auto current = runs_.Current();
    if (current && !current->HoldsSession(held_) && previous_ && previous_->HoldsSession(held_))
        return previous_;
    return current;
}

void SendRunRoster::Named(const TaskSession& session) {
    locking::MutexLock lock(lock_);
    told_ = session;
}

void SendRunRoster::Held() {
    locking::MutexLock lock(lock_);
    if (!IsNoSession(told_))
        held_ = told_;
}

void SendRunRoster::Clear() {
    locking::MutexLock lock(lock_);
    runs_.Clear();
    previous_.reset();
    held_ = {};
    told_ = {};
}

} // namespace cargoline

// The new PC's answers to the old PC's channel checks, held while a stream of an earlier session lasts.
#include "CheckEchoes.h"

#include <algorithm>

#include "CargolineLog.h"

using cargoline_log::Log;

namespace cargoline {

void CheckEchoes::Named(const Session& session) {
    locking::MutexLock lock(lock_);
    named_ = session;
    SendHeldIfFree();
}

void CheckEchoes::StreamBegins(const Session& session) {
    locking::MutexLock lock(lock_);
    streams_.push_back(session);
}

void CheckEchoes::StreamReturned(const Session& session) {
    locking::MutexLock lock(lock_);
    if (auto it = std::find(streams_.begin(), streams_.end(), session); it != streams_.end())
        streams_.erase(it);
    SendHeldIfFree();
}

void CheckEchoes::Answer(std::string payload, Send send) {
    locking::MutexLock lock(lock_);
    if (held_.empty() && !EarlierStreamLasts()) {
        send(payload);
        return;
    }
    if (held_.empty())
        Log(LOG_LEVEL_PROGRESS, L"The check is answered once the earlier run's stream has returned.",
            L"CheckEchoes::Answer");
    held_.emplace_back(std::move(payload), std::move(send));
}

bool CheckEchoes::EarlierStreamLasts() const {
    return std::any_of(streams_.begin(), streams_.end(),
                       [this](const Session& s) REQUIRES(lock_) { return s != named_; });
}

void CheckEchoes::SendHeldIfFree() {
    if (EarlierStreamLasts())
        return;
    while (!held_.empty()) {
        auto [payload, send] = std::move(held_.front());
        held_.pop_front();
        send(payload);
    }
}

} // namespace cargoline

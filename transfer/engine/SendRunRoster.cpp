// The old PC's send runs as the new PC's answers find them.
#include "SendRunRoster.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cargoline {

std::shared_ptr<SendRun> SendRunRoster::Enter(std::shared_ptr<SendRun> next) {
    std::lock_guard<std::mutex> lock(lock_);
    previous_ = std::exchange(current_, std::move(next));
    left_.reset();
    return previous_;
}

std::shared_ptr<SendRun> SendRunRoster::Current() {
    std::lock_guard<std::mutex> lock(lock_);
    return current_;
}

std::shared_ptr<SendRun> SendRunRoster::Answered() {
    std::lock_guard<std::mutex> lock(lock_);
    if (current_ && !current_->HoldsSession(named_) && previous_ && previous_->HoldsSession(named_))
        return previous_;
    return current_;
}

void SendRunRoster::Named(const unsigned char (&session)[16]) {
    std::lock_guard<std::mutex> lock(lock_);
    std::memcpy(told_, session, sizeof(told_));
}

void SendRunRoster::Held() {
    std::lock_guard<std::mutex> lock(lock_);
    if (std::any_of(std::begin(told_), std::end(told_), [](unsigned char b) { return b != 0; }))
        std::memcpy(named_, told_, sizeof(named_));
}

void SendRunRoster::Left(const std::shared_ptr<SendRun>& run) {
    if (!run)
        return;
    auto left = std::make_shared<const SendRun::Outcome>(run->Snapshot());
    std::lock_guard<std::mutex> lock(lock_);
    if (current_ == run)
        left_ = std::move(left);
}

std::shared_ptr<const SendRun::Outcome> SendRunRoster::Outcome(bool lists) {
    std::shared_ptr<SendRun> run;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (left_)
            return left_;
        run = current_;
    }
    return std::make_shared<const SendRun::Outcome>(run ? run->Snapshot(lists) : SendRun::Outcome{});
}

void SendRunRoster::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    current_.reset();
    previous_.reset();
    left_.reset();
    std::memset(named_, 0, sizeof(named_));
    std::memset(told_, 0, sizeof(told_));
}

} // namespace cargoline

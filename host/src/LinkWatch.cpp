#include "LinkWatch.h"

#include <utility>

#include "platform/clock.h"

namespace relocra_host {

namespace {
constexpr uint64_t kLookEveryMs = 500;
} // namespace

LinkWatch::LinkWatch(LinkWatchSteps steps) : steps_(std::move(steps)) {
    thread_ = std::thread([this] { Run(); });
}

LinkWatch::~LinkWatch() {
    Stop();
}

void LinkWatch::Stop() {
    {
        locking::MutexLock lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void LinkWatch::Run() {
    uint64_t brokenSince = 0;
    bool broken = false, said = false;
    // A watch that ends after it said the link broken tells that it is back when it is: the run may end
    // (the other PC answered with its last word) before the next look would have seen it.
    auto end = [&] {
        if (said && steps_.back && steps_.live())
            steps_.back();
    };
    for (;;) {
        {
            locking::MutexLock lock(mutex_);
            if (lock.WaitFor(stopped_, std::chrono::milliseconds(kLookEveryMs),
                             [&]() REQUIRES(mutex_) { return stopping_; }))
                return end();
        }
        if (steps_.over && steps_.over())
            return end();
        const uint64_t now = platform::clock::NowMs();
        if (steps_.live()) {
            if (said && steps_.back)
                steps_.back();
            broken = said = false;
            continue;
        }
        if (!broken) {
            broken = true;
            brokenSince = now;
        }
        if (!said && now - brokenSince >= steps_.sayAfterMs) {
            if (steps_.gone)
                steps_.gone();
            said = true;
        }
        if (steps_.boundMs > 0 && now - brokenSince >= steps_.boundMs) {
            if (steps_.bound)
                steps_.bound();
            return;
        }
    }
}

} // namespace relocra_host

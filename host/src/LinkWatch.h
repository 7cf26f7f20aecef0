// A watch over the link to the other PC while this PC waits on it: a link broken for a while is told
// once (and told again when it is back), and one broken past the bound is given up. It looks every
// half second of the platform clock, on a thread of its own, until it is stopped or over() holds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/locking.h"

namespace relocra_host {

struct LinkWatchSteps {
    std::function<bool()> live;  // the link is up
    std::function<bool()> over;  // nothing more to watch (the run ended, the other PC said it leaves)
    std::function<void()> gone;  // the link stayed broken for sayAfterMs
    std::function<void()> back;  // it came back after gone
    std::function<void()> bound; // it stayed broken for boundMs; the watch ends
    uint64_t sayAfterMs = 0;
    uint64_t boundMs = 0; // 0: no bound
};

class LinkWatch {
  public:
    explicit LinkWatch(LinkWatchSteps steps);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    void Stop();

  private:
    void Run();

    LinkWatchSteps steps_;
    locking::Mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace relocra_host

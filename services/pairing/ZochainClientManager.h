// The old PC's trust-framework run: it starts the PIN binding and keeps the session key of its last
// successful run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "services_export.h"

class MtpChannel;

// How long the old PC waits for the new PC's answers to its PIN, all of them together (0: each read as
// the channel's time-out says), and what it does, once, when the first one is later than slowMs.
struct AnswerWait {
    uint64_t boundMs = 0;
    uint64_t slowMs = 0;
    std::function<void()> onSlow;
};

class SERVICES_EXPORT ZochainClientManager {
  public:
    static ZochainClientManager& GetInstance();
    // True when the framework finished with a key, which `sessionKey` then holds.
    bool Run(MtpChannel* channel, const std::string& pin, const AnswerWait* wait = nullptr);

    std::string sessionKey;

  private:
    ZochainClientManager() = default;
};

// The slot each side's pair service keeps the host's pairing callback in. The callback's form, the
// side numbers and the code names are the host's, from the exports' header.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ServiceExports.h"

// One side's stored callback. The pointer is held atomically: the host may register (or replace) its
// callback while pairing threads raise codes, and each raise calls whichever callback is stored at
// that moment, never a torn pointer.
class PairCallBackSlot {
  public:
    // A second registration replaces the first for every later code.
    void Register(PairCallBack callback) { callback_.store(callback, std::memory_order_release); }
    PairCallBack Get() const { return callback_.load(std::memory_order_acquire); }
    // Passes the code to the stored callback; with none stored the code is dropped (false). The text
    // stays alive for the whole call.
    bool Raise(long code, const std::string& text = std::string()) const {
        PairCallBack callback = Get();
        if (!callback)
            return false;
        callback(static_cast<int32_t>(code), text.c_str());
        return true;
    }

  private:
    std::atomic<PairCallBack> callback_{nullptr};
};

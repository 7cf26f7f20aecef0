// The host's pairing callback, the codes raised through it, and the slot each side's pair service
// keeps it in. The callback runs on whichever thread raises a code; its text is empty except for
// PAIR_EVENT_PIN_RESET, which carries the new six-digit PIN.
#pragma once

#include <atomic>
#include <string>

typedef void (*PairCallBack)(long code, std::string text);

// The side a callback is registered for.
enum PairCallBackSide {
    PAIR_SIDE_OLD_PC = 0,
    PAIR_SIDE_NEW_PC = 1,
};

// No code in 1002, 1003, 1008, 2005 or 2006 is raised.
enum PairEventCode : long {
    PAIR_EVENT_LOW_WIFI_BUILD_FAILED = 1001,
    PAIR_EVENT_PIN_RESET = 1004,
    PAIR_EVENT_HIGH_WIFI_BUILD_FAILED = 1005,
    PAIR_EVENT_SERVER_AUTH_FAILED = 1006,
    PAIR_EVENT_PEER_JOINED_HIGH_WIFI = 1007,
    PAIR_EVENT_CHANNEL_FAILED = 1009,
    PAIR_EVENT_PROTOCOL_MISMATCH = 1010,
    PAIR_EVENT_BACK_MAIN_WINDOW = 1011,
    PAIR_EVENT_PROTOCOL_VERIFIED = 1012,
    PAIR_EVENT_SERVER_LISTENING = 1013,
    PAIR_EVENT_WIFI_CLOSED = 1014,
    PAIR_EVENT_PEER_EXIT = 1015,
    PAIR_EVENT_LOW_WIFI_CONNECT_FAILED = 2001,
    PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED = 2002,
    PAIR_EVENT_CLIENT_AUTH_FAILED = 2003,
    PAIR_EVENT_HIGH_WIFI_CONNECTED = 2004,
    PAIR_EVENT_AUTH_FAILED_3_TIMES = 2007,
    PAIR_EVENT_CONNECT_TIMEOUT = 2008,
    PAIR_EVENT_DHCP_FAILED = 2009,
};

// One side's stored callback. The pointer is held atomically: the host may register (or replace) its
// callback while pairing threads raise codes, and each raise calls whichever callback is stored at
// that moment, never a torn pointer.
class PairCallBackSlot {
  public:
    // A second registration replaces the first for every later code.
    void Register(PairCallBack callback) { callback_.store(callback, std::memory_order_release); }
    PairCallBack Get() const { return callback_.load(std::memory_order_acquire); }
    // Passes the code to the stored callback; with none stored the code is dropped (false).
    bool Raise(long code, const std::string& text = std::string()) const {
        PairCallBack callback = Get();
        if (!callback)
            return false;
        callback(code, text);
        return true;
    }

  private:
    std::atomic<PairCallBack> callback_{nullptr};
};

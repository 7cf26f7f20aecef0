// The pairing conversation's channel as both pair services hold it: made on the conversation's
// socket, moved to the next connection when the link is renewed, closed when the conversation ends.
// The channel is shared out, so a sender or reader that still runs never touches a destroyed one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <winsock2.h>

#include "platform/locking.h"

class MtpChannel;

class PairChannelSlot {
  public:
    // The owner names the service in the log lines; the channel calls onDisconnect when its link
    // drops.
    PairChannelSlot(const wchar_t* owner, std::function<void()> onDisconnect)
        : owner_(owner), onDisconnect_(std::move(onDisconnect)) {}

    std::shared_ptr<MtpChannel> Get();
    // A channel on the conversation's socket in place of the one an earlier conversation left (whose
    // socket it closes): 0, -1 when there was such a channel, refused when none could be made.
    int Open(uint64_t& socket, int refused);
    // A channel on the socket; false (the socket closed and emptied) when it could not be made.
    bool Create(uint64_t& socket);
    // The channel talks on the next connection from now on, and owns it; made anew when there was
    // none. The function (its qualified name) names the caller in the log lines.
    void Adopt(SOCKET next, const wchar_t* function);
    // Closes and drops the channel, which owns the conversation's socket; without one, the socket
    // itself is closed. The socket is emptied.
    void Close(uint64_t& socket);
    // Takes the conversation's connection out of the channel, open, for the caller to hold;
    // INVALID_SOCKET when there is none. The channel stays, for the next connection.
    SOCKET Release();

  private:
    std::wstring Where(const wchar_t* function) const;
    // Create, for the callers that hold the lock already.
    bool CreateLocked(uint64_t& socket) REQUIRES(lock_);

    const wchar_t* owner_;
    std::function<void()> onDisconnect_;
    std::shared_ptr<MtpChannel> channel_ GUARDED_BY(lock_);
    locking::Mutex lock_;
};

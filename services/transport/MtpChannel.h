// A blocking channel over one connected TCP socket, which the pairing conversation talks over. It
// has no framing of its own: a read returns what one receive returned, a write sends the whole
// buffer. Writes are serialised, reads are not (each channel has one reading thread at a time). A
// reader that took more than its message gives back what follows it (Unread), and the next read of
// the same connection returns those bytes first: the link may cut and join messages as it likes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <winsock2.h>

#include "platform/locking.h"
#include "services_export.h"

// A listener told once that a channel went down; no part of the system implements it.
class ITmChannelNotify;

class SERVICES_EXPORT MtpChannel {
  public:
    MtpChannel();
    MtpChannel(const MtpChannel&) = delete;
    MtpChannel& operator=(const MtpChannel&) = delete;
    // Closes the socket the channel holds.
    virtual ~MtpChannel();

    // Closes the socket and forgets it: a later read or write fails at once instead of reaching a
    // descriptor that may since belong to another connection. Always 0.
    virtual int CloseSocket();
    virtual void SendDisconnectedNotify(bool flag);

    // Adopts a connected socket, which the channel owns from then on; -1 for INVALID_SOCKET (the
    // channel is then unchanged).
    int Create(SOCKET& socket);
    // Gives the connection up without closing it (INVALID_SOCKET when there is none), so that another
    // channel can talk on it; nothing read ahead may be waiting in this one.
    SOCKET Release();
    // One receive of at most size bytes with the given flags, given-back bytes first: the count when
    // positive; 0 when the peer closed, -1 on an error, a time-out, a null buffer or no socket.
    int Read(char* buffer, int size, int flags);
    // Gives back bytes a reader took beyond its message: they come before anything the socket holds.
    // A new or closed socket drops them with the connection they came from.
    void Unread(const char* data, size_t size);
    // The read of the pairing messages: 0 when bytes arrived, -22 when the link broke or timed out,
    // -1 for a null buffer.
    int ReadMtpData(char* buffer, int size);
    // Reads until the buffer holds size bytes, going on after the `got` bytes already there, so a
    // fixed-size message is never split between two readers or cut short: size when it is whole; 0
    // when the peer closed; -1 on an error or a receive time-out (LastReadTimedOut tells which), with
    // `got` counting the bytes that did arrive.
    int ReadFull(char* buffer, int size, int& got);
    // Whether the last failed receive of this channel ran out of its time-out rather than failing.
    bool LastReadTimedOut() const { return lastReadError_.load() == WSAETIMEDOUT; }
    // Sends every byte, as many sends as it takes: length on success, -1 on failure.
    int LoopSend(const char* data, int length);
    // The whole buffer under the write lock: 0 on success, -1 otherwise.
    int Write(const char* data, int length);
    // The buffer in chunks of at most chunkSize bytes (0: in one piece), one uninterrupted run of
    // chunks under the write lock; 0 when all went out, else the failed chunk's result.
    int Write(const char* data, int length, uint32_t chunkSize);
    // 1 when the given socket becomes readable within the time-out, 0 on time-out, -1 on failure.
    int IsNewDataComing(SOCKET socket, uint32_t timeOutMs);
    // Bounds each receive (0: no bound); sends keep the system's behaviour.
    void SetSocketTimeOut(int timeOutMs);
    void SetDisconnectCallback(std::function<void()> callback);
    // Runs the disconnect callback on the calling thread, when one is set.
    void NotifyDisconnect();

    // Whether a disconnect notice is wanted, whether it went out, and to whom; used by channels that
    // notify (MtpChannelEx).
    bool bNeed2Notify = false;
    bool notified = false;
    ITmChannelNotify* notifier = nullptr;

  private:
    void CloseSocketHandle();
    // Moves up to size given-back bytes into buffer; their count.
    int TakeUnread(char* buffer, int size);
    // The whole buffer, within a run of writes that holds the write lock: 0 on success, -1 otherwise.
    int WriteLocked(const char* data, int length) REQUIRES(writeLock_);

    // One writer at a time: a buffer's chunks go out together, never between another's.
    locking::Mutex writeLock_;
    std::atomic<SOCKET> socket_;
    std::function<void()> disconnectCallback_;
    std::atomic<int> lastReadError_{0};
    locking::Mutex unreadLock_;
    std::string unread_ GUARDED_BY(unreadLock_);
};

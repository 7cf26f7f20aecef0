// What both ends of the file channel share: the current session, the server that accepts it, the
// cancel flag, and the TLV frames that follow the file stream on the same connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Cargoline_export.h"
#include "FileChannelSession.h"
#include "platform/locking.h"

namespace cargoline {

// The file channel's port on the new PC.
constexpr int FileChannelPort = 48333;

#pragma pack(push, 1)
struct TlvFrameHeader {
    uint8_t type[2];   // little-endian
    uint8_t length[4]; // little-endian
};
#pragma pack(pop)
static_assert(sizeof(TlvFrameHeader) == 6);

class CARGOLINE_EXPORT TransferBase {
  public:
    // Payload chunks on the wire and the most a frame may announce before its bytes arrive.
    static constexpr uint32_t TLV_CHUNK = 65536;
    static constexpr uint64_t MAX_TEXT_FRAME = 64ull << 20;
    static constexpr uint64_t MAX_FILE_FRAME = 1ull << 30;
    // The settings exchange's frame that carries a whole file.
    static constexpr uint16_t SETTING_FILE_TYPE = 1;
    // RecvTlvData's result for a file frame beyond MAX_FILE_FRAME, read past and dropped.
    static constexpr int TLV_SKIPPED = 2;
    // How long a frame of the settings exchange that the peer is bound to send is waited for while its
    // link stays up: as long as the new PC waits for an old PC that is gone.
    static constexpr uint64_t HELD_PEER_BOUND_MS = 10 * 60 * 1000;

    TransferBase() = default;
    TransferBase(const TransferBase&) = delete;
    TransferBase& operator=(const TransferBase&) = delete;

    // 0 sent; 1 the session failed; -1 no data or no memory; -2 cancelled after a chunk.
    int SendTlvData(uint16_t type, const char* data, uint32_t len);
    // As SendTlvData, for a frame of the settings exchange: a write the peer takes nothing of until the
    // link's time-out passes goes on where it stopped while the link stays up (linkGone false), for up
    // to boundMs of the platform clock from the start, the cancel ending it.
    int SendTlvDataWhileLinked(uint16_t type, const char* data, uint32_t len, uint64_t boundMs,
                               const std::function<bool()>& linkGone);
    // 0 received (*data: exactly *len bytes, released with delete[]); 1 the session failed; -1 no
    // data pointer, a frame of another type (its payload is left unread) or a text frame beyond its
    // limit; TLV_SKIPPED a file frame beyond its limit, whose payload was read past (no data); -2
    // cancelled after a chunk. What was received stays the caller's in every case.
    int RecvTlvData(uint16_t type, char** data, uint64_t* len);
    // As RecvTlvData, for a frame the peer is bound to send: one that has not begun when the link's
    // time-out passes is waited for again while the link stays up (linkGone false), for up to boundMs of
    // the platform clock, the cancel ending it. A peer held still (asleep, hung) keeps its link, and its
    // frame comes once it runs again. Meanwhile IsPeerQuiet() holds, for a host that says so.
    int RecvTlvDataWhileLinked(uint16_t type, char** data, uint64_t* len, uint64_t boundMs,
                               const std::function<bool()>& linkGone);
    bool IsPeerQuiet() const { return peerQuiet_.load(); }

    // The current session, held for the caller while another thread may replace it.
    std::shared_ptr<ISession> GetSession();
    void SetSession(std::shared_ptr<ISession> session);
    // Drops the current session; a receive blocked on it ends with a failure.
    void DropSession();
    // After a cancel the peer makes a new link for whatever follows, on a thread of its own and at any
    // moment: a session that came since the cancel that stands (not in the stretch of an earlier
    // cancel) and is still open is that link. DropSessionOfCancelledRun drops the session unless it is
    // that link (without a cancel, any session), so that the cancelled run's link goes and the new one
    // stays, whichever came first.
    void DropSessionOfCancelledRun();
    bool HoldsLinkSinceCancel();
    bool IsCancelled() const { return cancel_.load(); }
    void SetCancel(bool cancel);
    IServer* GetServer() { return server_; }

  protected:
    ~TransferBase() = default;
    // Reads and drops a payload of length bytes: TLV_SKIPPED, or 1 or -2 as RecvTlvData.
    int SkipPayload(ISession& session, uint64_t length);

    locking::Mutex sessionLock_;
    std::shared_ptr<ISession> session_ GUARDED_BY(sessionLock_);
    // How many times the cancel was set anew, and which of those cancels stood when the session came (0:
    // none did).
    uint64_t cancels_ GUARDED_BY(sessionLock_) = 0;
    uint64_t sessionCancel_ GUARDED_BY(sessionLock_) = 0;
    IServer* server_ = nullptr;
    std::atomic<bool> cancel_{false};

  private:
    struct Patience {
        uint64_t since;
        uint64_t boundMs;
        const std::function<bool()>* linkGone;
    };
    int SendTlvData(uint16_t type, const char* data, uint32_t len, const Patience* patience);
    // Sends all of data; false when the session failed (or, with patience, its bound passed).
    bool SendAll(ISession& session, const char* data, uint32_t len, const Patience* patience);
    // Whether a transfer that timed out (error) waits on for its peer: with patience, while the link
    // stays, within the bound and without a cancel.
    bool WaitsForPeer(int error, const Patience* patience);
    // Reads len bytes into data, done of them already there; false when the session failed (or, with
    // patience, its bound passed). done: what is there now.
    bool RecvAll(ISession& session, char* data, int len, int& done, const Patience* patience);
    // idle: the frame's head did not begin before the time-out (nothing of it was read). With patience,
    // a frame begun is read to its end while its peer, held still, keeps its link.
    int RecvTlvData(uint16_t type, char** data, uint64_t* len, bool* idle, const Patience* patience);
    std::atomic<bool> peerQuiet_{false};
};

} // namespace cargoline

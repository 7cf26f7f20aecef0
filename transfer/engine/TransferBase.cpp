#include "TransferBase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "CargolineLog.h"
#include "SettingTransfer.h"
#include "platform/clock.h"
#include "winsock2.h"

namespace cargoline {
namespace {

using cargoline_log::Log;

static_assert(TransferBase::MAX_FILE_FRAME == kMaxSettingFileSize, "both PCs hold one file limit");
static_assert(TransferBase::TLV_SKIPPED == kTlvFrameSkipped &&
                  TransferBase::SETTING_FILE_TYPE == SETTING_FILE,
              "the settings library reads these results and types");

} // namespace

std::shared_ptr<ISession> TransferBase::GetSession() {
    locking::MutexLock lock(sessionLock_);
    return session_;
}

void TransferBase::SetSession(std::shared_ptr<ISession> session) {
    std::shared_ptr<ISession> old;
    {
        locking::MutexLock lock(sessionLock_);
        old = std::move(session_);
        session_ = std::move(session);
        sessionCancel_ = session_ && cancel_.load() ? cancels_ : 0;
    }
    if (old)
        old->DisConnect();
}

void TransferBase::DropSession() {
    SetSession(nullptr);
}

void TransferBase::SetCancel(bool cancel) {
    // Under the session's lock, so that a session that comes meanwhile is of one stretch or the other.
    locking::MutexLock lock(sessionLock_);
    if (cancel && !cancel_.load())
        ++cancels_;
    cancel_.store(cancel);
}

namespace {

// A session closed on this side, or by its peer, is no link whatever its age.
bool StillOpen(ISession& session) {
    auto* tcp = dynamic_cast<TcpSessionAsio*>(&session);
    return !tcp || (tcp->IsOpen() && !tcp->PeerClosed());
}

} // namespace

bool TransferBase::HoldsLinkSinceCancel() {
    std::shared_ptr<ISession> session;
    {
        locking::MutexLock lock(sessionLock_);
        if (!session_ || !cancel_.load() || sessionCancel_ != cancels_)
            return false;
        session = session_;
    }
    return StillOpen(*session);
}

void TransferBase::DropSessionOfCancelledRun() {
    std::shared_ptr<ISession> session;
    {
        locking::MutexLock lock(sessionLock_);
        session = session_;
    }
    if (!session || HoldsLinkSinceCancel())
        return;
    std::shared_ptr<ISession> dropped;
    {
        // Only the session looked at: one another thread set since is not this one's to drop.
        locking::MutexLock lock(sessionLock_);
        if (session_ == session)
            dropped = std::move(session_);
    }
    if (dropped)
        dropped->DisConnect();
}

int TransferBase::SendTlvData(uint16_t type, const char* data, uint32_t len) {
    return SendTlvData(type, data, len, nullptr);
}

int TransferBase::SendTlvDataWhileLinked(uint16_t type, const char* data, uint32_t len, uint64_t boundMs,
                                         const std::function<bool()>& linkGone) {
    const Patience patience{platform::clock::NowMs(), boundMs, &linkGone};
    int r = SendTlvData(type, data, len, &patience);
    peerQuiet_ = false;
    return r;
}

bool TransferBase::SendAll(ISession& session, const char* data, uint32_t len, const Patience* patience) {
    uint32_t done = 0;
    while (done < len) {
        const int r = session.SyncSend(data + done, static_cast<int>(len - done));
        if (r == static_cast<int>(len - done))
            return true;
        // A write that timed out has sent what the peer took: the rest follows on the same connection
        // once the peer reads again, while its link stays up.
        if (!WaitsForPeer(WSAGetLastError(), patience))
            return false;
        if (!peerQuiet_.exchange(true))
            Log(LOG_LEVEL_PROGRESS, L"The peer takes nothing; the frame waits while its link stays.",
                L"TransferBase::SendAll");
        done += static_cast<uint32_t>(std::max(r, 0));
    }
    return true;
}

bool TransferBase::WaitsForPeer(int error, const Patience* patience) {
    return patience && error == WSAETIMEDOUT && !IsCancelled() && !(*patience->linkGone)() &&
           platform::clock::NowMs() - patience->since < patience->boundMs;
}

bool TransferBase::RecvAll(ISession& session, char* data, int len, int& done, const Patience* patience) {
    while (done < len) {
        const int got = session.SyncRecv(data + done, len - done);
        done += std::max(got, 0);
        // The peer speaks again: a held one that runs again is no longer quiet while its frame still comes.
        if (got > 0)
            peerQuiet_ = false;
        if (done == len)
            return true;
        // A peer held still within a frame keeps its link: the rest comes once it runs again.
        if (!WaitsForPeer(WSAGetLastError(), patience))
            return false;
        if (got <= 0 && !peerQuiet_.exchange(true))
            Log(LOG_LEVEL_PROGRESS,
                L"The peer stopped within its frame; the rest is waited for while its link stays.",
                L"TransferBase::RecvAll");
    }
    return true;
}

int TransferBase::SendTlvData(uint16_t type, const char* data, uint32_t len, const Patience* patience) {
    const wchar_t* function = L"TransferBase::SendTlvData";
    Log(LOG_LEVEL_PROGRESS, L"SendTlvData start", function);
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"data can not be nullptr", function);
        return -1;
    }
    auto session = GetSession();
    char head[6] = {static_cast<char>(type & 0xFF),        static_cast<char>(type >> 8),
                    static_cast<char>(len & 0xFF),         static_cast<char>((len >> 8) & 0xFF),
                    static_cast<char>((len >> 16) & 0xFF), static_cast<char>((len >> 24) & 0xFF)};
    if (!session || !SendAll(*session, head, sizeof(head), patience)) {
        Log(LOG_LEVEL_ERROR, L"send headMsg fail, GetLastError=" + std::to_wstring(WSAGetLastError()),
            function);
        return 1;
    }
    uint32_t done = 0;
    while (done < len) {
        uint32_t chunk = std::min(len - done, TLV_CHUNK);
        if (!SendAll(*session, data + done, chunk, patience)) {
            Log(LOG_LEVEL_ERROR, L"send dataMsg fail, GetLastError=" + std::to_wstring(WSAGetLastError()),
                function);
            return 1;
        }
        if (cancel_.load())
            return -2;
        done += chunk;
    }
    Log(LOG_LEVEL_PROGRESS, L"SendTlvData end", function);
    return 0;
}

int TransferBase::SkipPayload(ISession& session, uint64_t length) {
    std::vector<char> chunkBuffer(TLV_CHUNK);
    for (uint64_t left = length; left > 0;) {
        int chunk = static_cast<int>(std::min<uint64_t>(left, TLV_CHUNK));
        if (session.SyncRecv(chunkBuffer.data(), chunk) != chunk) {
            Log(LOG_LEVEL_ERROR, L"recv dataMsg fail, GetLastError=" + std::to_wstring(WSAGetLastError()),
                L"TransferBase::SkipPayload");
            return 1;
        }
        if (cancel_.load())
            return -2;
        left -= static_cast<uint64_t>(chunk);
    }
    return TLV_SKIPPED;
}

int TransferBase::RecvTlvData(uint16_t type, char** data, uint64_t* len) {
    bool idle = false;
    return RecvTlvData(type, data, len, &idle, nullptr);
}

int TransferBase::RecvTlvDataWhileLinked(uint16_t type, char** data, uint64_t* len, uint64_t boundMs,
                                         const std::function<bool()>& linkGone) {
    const uint64_t since = platform::clock::NowMs();
    const Patience patience{since, boundMs, &linkGone};
    for (;;) {
        bool idle = false;
        int r = RecvTlvData(type, data, len, &idle, &patience);
        if (r != 1 || !idle || IsCancelled() || linkGone() || platform::clock::NowMs() - since >= boundMs) {
            peerQuiet_ = false;
            return r;
        }
        if (!peerQuiet_.exchange(true))
            Log(LOG_LEVEL_PROGRESS, L"The peer's frame has not begun; it is waited for while its link stays.",
                L"TransferBase::RecvTlvDataWhileLinked");
    }
}

int TransferBase::RecvTlvData(uint16_t type, char** data, uint64_t* len, bool* idle,
                              const Patience* patience) {
    const wchar_t* function = L"TransferBase::RecvTlvData";
    if (!data || !len) {
        Log(LOG_LEVEL_ERROR, L"data is nullptr", function);
        return -1;
    }
    *data = nullptr;
    *len = 0;
    auto session = GetSession();
    unsigned char head[6] = {};
    int got = session ? std::max(session->SyncRecv(reinterpret_cast<char*>(head), sizeof(head)), 0) : 0;
    // A head begun is read to its end as a payload is; one not begun is the caller's to wait for.
    if (patience && got > 0 && got < static_cast<int>(sizeof(head)))
        RecvAll(*session, reinterpret_cast<char*>(head), sizeof(head), got, patience);
    if (got != static_cast<int>(sizeof(head))) {
        const int error = WSAGetLastError();
        *idle = session && got == 0 && error == WSAETIMEDOUT;
        Log(LOG_LEVEL_ERROR, L"SyncRecv headMsg failed, GetLastError=" + std::to_wstring(error), function);
        return 1;
    }
    // The peer speaks again: a held one that runs again is no longer quiet while its frame (a large file
    // of the settings, say) still comes.
    peerQuiet_ = false;
    uint16_t received = static_cast<uint16_t>(head[0] | (head[1] << 8));
    uint64_t length = static_cast<uint64_t>(head[2]) | (static_cast<uint64_t>(head[3]) << 8) |
                      (static_cast<uint64_t>(head[4]) << 16) | (static_cast<uint64_t>(head[5]) << 24);
    if (received != type) {
        Log(LOG_LEVEL_ERROR,
            L"tlv type is wrong, command = " + std::to_wstring(received) + L", controlComman = " +
                std::to_wstring(type),
            function);
        return -1;
    }
    // The length is the peer's word: the buffer grows with the bytes that really arrive, so a frame
    // that announces more than it sends costs no more memory than it brought.
    uint64_t limit = type == SETTING_FILE_TYPE ? MAX_FILE_FRAME : MAX_TEXT_FRAME;
    if (length > limit && type == SETTING_FILE_TYPE) {
        // A file too large to take is read past, so that the frames after it stay in step: it costs
        // its own setting, not the rest of the exchange.
        Log(LOG_LEVEL_ERROR, L"tlv length is beyond the frame limit, read past: " + std::to_wstring(length),
            function);
        return SkipPayload(*session, length);
    }
    if (length > limit) {
        Log(LOG_LEVEL_ERROR, L"tlv length is beyond the frame limit: " + std::to_wstring(length), function);
        return -1;
    }
    std::vector<char> buffer;
    auto handOver = [&] {
        char* out = new (std::nothrow) char[buffer.empty() ? 1 : buffer.size()];
        if (!out)
            return false;
        if (!buffer.empty())
            std::memcpy(out, buffer.data(), buffer.size());
        *data = out;
        *len = buffer.size();
        return true;
    };
    try {
        while (buffer.size() < length) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - buffer.size(), TLV_CHUNK));
            size_t at = buffer.size();
            buffer.resize(at + chunk);
            int got = 0;
            if (!RecvAll(*session, buffer.data() + at, static_cast<int>(chunk), got, patience)) {
                buffer.resize(at + static_cast<size_t>(got));
                Log(LOG_LEVEL_ERROR, L"recv dataMsg fail, GetLastError=" + std::to_wstring(WSAGetLastError()),
                    function);
                handOver();
                return 1;
            }
            if (cancel_.load()) {
                handOver();
                return -2;
            }
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return handOver() ? 0 : -1;
}

} // namespace cargoline

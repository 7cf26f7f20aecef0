#include "PairChannelSlot.h"

#include "MtpChannel.h"
#include "ServicesLog.h"

using services_log::Log;

std::wstring PairChannelSlot::Where(const wchar_t* function) const {
    return std::wstring(owner_) + L"::" + function;
}

std::shared_ptr<MtpChannel> PairChannelSlot::Get() {
    locking::MutexLock lock(lock_);
    return channel_;
}

int PairChannelSlot::Open(uint64_t& socket, int refused) {
    locking::MutexLock lock(lock_);
    int result = 0;
    if (channel_) {
        // The channel an earlier conversation left holds that conversation's socket; this one talks
        // on its own.
        channel_->CloseSocket();
        channel_.reset();
        result = -1;
    }
    if (!CreateLocked(socket))
        return refused;
    return result;
}

bool PairChannelSlot::Create(uint64_t& socket) {
    locking::MutexLock lock(lock_);
    return CreateLocked(socket);
}

bool PairChannelSlot::CreateLocked(uint64_t& socket) {
    const std::wstring where = Where(L"CreatePairChannel");
    if (socket == INVALID_SOCKET) {
        Log(LOG_LEVEL_ERROR, L"invalid socket.", where.c_str());
        return false;
    }
    auto channel = std::make_shared<MtpChannel>();
    SOCKET adopted = socket;
    if (channel->Create(adopted) != 0) {
        Log(LOG_LEVEL_ERROR, L"pairChannel Create failed!", where.c_str());
        closesocket(socket);
        socket = INVALID_SOCKET;
        return false;
    }
    channel->SetDisconnectCallback(onDisconnect_);
    channel_ = channel;
    Log(LOG_LEVEL_PROGRESS, L"CreatePairChannel Finish", where.c_str());
    return true;
}

void PairChannelSlot::Adopt(SOCKET next, const wchar_t* function) {
    locking::MutexLock lock(lock_);
    uint64_t socket = next;
    if (!channel_) {
        Log(LOG_LEVEL_ERROR, L"pairChannel is nullptr", function);
        CreateLocked(socket);
        return;
    }
    // The dead connection goes before the channel takes the new one.
    channel_->CloseSocket();
    SOCKET adopted = next;
    if (channel_->Create(adopted) != 0) {
        Log(LOG_LEVEL_ERROR, L"pairChannel Create failed!", function);
        closesocket(next);
    }
}

SOCKET PairChannelSlot::Release() {
    locking::MutexLock lock(lock_);
    return channel_ ? channel_->Release() : INVALID_SOCKET;
}

void PairChannelSlot::Close(uint64_t& socket) {
    locking::MutexLock lock(lock_);
    // Closing the conversation's socket number again could hit another connection that reused it.
    if (channel_) {
        channel_->CloseSocket();
        channel_.reset();
    } else if (socket != INVALID_SOCKET) {
        closesocket(socket);
    }
    socket = INVALID_SOCKET;
}

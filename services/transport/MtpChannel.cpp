#include "MtpChannel.h"

#include <algorithm>
#include <sstream>

#include "ServicesLog.h"

namespace {

using services_log::Log;

// The transport starts Windows Sockets when the library loads.
const bool g_winsockStarted = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

constexpr int READ_BROKEN = -22;

} // namespace

MtpChannel::MtpChannel() : socket_(INVALID_SOCKET) {
    (void)g_winsockStarted;
}

MtpChannel::~MtpChannel() {
    CloseSocketHandle();
}

void MtpChannel::CloseSocketHandle() {
    {
        locking::MutexLock lock(unreadLock_);
        unread_.clear();
    }
    SOCKET s = socket_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET)
        closesocket(s);
}

SOCKET MtpChannel::Release() {
    locking::MutexLock lock(unreadLock_);
    if (!unread_.empty())
        return INVALID_SOCKET;
    return socket_.exchange(INVALID_SOCKET);
}

int MtpChannel::CloseSocket() {
    CloseSocketHandle();
    return 0;
}

void MtpChannel::SendDisconnectedNotify(bool) {}

int MtpChannel::Create(SOCKET& socket) {
    if (socket == INVALID_SOCKET) {
        Log(LOG_LEVEL_PROGRESS, L"socket is INVALID_SOCKET\n", L"MtpChannel::Create");
        return -1;
    }
    {
        locking::MutexLock lock(unreadLock_);
        unread_.clear();
    }
    socket_ = socket;
    // Closing waits at most a second for data still unsent.
    linger lingerOption{};
    lingerOption.l_onoff = 1;
    lingerOption.l_linger = 1;
    setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOption),
               sizeof(lingerOption));
    std::wstringstream message;
    message << L"MtpChannel::Create mtpChannelSock = " << socket;
    Log(LOG_LEVEL_PROGRESS, message.str(), L"MtpChannel::Create");
    return 0;
}

int MtpChannel::Read(char* buffer, int size, int flags) {
    if (!buffer) {
        Log(LOG_LEVEL_PROGRESS, L"buffer is nullptr  bufferSize:" + std::to_wstring(size),
            L"MtpChannel::Read");
        return -1;
    }
    SOCKET s = socket_.load();
    if (s == INVALID_SOCKET) {
        lastReadError_ = WSAENOTSOCK;
        return -1;
    }
    int given = TakeUnread(buffer, size);
    // Given-back bytes answer a read by themselves, unless it waits for all it asked.
    if (given > 0 && (given == size || (flags & MSG_WAITALL) == 0))
        return given;
    int ret = recv(s, buffer + given, size - given, flags);
    if (ret > 0)
        return given + ret;
    if (given > 0)
        return given;
    int error = ret == 0 ? 0 : WSAGetLastError();
    lastReadError_ = error;
    std::wstringstream message;
    message << L"MtpChannel::Read failed ret:" << ret << L" errCode:" << error;
    Log(LOG_LEVEL_PROGRESS, message.str(), L"MtpChannel::Read");
    return ret;
}

int MtpChannel::TakeUnread(char* buffer, int size) {
    locking::MutexLock lock(unreadLock_);
    if (unread_.empty() || size <= 0)
        return 0;
    size_t count = std::min(unread_.size(), static_cast<size_t>(size));
    std::copy(unread_.begin(), unread_.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    unread_.erase(0, count);
    return static_cast<int>(count);
}

void MtpChannel::Unread(const char* data, size_t size) {
    if (!data || size == 0)
        return;
    locking::MutexLock lock(unreadLock_);
    unread_.insert(0, data, size);
}

int MtpChannel::ReadMtpData(char* buffer, int size) {
    if (!buffer) {
        Log(LOG_LEVEL_ERROR, L"mtpRecvBuffer nullptr, mtpRecvBufSize=" + std::to_wstring(size),
            L"MtpChannel::ReadMtpData");
        return -1;
    }
    int ret = Read(buffer, size, 0);
    if (ret > 0)
        return 0;
    Log(LOG_LEVEL_ERROR, L"read error, result=" + std::to_wstring(ret), L"MtpChannel::ReadMtpData");
    return READ_BROKEN;
}

int MtpChannel::ReadFull(char* buffer, int size, int& got) {
    if (!buffer || size < 0 || got < 0 || got > size)
        return -1;
    while (got < size) {
        int ret = Read(buffer + got, size - got, 0);
        if (ret <= 0)
            return ret;
        got += ret;
    }
    return size;
}

int MtpChannel::LoopSend(const char* data, int length) {
    if (!data)
        return -1;
    SOCKET s = socket_.load();
    if (s == INVALID_SOCKET) {
        Log(LOG_LEVEL_PROGRESS, L"MtpChannel::loopsend: invalid socket", L"MtpChannel::LoopSend");
        return -1;
    }
    int remaining = length;
    int sent = 0;
    while (remaining > 0) {
        int n = send(s, data + sent, remaining, 0);
        if (n <= 0) {
            int error = WSAGetLastError();
            std::wstringstream message;
            message << L"MtpChannel::loopsend: write failed ret=" << n << L" err=" << error;
            Log(LOG_LEVEL_PROGRESS, message.str(), L"MtpChannel::LoopSend");
            return -1;
        }
        sent += n;
        remaining -= n;
    }
    return length;
}

int MtpChannel::Write(const char* data, int length) {
    locking::MutexLock lock(writeLock_);
    return WriteLocked(data, length);
}

int MtpChannel::WriteLocked(const char* data, int length) {
    if (socket_.load() == INVALID_SOCKET)
        return -1;
    int ret = LoopSend(data, length);
    if (ret < 0) {
        Log(LOG_LEVEL_PROGRESS, L"MtpChannel::Write loopsend failed", L"MtpChannel::Write");
        return ret;
    }
    return 0;
}

int MtpChannel::Write(const char* data, int length, uint32_t chunkSize) {
    if (chunkSize == 0)
        return Write(data, length);
    locking::MutexLock lock(writeLock_);
    for (int offset = 0; offset < length;) {
        int chunk = static_cast<int>(std::min<int64_t>(chunkSize, length - offset));
        int ret = WriteLocked(data ? data + offset : nullptr, chunk);
        if (ret != 0) {
            Log(LOG_LEVEL_PROGRESS, L"MtpChannel::Write splitwrite failed", L"MtpChannel::Write");
            return ret;
        }
        offset += chunk;
    }
    return 0;
}

int MtpChannel::IsNewDataComing(SOCKET socket, uint32_t timeOutMs) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(socket, &readSet);
    timeval timeOut{};
    timeOut.tv_sec = static_cast<long>(timeOutMs / 1000);
    timeOut.tv_usec = static_cast<long>((timeOutMs % 1000) * 1000);
    int ret = select(0, &readSet, nullptr, nullptr, &timeOut);
    if (ret < 0) {
        Log(LOG_LEVEL_ERROR, L"select error", L"MtpChannel::IsNewDataComing");
        return -1;
    }
    if (ret > 0 && FD_ISSET(socket, &readSet))
        return 1;
    return 0;
}

void MtpChannel::SetSocketTimeOut(int timeOutMs) {
    SOCKET s = socket_.load();
    if (s == INVALID_SOCKET)
        return;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeOutMs),
                   sizeof(timeOutMs)) != 0) {
        std::wstringstream message;
        message << L"MtpChannel::SetSocketTimeOut fail, timeOutTime = " << timeOutMs << L", error = "
                << WSAGetLastError();
        Log(LOG_LEVEL_ERROR, message.str(), L"MtpChannel::SetSocketTimeOut");
    }
}

void MtpChannel::SetDisconnectCallback(std::function<void()> callback) {
    disconnectCallback_ = std::move(callback);
}

void MtpChannel::NotifyDisconnect() {
    if (disconnectCallback_)
        disconnectCallback_();
}

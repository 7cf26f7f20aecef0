#include "FileChannelSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "CargolineLog.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "errhandlingapi.h"
#include "winerror.h"

namespace cargoline {
namespace {

using cargoline_log::Log;

// The Winsock code of a failure, kept as the thread's last socket error for the callers' log lines
// and failure codes.
int Remember(const std::error_code& error) {
    int code = error.category() == asio::error::get_system_category()
                   ? platform::air::WinsockErrorFromErrno(error.value())
                   : error.value();
    SetLastError(static_cast<DWORD>(code));
    return code;
}

int RememberErrno(int error) {
    int code = platform::air::WinsockErrorFromErrno(error);
    SetLastError(static_cast<DWORD>(code));
    return code;
}

std::wstring Address(const void* object) {
    std::wstringstream text;
    text << object;
    return text.str();
}

// How long a blocking accept sleeps in poll before it looks at the abort test again (real time).
constexpr int ACCEPT_POLL_MS = 50;

} // namespace

TcpSessionAsio::TcpSessionAsio(ISessionCallBack* callback) : callback_(callback), socket_(ioContext_) {
    Log(LOG_LEVEL_PROGRESS, L"TcpSessionAsio construct, this: " + Address(this),
        L"TcpSessionAsio::TcpSessionAsio");
}

TcpSessionAsio::TcpSessionAsio(asio::ip::tcp::socket socket) : callback_(nullptr), socket_(ioContext_) {
    std::error_code error;
    int fd = socket.release(error);
    if (!error)
        socket_.assign(asio::ip::tcp::v4(), fd, error);
    Log(LOG_LEVEL_PROGRESS, L"TcpSessionAsio construct, this: " + Address(this),
        L"TcpSessionAsio::TcpSessionAsio");
    Prepare();
    SetSocketOverTime(DEFAULT_OVER_TIME_MS);
}

TcpSessionAsio::~TcpSessionAsio() {
    Log(LOG_LEVEL_PROGRESS, L"TcpSessionAsio destruct, this: " + Address(this),
        L"TcpSessionAsio::~TcpSessionAsio");
    std::error_code ignored;
    socket_.close(ignored);
    ioContext_.stop();
}

void TcpSessionAsio::Prepare() {
    std::error_code ignored;
    socket_.native_non_blocking(false, ignored);
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

bool TcpSessionAsio::Connect(std::string ip, int port) {
    const wchar_t* function = L"TcpSessionAsio::Connect";
    std::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(ip, error);
    if (error) {
        Remember(error);
        Log(LOG_LEVEL_ERROR,
            L"socket connect error, error code:" + std::to_wstring(static_cast<int>(GetLastError())),
            function);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        platform::net::Connect(socket_, asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port)), error);
    }
    if (error) {
        // A refused or unreachable connect is known at once here; it ends the attempt as the wait for
        // a writable socket would.
        Log(LOG_LEVEL_ERROR, L"socket connect error, error code:" + std::to_wstring(Remember(error)),
            function);
        Log(LOG_LEVEL_PROGRESS, L"connect time out.", function);
        std::lock_guard<std::mutex> lock(socketMutex_);
        std::error_code ignored;
        socket_.close(ignored);
        return false;
    }
    {
        // Bytes read ahead belonged to the stream before; a new connection starts a new one.
        std::lock_guard<std::mutex> reading(readMutex_);
        aheadBegin_ = aheadEnd_ = 0;
    }
    Prepare();
    SetSocketOverTime(DEFAULT_OVER_TIME_MS);
    return true;
}

void TcpSessionAsio::DisConnect() {
    std::unique_lock<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return;
    // A send or receive blocked on another thread is woken first; the descriptor is closed only after
    // it left, so its number cannot be reused under it.
    if (ioInProgress_ > 0) {
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        ioDone_.wait(lock, [this] { return ioInProgress_ == 0; });
    }
    std::error_code error;
    socket_.close(error);
    if (error)
        Log(LOG_LEVEL_ERROR, L"close failed, error code:" + std::to_wstring(Remember(error)),
            L"TcpSessionAsio::DisConnect");
}

bool TcpSessionAsio::BeginIo() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return false;
    ++ioInProgress_;
    return true;
}

void TcpSessionAsio::EndIo() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (--ioInProgress_ == 0)
        ioDone_.notify_all();
}

int TcpSessionAsio::SyncSend(const char* data, int len) {
    if (len == 0)
        return 0;
    if (!data || len < 0 || !BeginIo()) {
        SetLastError(WSAENOTSOCK);
        Log(LOG_LEVEL_ERROR, L"Send msg failed! error value:" + std::to_wstring(WSAENOTSOCK),
            L"TcpSessionAsio::SyncSend");
        return -1;
    }
    int fd = socket_.native_handle();
    size_t done = 0, total = static_cast<size_t>(len);
    int failure = 0;
    while (done < total) {
        ssize_t n = ::send(fd, data + done, total - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EPIPE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    EndIo();
    if (done == total)
        return len;
    Log(LOG_LEVEL_ERROR, L"Send msg failed! error value:" + std::to_wstring(RememberErrno(failure)),
        L"TcpSessionAsio::SyncSend");
    return done > 0 ? static_cast<int>(done) : -1;
}

int TcpSessionAsio::SyncRecv(char* data, int len) {
    if (len == 0)
        return 0;
    if (!data || len < 0 || !BeginIo()) {
        SetLastError(WSAENOTSOCK);
        Log(LOG_LEVEL_ERROR, L"Recv msg failed! error value:" + std::to_wstring(WSAENOTSOCK),
            L"TcpSessionAsio::SyncRecv");
        return 0;
    }
    std::lock_guard<std::mutex> reading(readMutex_);
    int fd = socket_.native_handle();
    size_t done = 0, total = static_cast<size_t>(len);
    // A stream of small items is read a buffer at a time rather than a field at a time; a read as
    // large as the buffer goes straight to the caller.
    size_t held = std::min(total, aheadEnd_ - aheadBegin_);
    if (held > 0) {
        std::memcpy(data, ahead_.get() + aheadBegin_, held);
        aheadBegin_ += held;
        done = held;
    }
    int failure = 0;
    while (done < total) {
        bool direct = total - done >= READ_AHEAD_BYTES;
        if (!direct && !ahead_)
            ahead_ = std::make_unique<char[]>(READ_AHEAD_BYTES);
        ssize_t n = direct ? ::recv(fd, data + done, total - done, MSG_WAITALL)
                           : ::recv(fd, ahead_.get(), READ_AHEAD_BYTES, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
            break;
        }
        if (n == 0) {
            failure = ECONNRESET; // the peer closed the stream
            break;
        }
        if (direct) {
            done += static_cast<size_t>(n);
            continue;
        }
        size_t used = std::min(static_cast<size_t>(n), total - done);
        std::memcpy(data + done, ahead_.get(), used);
        done += used;
        aheadBegin_ = used;
        aheadEnd_ = static_cast<size_t>(n);
    }
    EndIo();
    if (done == total)
        return len;
    Log(LOG_LEVEL_ERROR, L"Recv msg failed! error value:" + std::to_wstring(RememberErrno(failure)),
        L"TcpSessionAsio::SyncRecv");
    return static_cast<int>(done);
}

bool TcpSessionAsio::PeerClosed() {
    if (!BeginIo())
        return false;
    char byte = 0;
    ssize_t n = 0;
    do
        n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    int failure = n < 0 ? errno : 0;
    EndIo();
    return n == 0 || (n < 0 && failure != EAGAIN && failure != EWOULDBLOCK);
}

void TcpSessionAsio::SetCork(bool on) {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return;
    int value = on ? 1 : 0;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

void TcpSessionAsio::SetSocketOverTime(int milliseconds) {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return;
    timeval tv{};
    if (milliseconds > 0) {
        auto real = std::chrono::duration_cast<std::chrono::microseconds>(
            platform::clock::ToRealMs(static_cast<uint64_t>(milliseconds)));
        long long us = std::max<long long>(real.count(), 1000);
        tv.tv_sec = static_cast<time_t>(us / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    int fd = socket_.native_handle();
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0)
        Log(LOG_LEVEL_ERROR, L"set send socket_option error : " + std::to_wstring(RememberErrno(errno)),
            L"TcpSessionAsio::SetSocketOverTime");
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        Log(LOG_LEVEL_ERROR, L"set recv socket_option error : " + std::to_wstring(RememberErrno(errno)),
            L"TcpSessionAsio::SetSocketOverTime");
}

void TcpSessionAsio::StartAsyncRead() {
    std::weak_ptr<ISession> weak = weak_from_this();
    socket_.async_read_some(asio::buffer(readBuffer_), [weak](const std::error_code& error, size_t bytes) {
        if (auto self = weak.lock())
            static_cast<TcpSessionAsio*>(self.get())->HandleRead(error, bytes);
    });
}

void TcpSessionAsio::HandleRead(const std::error_code& error, size_t) {
    ISessionCallBack* callback = callback_.load();
    if (error) {
        Log(LOG_LEVEL_ERROR, L"Handle read msg failed! error value:" + std::to_wstring(Remember(error)),
            L"TcpSessionAsio::HandleRead");
        if (callback)
            callback->OnDisConnect(shared_from_this());
        return;
    }
    if (callback)
        callback->HandleRead(readBuffer_);
    StartAsyncRead();
}

TcpServerAsio::TcpServerAsio(IServerCallBack* callback) : callback_(callback), acceptor_(ioContext_) {
    Log(LOG_LEVEL_PROGRESS, L"TcpServerAsio construct, this: " + Address(this),
        L"TcpServerAsio::TcpServerAsio");
}

TcpServerAsio::~TcpServerAsio() {
    Log(LOG_LEVEL_PROGRESS, L"TcpServerAsio destruct, this: " + Address(this),
        L"TcpServerAsio::~TcpServerAsio");
    std::error_code ignored;
    acceptor_.close(ignored);
    ioContext_.stop();
}

void TcpServerAsio::LoggerErrorMsg(const std::wstring& step, const std::error_code& error) {
    Log(LOG_LEVEL_ERROR, L"acceptor " + step + L": failed! error code:" + std::to_wstring(Remember(error)),
        L"TcpServerAsio::LoggerErrorMsg");
}

bool TcpServerAsio::Listen(std::string ip, int port) {
    const wchar_t* function = L"TcpServerAsio::Listen";
    std::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(ip, error);
    if (error) {
        Log(LOG_LEVEL_ERROR, L"catch an exception: error code:" + std::to_wstring(Remember(error)), function);
        return false;
    }
    std::lock_guard<std::mutex> lock(acceptorMutex_);
    std::error_code ignored;
    if (acceptor_.is_open()) {
        std::wstringstream line;
        line << L"acceptor has opened, will close it! old ip:" << listenIp_.c_str() << L", port:"
             << listenPort_;
        Log(LOG_LEVEL_PROGRESS, line.str(), function);
        acceptor_.close(ignored);
    }
    acceptor_.open(asio::ip::tcp::v4(), error);
    if (error) {
        LoggerErrorMsg(L"open", error);
        acceptor_.close(ignored);
        return false;
    }
    // Before bind: a port whose last connection still lingers in TIME_WAIT can be taken again.
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (error)
        LoggerErrorMsg(L"reuse address", error);
    Log(LOG_LEVEL_PROGRESS, L"bind begin.", function);
    asio::ip::tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
    for (int attempt = 1;; ++attempt) {
        platform::net::Bind(acceptor_, endpoint, error);
        if (!error)
            break;
        Log(LOG_LEVEL_PROGRESS, L"bind attempt failed, attempt: " + std::to_wstring(attempt), function);
        if (attempt >= BIND_TRIES) {
            LoggerErrorMsg(L"bind", error);
            acceptor_.close(ignored);
            return false;
        }
        platform::clock::SleepMs(BIND_RETRY_MS);
    }
    Log(LOG_LEVEL_PROGRESS, L"bind success!", function);
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        LoggerErrorMsg(L"listen", error);
        acceptor_.close(ignored);
        return false;
    }
    listenIp_ = ip;
    listenPort_ = port;
    return true;
}

int TcpServerAsio::ListenPort() {
    std::lock_guard<std::mutex> lock(acceptorMutex_);
    std::error_code error;
    auto local = acceptor_.local_endpoint(error);
    return error ? 0 : local.port();
}

void TcpServerAsio::SetAcceptAbort(std::function<bool()> abort) {
    std::lock_guard<std::mutex> lock(acceptorMutex_);
    abort_ = std::move(abort);
}

bool TcpServerAsio::SyncAccept() {
    int fd = -1;
    std::function<bool()> abort;
    {
        std::lock_guard<std::mutex> lock(acceptorMutex_);
        if (!acceptor_.is_open()) {
            SetLastError(WSAENOTSOCK);
            return false;
        }
        fd = acceptor_.native_handle();
        abort = abort_;
    }
    // The wait runs in short polls, so that a cancel ends it although accept itself has no time-out.
    int accepted = -1;
    for (;;) {
        if (abort && abort())
            return false;
        pollfd waitFor{fd, POLLIN, 0};
        int ready = ::poll(&waitFor, 1, ACCEPT_POLL_MS);
        if (ready < 0 && errno != EINTR) {
            RememberErrno(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        if (waitFor.revents & (POLLNVAL | POLLERR))
            return false;
        accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0)
            break;
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            continue;
        RememberErrno(errno);
        return false;
    }
    if (!callback_) {
        ::close(accepted);
        return true;
    }
    try {
        asio::ip::tcp::socket socket(ioContext_, asio::ip::tcp::v4(), accepted);
        auto session = std::make_shared<TcpSessionAsio>(std::move(socket));
        callback_->OnNewConnection(session);
    } catch (const asio::system_error& e) {
        Log(LOG_LEVEL_ERROR, L"catch an exception: error code:" + std::to_wstring(Remember(e.code())),
            L"TcpServerAsio::SyncAccept");
        return false;
    }
    return true;
}

void TcpServerAsio::AsyncAccept() {
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        HandleAccept(error, std::move(socket));
    });
}

void TcpServerAsio::HandleAccept(const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error) {
        Log(LOG_LEVEL_ERROR, L"accept error", L"TcpServerAsio::HandleAccept");
    } else if (callback_) {
        callback_->OnNewConnection(std::make_shared<TcpSessionAsio>(std::move(socket)));
    }
    if (error != asio::error::operation_aborted && acceptor_.is_open())
        AsyncAccept();
}

void TcpServerAsio::Run() {
    try {
        auto work = asio::make_work_guard(ioContext_);
        ioContext_.run();
    } catch (const asio::system_error& e) {
        Log(LOG_LEVEL_ERROR, L"catch an exception: error code:" + std::to_wstring(Remember(e.code())),
            L"TcpServerAsio::Run");
    }
}

void TcpServerAsio::Stop() {
    ioContext_.stop();
}

} // namespace cargoline

#include "FileChannelSession.h"

#include <algorithm>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <sstream>

#include "CargolineLog.h"
#include "SocketIoClose.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "errhandlingapi.h"
#include "winerror.h"

namespace cargoline {
namespace {

using cargoline_log::Log;

// The Winsock code of a failure, kept as the thread's last socket error for the callers' log lines
// and failure codes. The end of the stream reads as a reset connection, a wait that ran out as a
// time-out, as the blocking calls of the system report them.
int Remember(const std::error_code& error) {
    int code = 0;
    if (error == asio::error::eof)
        code = WSAECONNRESET;
    else if (error == asio::error::timed_out)
        code = WSAETIMEDOUT;
    else if (error.category() == asio::error::get_system_category())
        code = platform::air::WinsockErrorFromErrno(error.value());
    else
        code = error.value();
    SetLastError(static_cast<DWORD>(code));
    return code;
}

std::wstring Address(const void* object) {
    std::wstringstream text;
    text << object;
    return text.str();
}

// How long a blocking accept waits before it looks at the abort test again.
constexpr uint64_t ACCEPT_SLICE_MS = 50;

// Small writes held back until a segment is full (TCP_CORK), as a socket option asio can set.
class CorkOption {
  public:
    explicit CorkOption(bool on) : value_(on ? 1 : 0) {}
    template <class Protocol> int level(const Protocol&) const { return IPPROTO_TCP; }
    template <class Protocol> int name(const Protocol&) const { return TCP_CORK; }
    template <class Protocol> const void* data(const Protocol&) const { return &value_; }
    template <class Protocol> std::size_t size(const Protocol&) const { return sizeof(value_); }

  private:
    int value_;
};

// The outcome of one asynchronous operation, filled by its completion.
struct Outcome {
    std::atomic<bool> done{false};
    std::error_code error;
    size_t bytes = 0;
    auto Handler() {
        return [this](const std::error_code& e, size_t n) {
            error = e;
            bytes = n;
            done = true;
        };
    }
};

} // namespace

TcpSessionAsio::TcpSessionAsio(ISessionCallBack* callback)
    : callback_(callback), socket_(ioContext_), work_(asio::make_work_guard(ioContext_)) {
    Log(LOG_LEVEL_PROGRESS, L"TcpSessionAsio construct, this: " + Address(this),
        L"TcpSessionAsio::TcpSessionAsio");
}

TcpSessionAsio::TcpSessionAsio(asio::ip::tcp::socket socket)
    : callback_(nullptr), socket_(ioContext_), work_(asio::make_work_guard(ioContext_)) {
    std::error_code error;
    auto fd = socket.release(error);
    if (!error)
        socket_.assign(asio::ip::tcp::v4(), fd, error);
    // An accepted connection stays this process's: a program it starts does not keep it open.
    platform::net::NotInherited(socket_);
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
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    platform::net::KeepAlive(socket_, KEEPALIVE_IDLE_MS, KEEPALIVE_INTERVAL_MS, ignored);
    // Set before any reader or writer uses the socket, so that none of them changes its mode later.
    socket_.non_blocking(true, ignored);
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
        locking::MutexLock lock(socketMutex_);
        platform::net::Connect(socket_, asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port)), error);
    }
    if (error) {
        // A refused or unreachable connect is known at once here; it ends the attempt as the wait for
        // a writable socket would.
        Log(LOG_LEVEL_ERROR, L"socket connect error, error code:" + std::to_wstring(Remember(error)),
            function);
        Log(LOG_LEVEL_PROGRESS, L"connect time out.", function);
        locking::MutexLock lock(socketMutex_);
        std::error_code ignored;
        socket_.close(ignored);
        return false;
    }
    {
        // Bytes read ahead belonged to the stream before; a new connection starts a new one.
        locking::MutexLock reading(readMutex_);
        aheadBegin_ = aheadEnd_ = 0;
    }
    Prepare();
    SetSocketOverTime(DEFAULT_OVER_TIME_MS);
    return true;
}

void TcpSessionAsio::DisConnect() {
    locking::MutexLock lock(socketMutex_);
    std::error_code error;
    if (socket_io::CloseAfterIo(socket_, lock, ioDone_, ioInProgress_, error) && error)
        Log(LOG_LEVEL_ERROR, L"close failed, error code:" + std::to_wstring(Remember(error)),
            L"TcpSessionAsio::DisConnect");
}

bool TcpSessionAsio::BeginIo() {
    locking::MutexLock lock(socketMutex_);
    if (!socket_.is_open())
        return false;
    ++ioInProgress_;
    return true;
}

void TcpSessionAsio::EndIo() {
    locking::MutexLock lock(socketMutex_);
    if (--ioInProgress_ == 0)
        ioDone_.notify_all();
}

template <class Io> bool TcpSessionAsio::TryDirect(Io io, size_t& bytes, std::error_code& failure) {
    if (!socket_.non_blocking())
        return false; // the mode could not be set: every operation waits through the reactor
    std::error_code error;
    bytes = io(error);
    if (error == asio::error::would_block || error == asio::error::try_again ||
        error == asio::error::interrupted) {
        bytes = 0;
        return false;
    }
    failure = error;
    return true;
}

template <class Start> std::error_code TcpSessionAsio::Await(Start start, size_t& bytes) {
    Outcome outcome;
    start(outcome.Handler());
    // The socket's time-out runs on the platform's clock, from the start of this wait.
    const int limit = overTimeMs_.load();
    const auto end = platform::clock::Deadline::Ms(static_cast<uint64_t>(std::max(limit, 0)));
    bool expired = false;
    while (!outcome.done) {
        if (limit <= 0) {
            ioContext_.run_one();
            continue;
        }
        if (end.Passed()) {
            expired = true;
            break;
        }
        ioContext_.run_one_for(end.NextLook());
    }
    if (expired) {
        std::error_code ignored;
        socket_.cancel(ignored);
        while (!outcome.done)
            ioContext_.run_one();
    }
    bytes = outcome.bytes;
    if (expired && outcome.error == asio::error::operation_aborted)
        return asio::error::timed_out;
    return outcome.error;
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
    size_t done = 0, total = static_cast<size_t>(len);
    std::error_code failure;
    while (done < total) {
        size_t n = 0;
        // Most writes fit in the socket's buffer at once: tried directly first, as a wait through the
        // reactor costs a call of its own.
        if (TryDirect(
                [&](std::error_code& e) {
                    return socket_.write_some(asio::buffer(data + done, total - done), e);
                },
                n, failure)) {
            done += n;
            if (failure)
                break;
            continue;
        }
        failure = Await(
            [&](auto handler) { socket_.async_write_some(asio::buffer(data + done, total - done), handler); },
            n);
        done += n;
        if (failure && failure != asio::error::interrupted)
            break;
        failure.clear();
    }
    EndIo();
    if (done == total)
        return len;
    Log(LOG_LEVEL_ERROR, L"Send msg failed! error value:" + std::to_wstring(Remember(failure)),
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
    locking::MutexLock reading(readMutex_);
    size_t done = 0, total = static_cast<size_t>(len);
    // A stream of small items is read a buffer at a time rather than a field at a time; a read as
    // large as the buffer goes straight to the caller, also the rest of it after what was held.
    size_t held = std::min(total, aheadEnd_ - aheadBegin_);
    if (held > 0) {
        std::memcpy(data, ahead_.get() + aheadBegin_, held);
        aheadBegin_ += held;
        done = held;
    }
    std::error_code failure;
    while (done < total) {
        bool direct = total >= READ_AHEAD_BYTES;
        if (!direct && !ahead_)
            ahead_ = std::make_unique<char[]>(READ_AHEAD_BYTES);
        asio::mutable_buffer into =
            direct ? asio::buffer(data + done, total - done) : asio::buffer(ahead_.get(), READ_AHEAD_BYTES);
        size_t n = 0;
        if (!TryDirect([&](std::error_code& e) { return socket_.read_some(into, e); }, n, failure))
            failure = Await([&](auto handler) { socket_.async_read_some(into, handler); }, n);
        if (failure == asio::error::interrupted && n == 0)
            continue;
        if (failure)
            break;
        if (direct) {
            done += n;
            continue;
        }
        size_t used = std::min(n, total - done);
        std::memcpy(data + done, ahead_.get(), used);
        done += used;
        aheadBegin_ = used;
        aheadEnd_ = n;
    }
    EndIo();
    if (done == total)
        return len;
    Log(LOG_LEVEL_ERROR, L"Recv msg failed! error value:" + std::to_wstring(Remember(failure)),
        L"TcpSessionAsio::SyncRecv");
    return static_cast<int>(done);
}

bool TcpSessionAsio::PeerClosed() {
    if (!BeginIo())
        return false;
    // The socket itself is asked, at once and past the session's reactor, so a receive waiting on
    // another thread keeps its wait and what it waits for. The peer's close is seen even behind bytes
    // not read yet: a peer killed mid-stream leaves them, and a peek would answer with them.
    pollfd poller{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do
        ready = ::poll(&poller, 1, 0);
    while (ready < 0 && errno == EINTR);
    EndIo();
    return ready > 0 && (poller.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TcpSessionAsio::IsOpen() {
    locking::MutexLock lock(socketMutex_);
    return socket_.is_open();
}

void TcpSessionAsio::SetCork(bool on) {
    locking::MutexLock lock(socketMutex_);
    if (!socket_.is_open())
        return;
    std::error_code ignored;
    socket_.set_option(CorkOption(on), ignored);
}

void TcpSessionAsio::SetSocketOverTime(int milliseconds) {
    // Both directions wait at most this long on the platform's clock (0: no limit).
    overTimeMs_ = std::max(milliseconds, 0);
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
    locking::MutexLock lock(acceptorMutex_);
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
    locking::MutexLock lock(acceptorMutex_);
    std::error_code error;
    auto local = acceptor_.local_endpoint(error);
    return error ? 0 : local.port();
}

void TcpServerAsio::SetAcceptAbort(std::function<bool()> abort) {
    locking::MutexLock lock(acceptorMutex_);
    abort_ = std::move(abort);
}

bool TcpServerAsio::SyncAccept() {
    std::function<bool()> abort;
    {
        locking::MutexLock lock(acceptorMutex_);
        abort = abort_;
    }
    return SyncAccept(abort);
}

bool TcpServerAsio::SyncAccept(const std::function<bool()>& abort) {
    asio::ip::tcp::socket accepted(ioContext_);
    Outcome outcome;
    {
        locking::MutexLock lock(acceptorMutex_);
        if (!acceptor_.is_open()) {
            SetLastError(WSAENOTSOCK);
            return false;
        }
    }
    auto arm = [&] {
        locking::MutexLock lock(acceptorMutex_);
        outcome.done = false;
        acceptor_.async_accept(accepted, [&outcome](const std::error_code& error) {
            outcome.error = error;
            outcome.done = true;
        });
    };
    // Run until the accept completes; false when the abort test said so first (the pending accept is
    // then cancelled and its completion awaited).
    auto wait = [&] {
        bool aborted = false;
        while (!outcome.done) {
            if (abort && abort()) {
                aborted = true;
                locking::MutexLock lock(acceptorMutex_);
                std::error_code ignored;
                acceptor_.cancel(ignored);
                break;
            }
            // A cancel ends the wait although accept itself has no time-out: it is looked at between
            // short waits.
            if (ioContext_.stopped())
                ioContext_.restart();
            ioContext_.run_one_for(platform::clock::LookInterval(std::chrono::milliseconds(ACCEPT_SLICE_MS)));
        }
        // Another accept's thread may run this accept's handler: a wait for a handler of its own would
        // then last until the next connection, so the outcome is looked at between short waits here too.
        while (!outcome.done) {
            if (ioContext_.stopped())
                ioContext_.restart();
            ioContext_.run_one_for(platform::clock::LookInterval(std::chrono::milliseconds(ACCEPT_SLICE_MS)));
        }
        return !(aborted && outcome.error == asio::error::operation_aborted);
    };
    for (;;) {
        arm();
        if (!wait())
            return false;
        if (!outcome.error)
            break;
        // The abort of another accept waiting on the acceptor cancels this one's too: it waits on (on
        // an acceptor closed meanwhile, the next accept fails).
        if (outcome.error == asio::error::would_block || outcome.error == asio::error::try_again ||
            outcome.error == asio::error::interrupted || outcome.error == asio::error::connection_aborted ||
            outcome.error == asio::error::operation_aborted)
            continue;
        Remember(outcome.error);
        return false;
    }
    if (!callback_)
        return true; // the connection closes with the socket
    try {
        auto session = std::make_shared<TcpSessionAsio>(std::move(accepted));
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

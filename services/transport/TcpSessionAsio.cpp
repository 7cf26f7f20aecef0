#include "TcpSessionAsio.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "TcpAsioErrors.h"
#include "platform/air.h"

namespace {

// Waits until the descriptor can move data in the given direction (or has failed).
void WaitReady(int fd, short events) {
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

std::wstring ErrorValue(const std::error_code& error) {
    return std::to_wstring(tcp_asio::ToWindows(error).value());
}

} // namespace

TcpSessionAsio::TcpSessionAsio(ISessionCallBack* callback)
    : callback_(callback), ownContext_(std::make_shared<asio::io_context>()), socketContext_(ownContext_),
      socket_(*socketContext_) {}

TcpSessionAsio::TcpSessionAsio(asio::ip::tcp::socket socket, std::shared_ptr<asio::io_context> socketContext)
    : callback_(nullptr), ownContext_(std::make_shared<asio::io_context>()),
      socketContext_(std::move(socketContext)), socket_(std::move(socket)) {}

TcpSessionAsio::~TcpSessionAsio() {
    std::error_code ignored;
    socket_.close(ignored);
}

void TcpSessionAsio::SetCallBack(ISessionCallBack* callback) {
    callback_.store(callback);
}

std::string TcpSessionAsio::GetPeerAddress() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    std::error_code error;
    auto peer = socket_.remote_endpoint(error);
    if (error || !peer.address().is_v4())
        return {};
    auto shown = platform::air::FromLoopback(peer.address().to_v4().to_uint());
    return shown ? platform::air::ToText(*shown) : peer.address().to_v4().to_string();
}

bool TcpSessionAsio::Connect(std::string address, int32_t port) {
    asio::ip::address_v4 destination = asio::ip::make_address_v4(address);
    std::error_code error;
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        platform::air::Route route;
        if (int failure = platform::air::ConnectTarget(destination.to_uint(), route)) {
            error = std::error_code(failure, platform::air::WinsockCategory());
        } else {
            asio::ip::tcp::endpoint source(asio::ip::address_v4(route.source), 0);
            // A socket left bound to an address the machine has since given up cannot reach the peer
            // from its current address; start again with a fresh one.
            if (socket_.is_open()) {
                std::error_code ignored;
                auto local = socket_.local_endpoint(ignored);
                if (!ignored && local.address() != source.address())
                    socket_.close(ignored);
            }
            if (!socket_.is_open()) {
                socket_.open(asio::ip::tcp::v4(), error);
                if (!error)
                    socket_.bind(source, error);
            }
            if (!error)
                socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4(route.destination),
                                                        static_cast<uint16_t>(port)),
                                error);
        }
    }
    if (error) {
        tcp_asio::Log(LOG_LEVEL_ERROR, L"Connect failed, error code: " + ErrorValue(error),
                      L"TcpSessionAsio::Connect");
        return false;
    }
    return true;
}

void TcpSessionAsio::DisConnect() {
    std::unique_lock<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return;
    // A send or receive blocked on the socket is woken first, and the descriptor is closed only
    // after it left, so its number cannot be reused under it.
    if (ioInProgress_ > 0) {
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        ioDone_.wait(lock, [this] { return ioInProgress_ == 0; });
    }
    std::error_code error;
    socket_.close(error);
    if (error)
        tcp_asio::Log(LOG_LEVEL_ERROR, L"DisConnect error!", L"TcpSessionAsio::DisConnect");
}

int TcpSessionAsio::BeginIo() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (!socket_.is_open())
        return -1;
    ++ioInProgress_;
    return socket_.native_handle();
}

void TcpSessionAsio::EndIo() {
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (--ioInProgress_ == 0)
        ioDone_.notify_all();
}

int TcpSessionAsio::Send(const char* data, int32_t length) {
    if (length == 0)
        return 0;
    bool sent = false;
    if (data && length > 0) {
        // Concurrent senders each get their whole frame onto the stream in one piece.
        std::lock_guard<std::mutex> sendLock(sendMutex_);
        int fd = BeginIo();
        if (fd >= 0) {
            size_t done = 0, total = static_cast<size_t>(length);
            sent = true;
            while (done < total) {
                ssize_t n = ::send(fd, data + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    WaitReady(fd, POLLOUT);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    sent = false;
                    break;
                }
            }
            EndIo();
        }
    }
    if (!sent) {
        tcp_asio::Log(LOG_LEVEL_ERROR, L"Send Message failed!", L"TcpSessionAsio::Send");
        return -1;
    }
    return 0;
}

int TcpSessionAsio::Recv(char* buffer, int32_t length) {
    if (length == 0)
        return 0;
    bool received = false;
    if (buffer && length > 0) {
        int fd = BeginIo();
        if (fd >= 0) {
            for (;;) {
                ssize_t n = ::recv(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
                if (n > 0) {
                    received = true;
                    break;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    WaitReady(fd, POLLIN);
                else if (!(n < 0 && errno == EINTR))
                    break; // the end of the stream or an error
            }
            EndIo();
        }
    }
    if (!received) {
        tcp_asio::Log(LOG_LEVEL_ERROR, L"Recv Message failed!", L"TcpSessionAsio::Recv");
        return -1;
    }
    return 0;
}

void TcpSessionAsio::Run() {
    auto work = asio::make_work_guard(*ownContext_);
    ownContext_->run();
}

void TcpSessionAsio::Stop() {
    ownContext_->stop();
}

void TcpSessionAsio::StartRead() {
    // The pending read holds only a weak handle: a session its owner let go of is not kept alive
    // by a read that nobody will complete.
    std::weak_ptr<ISession> weak = weak_from_this();
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_.async_read_some(asio::buffer(readBuffer_), [weak](const std::error_code& error, size_t bytes) {
        if (auto self = weak.lock())
            static_cast<TcpSessionAsio*>(self.get())->HandleRead(error, bytes);
    });
}

void TcpSessionAsio::HandleRead(const std::error_code& error, size_t bytes) {
    ISessionCallBack* callback = callback_.load();
    if (error) {
        std::wstringstream message;
        message << L"Recv msg failed! error value:" << ErrorValue(error) << L",this : "
                << static_cast<const void*>(this);
        tcp_asio::Log(LOG_LEVEL_ERROR, message.str(), L"TcpSessionAsio::HandleRead");
        if (callback)
            callback->OnDisConnect(shared_from_this());
        return;
    }
    if (callback)
        callback->HandleRead(readBuffer_.data(), static_cast<uint32_t>(bytes));
    StartRead();
}

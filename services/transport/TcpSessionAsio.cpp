#include "TcpSessionAsio.h"

#include <sys/socket.h>

#include "SocketIoClose.h"
#include "TcpAsioErrors.h"
#include "platform/net.h"

namespace {

std::wstring ErrorValue(const std::error_code& error) {
    return std::to_wstring(tcp_asio::ToWindows(error).value());
}

} // namespace

TcpSessionAsio::TcpSessionAsio(ISessionCallBack* callback)
    : callback_(callback), ownContext_(std::make_shared<asio::io_context>()), socketContext_(ownContext_),
      socket_(*socketContext_) {}

TcpSessionAsio::TcpSessionAsio(asio::ip::tcp::socket socket, std::shared_ptr<asio::io_context> socketContext)
    : callback_(nullptr), ownContext_(std::make_shared<asio::io_context>()),
      socketContext_(std::move(socketContext)), socket_(std::move(socket)) {
    // An accepted connection stays this process's: a program it starts does not keep it open.
    platform::net::NotInherited(socket_);
    MakeWaitsPoll();
}

TcpSessionAsio::~TcpSessionAsio() {
    std::error_code ignored;
    socket_.close(ignored);
}

void TcpSessionAsio::SetCallBack(ISessionCallBack* callback) {
    callback_.store(callback);
}

std::string TcpSessionAsio::GetPeerAddress() {
    locking::MutexLock lock(socketMutex_);
    std::error_code error;
    auto peer = platform::net::RemoteEndpoint(socket_, error);
    if (error || !peer.address().is_v4())
        return {};
    return peer.address().to_string();
}

bool TcpSessionAsio::Connect(std::string address, int32_t port) {
    asio::ip::tcp::endpoint destination(asio::ip::make_address_v4(address), static_cast<uint16_t>(port));
    std::error_code error;
    {
        locking::MutexLock lock(socketMutex_);
        platform::net::Connect(socket_, destination, error);
        if (!error)
            MakeWaitsPoll();
    }
    if (error) {
        tcp_asio::Log(LOG_LEVEL_ERROR, L"Connect failed, error code: " + ErrorValue(error),
                      L"TcpSessionAsio::Connect");
        return false;
    }
    return true;
}

void TcpSessionAsio::MakeWaitsPoll() {
    // Blocking sends and receives then wait in poll, which a shutdown from DisConnect ends; and the
    // asynchronous reads find the socket already non-blocking, so its state does not change under a
    // send running on another thread.
    std::error_code ignored;
    socket_.native_non_blocking(true, ignored);
    // A frame leaves when it is sent: the channel's messages are small, and one that follows another
    // would otherwise wait for the peer's delayed acknowledgement of the first.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    platform::net::KeepAlive(socket_, KEEPALIVE_IDLE_MS, KEEPALIVE_INTERVAL_MS, ignored);
}

void TcpSessionAsio::DisConnect() {
    locking::MutexLock lock(socketMutex_);
    CloseLocked(lock);
}

void TcpSessionAsio::DisConnectAfterArrived() {
    locking::MutexLock lock(socketMutex_);
    if (!socket_.is_open())
        return;
    // The pending read stops taking bytes (a read it already made is still handed over, before these),
    // and no new read can be armed until the socket is closed: the owner gets the bytes in order.
    std::error_code ignored;
    socket_.cancel(ignored);
    char chunk[4096];
    while (arrived_.size() < READ_BUFFER_SIZE) {
        const ssize_t got = ::recv(socket_.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0)
            break;
        arrived_.insert(arrived_.end(), chunk, chunk + got);
    }
    CloseLocked(lock);
}

void TcpSessionAsio::CloseLocked(locking::MutexLock& lock) {
    std::error_code error;
    if (socket_io::CloseAfterIo(socket_, lock, ioDone_, ioInProgress_, error) && error)
        tcp_asio::Log(LOG_LEVEL_ERROR, L"DisConnect error!", L"TcpSessionAsio::CloseLocked");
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

int TcpSessionAsio::Send(const char* data, int32_t length) {
    if (length == 0)
        return 0;
    bool sent = false;
    if (data && length > 0) {
        // Concurrent senders each get their whole frame onto the stream in one piece.
        locking::MutexLock sendLock(sendMutex_);
        if (BeginIo()) {
            size_t done = 0, total = static_cast<size_t>(length);
            std::error_code error;
            while (done < total && (!error || error == asio::error::interrupted)) {
                error.clear();
                done += SocketInIo().write_some(asio::buffer(data + done, total - done), error);
            }
            sent = done == total;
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
        if (BeginIo()) {
            std::error_code error;
            size_t got = 0;
            do {
                error.clear();
                got = SocketInIo().read_some(asio::buffer(buffer, static_cast<size_t>(length)), error);
            } while (error == asio::error::interrupted);
            // The end of the stream comes as an error too.
            received = !error && got > 0;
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
    locking::MutexLock lock(socketMutex_);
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
        std::vector<char> arrived;
        {
            locking::MutexLock lock(socketMutex_);
            arrived.swap(arrived_);
        }
        if (callback && !arrived.empty())
            callback->HandleRead(arrived.data(), static_cast<uint32_t>(arrived.size()));
        if (callback)
            callback->OnDisConnect(shared_from_this());
        return;
    }
    if (callback)
        callback->HandleRead(readBuffer_.data(), static_cast<uint32_t>(bytes));
    StartRead();
}

#include "TcpServerAsio.h"

#include <cerrno>

#include "TcpAsioErrors.h"
#include "TcpSessionAsio.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace {

// Throws like asio's own throwing overloads, with the Windows code of the failure.
void ThrowIf(const std::error_code& error, const char* what) {
    if (error)
        throw asio::system_error(tcp_asio::ToWindows(error), what);
}

enum class AcceptFailure { Fatal, RetryNow, RetryLater };

AcceptFailure Classify(const std::error_code& error) {
    if (error.category() != asio::error::get_system_category())
        return AcceptFailure::Fatal;
    switch (error.value()) {
    // Out of descriptors or memory: the pending connection stays queued, so wait a little before the
    // next try instead of spinning on the same failure.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::RetryLater;
    // A connection that failed before it was taken; the next one is unaffected.
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
        return AcceptFailure::RetryNow;
    default:
        return AcceptFailure::Fatal;
    }
}

constexpr uint64_t ACCEPT_RETRY_MS = 100;

} // namespace

TcpServerAsio::TcpServerAsio(const std::string& address, int port, IServerCallBack* callback)
    : callback_(callback), ioContext_(std::make_shared<asio::io_context>()), acceptor_(*ioContext_),
      retryTimer_(*ioContext_) {
    asio::ip::address_v4 virtualAddress = asio::ip::make_address_v4(address);
    std::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    ThrowIf(error, "open");
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    ThrowIf(error, "set_option");
    platform::net::Bind(acceptor_, asio::ip::tcp::endpoint(virtualAddress, static_cast<uint16_t>(port)),
                        error);
    ThrowIf(error, "bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, error);
    ThrowIf(error, "listen");
}

TcpServerAsio::~TcpServerAsio() {
    std::error_code ignored;
    retryTimer_.cancel();
    acceptor_.close(ignored);
}

bool TcpServerAsio::Listen() {
    ArmAccept();
    return true;
}

void TcpServerAsio::Run() {
    auto work = asio::make_work_guard(*ioContext_);
    ioContext_->run();
}

void TcpServerAsio::Stop() {
    ioContext_->stop();
}

void TcpServerAsio::ArmAccept() {
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        HandleAccept(error, std::move(socket));
    });
}

void TcpServerAsio::HandleAccept(const std::error_code& error, asio::ip::tcp::socket socket) {
    if (error) {
        tcp_asio::Log(LOG_LEVEL_ERROR, L"accept error:" + std::to_wstring(tcp_asio::ToWindows(error).value()),
                      L"TcpServerAsio::HandleAccept");
        switch (Classify(error)) {
        case AcceptFailure::Fatal:
            return;
        case AcceptFailure::RetryNow:
            ArmAccept();
            return;
        case AcceptFailure::RetryLater:
            retryTimer_.expires_after(
                platform::clock::LookInterval(std::chrono::milliseconds(ACCEPT_RETRY_MS)));
            retryTimer_.async_wait([this](const std::error_code& waitError) {
                if (!waitError)
                    ArmAccept();
            });
            return;
        }
    }
    if (callback_) {
        auto session = std::make_shared<TcpSessionAsio>(std::move(socket), ioContext_);
        callback_->OnNewConnection(session);
    }
    ArmAccept();
}

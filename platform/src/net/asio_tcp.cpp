// The TCP/IP stack as asio's sockets reach it: virtual endpoints onto the air's loopbacks; no state.
#include "platform/net.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/air.h"
#include "winerror.h"

namespace platform::net {

namespace {

using asio::ip::address_v4;
using asio::ip::tcp;

std::error_code Winsock(int code) {
    return {code, air::WinsockCategory()};
}

// Windows binds a port again while old connections of it wait out TIME_WAIT; Linux does so only
// when the old sockets and the new one all allow it.
template <class Socket> void WindowsReuse(Socket& socket, std::error_code& error) {
    socket.set_option(asio::socket_base::reuse_address(true), error);
}

void CloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Windows sends ten keep-alive probes before it gives a connection up; the count is not settable there.
constexpr int kKeepAliveProbes = 10;

} // namespace

void Bind(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, std::error_code& error) {
    if (!endpoint.address().is_v4()) {
        error = Winsock(WSAEAFNOSUPPORT);
        return;
    }
    air::Ipv4 loopback = 0;
    if (int failure = air::BindTarget(endpoint.address().to_v4().to_uint(), loopback)) {
        error = Winsock(failure);
        return;
    }
    if (acceptor.is_open())
        CloseOnExec(acceptor.native_handle());
    WindowsReuse(acceptor, error);
    if (!error)
        acceptor.bind(tcp::endpoint(address_v4(loopback), endpoint.port()), error);
}

void Connect(tcp::socket& socket, const tcp::endpoint& endpoint, std::error_code& error) {
    if (!endpoint.address().is_v4()) {
        error = Winsock(WSAEAFNOSUPPORT);
        return;
    }
    air::Route route;
    if (int failure = air::ConnectTarget(endpoint.address().to_v4().to_uint(), route)) {
        error = Winsock(failure);
        return;
    }
    address_v4 source(route.source);
    if (socket.is_open()) {
        std::error_code unbound;
        auto local = socket.local_endpoint(unbound);
        if (!unbound && local.address() != source) {
            std::error_code ignored;
            socket.close(ignored);
        }
    }
    error.clear();
    if (!socket.is_open()) {
        socket.open(tcp::v4(), error);
        if (!error)
            WindowsReuse(socket, error);
        if (!error)
            socket.bind(tcp::endpoint(source, 0), error);
        if (error)
            return;
    }
    CloseOnExec(socket.native_handle());
    socket.connect(tcp::endpoint(address_v4(route.destination), endpoint.port()), error);
}

void NotInherited(tcp::socket& socket) {
    if (socket.is_open())
        CloseOnExec(socket.native_handle());
}

void KeepAlive(tcp::socket& socket, uint32_t idleMs, uint32_t intervalMs, std::error_code& error) {
    // Windows counts in milliseconds, Linux in whole seconds (at least one).
    auto seconds = [](uint32_t ms) { return static_cast<int>(std::max<uint32_t>(1, (ms + 999) / 1000)); };
    const int options[][3] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                              {IPPROTO_TCP, TCP_KEEPIDLE, seconds(idleMs)},
                              {IPPROTO_TCP, TCP_KEEPINTVL, seconds(intervalMs)},
                              {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes}};
    error.clear();
    for (const auto& [level, name, value] : options)
        if (::setsockopt(socket.native_handle(), level, name, &value, sizeof(value)) != 0) {
            error = std::error_code(errno, std::system_category());
            return;
        }
}

tcp::endpoint RemoteEndpoint(const tcp::socket& socket, std::error_code& error) {
    tcp::endpoint peer = socket.remote_endpoint(error);
    if (error || !peer.address().is_v4())
        return peer;
    if (auto shown = air::FromLoopback(peer.address().to_v4().to_uint()))
        return {address_v4(*shown), peer.port()};
    return peer;
}

} // namespace platform::net

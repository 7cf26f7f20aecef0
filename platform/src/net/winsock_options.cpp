// Winsock's socket options, endpoint names and address text; keeps the sockets' time-outs in the table.
#include "winsock_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errhandlingapi.h"
#include "platform/air.h"

using platform::winsock::Fail;
using platform::winsock::FailErrno;
using platform::winsock::Find;
using platform::winsock::WriteVirtual;
namespace air = platform::air;

extern "C" {

int relocra_ws_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (!optval || optlen < static_cast<int>(sizeof(DWORD)))
        return Fail(WSAEFAULT);
    if (level == SOL_SOCKET) {
        switch (optname) {
        case SO_RCVTIMEO:
        case SO_SNDTIMEO: {
            // Windows takes the time-out as a DWORD of milliseconds.
            DWORD ms = 0;
            std::memcpy(&ms, optval, sizeof(ms));
            (optname == SO_RCVTIMEO ? sock->rcvTimeoutMs : sock->sndTimeoutMs) = ms;
            return 0;
        }
        case SO_LINGER: {
            struct linger l {};
            if (optlen >= static_cast<int>(sizeof(struct linger))) {
                std::memcpy(&l, optval, sizeof(l));
            } else { // the Windows layout: two u_shorts
                unsigned short parts[2];
                std::memcpy(parts, optval, sizeof(parts));
                l.l_onoff = parts[0];
                l.l_linger = parts[1];
            }
            if (::setsockopt(sock->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) != 0)
                return FailErrno(errno);
            return 0;
        }
        case SO_REUSEADDR:
            return 0; // every socket already binds like Windows does
        case SO_KEEPALIVE:
        case SO_SNDBUF:
        case SO_RCVBUF: {
            int v = 0;
            std::memcpy(&v, optval, sizeof(v));
            if (::setsockopt(sock->fd, SOL_SOCKET, optname, &v, sizeof(v)) != 0)
                return FailErrno(errno);
            return 0;
        }
        default:
            return Fail(WSAENOPROTOOPT);
        }
    }
    if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
        int v = 0;
        std::memcpy(&v, optval, std::min<size_t>(sizeof(v), static_cast<size_t>(optlen)));
        v = v != 0;
        if (::setsockopt(sock->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) != 0)
            return FailErrno(errno);
        return 0;
    }
    return Fail(WSAENOPROTOOPT);
}

int relocra_ws_getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (!optval || !optlen || *optlen < static_cast<int>(sizeof(DWORD)))
        return Fail(WSAEFAULT);
    if (level != SOL_SOCKET)
        return Fail(WSAENOPROTOOPT);
    switch (optname) {
    case SO_RCVTIMEO:
    case SO_SNDTIMEO: {
        DWORD ms = optname == SO_RCVTIMEO ? sock->rcvTimeoutMs.load() : sock->sndTimeoutMs.load();
        std::memcpy(optval, &ms, sizeof(ms));
        *optlen = sizeof(ms);
        return 0;
    }
    case SO_ERROR: {
        int v = 0;
        socklen_t len = sizeof(v);
        if (::getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &v, &len) != 0)
            return FailErrno(errno);
        v = v ? air::WinsockErrorFromErrno(v) : 0;
        std::memcpy(optval, &v, sizeof(v));
        *optlen = sizeof(v);
        return 0;
    }
    default:
        return Fail(WSAENOPROTOOPT);
    }
}

int relocra_ws_getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    sockaddr_in real{};
    socklen_t len = sizeof(real);
    if (::getpeername(sock->fd, reinterpret_cast<sockaddr*>(&real), &len) != 0)
        return FailErrno(errno);
    return WriteVirtual(real, name, namelen);
}

int relocra_ws_getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (!sock->bound)
        return Fail(WSAEINVAL);
    sockaddr_in real{};
    socklen_t len = sizeof(real);
    if (::getsockname(sock->fd, reinterpret_cast<sockaddr*>(&real), &len) != 0)
        return FailErrno(errno);
    return WriteVirtual(real, name, namelen);
}

int relocra_ws_inet_pton(int Family, const char* pszAddrString, void* pAddrBuf) {
    if (Family != AF_INET && Family != AF_INET6) {
        Fail(WSAEAFNOSUPPORT);
        return -1;
    }
    if (!pszAddrString || !pAddrBuf) {
        Fail(WSAEFAULT);
        return -1;
    }
    int r = ::inet_pton(Family, pszAddrString, pAddrBuf);
    if (r == 0)
        Fail(WSAEINVAL);
    return r;
}

const char* relocra_ws_inet_ntop(int Family, const void* pAddr, char* pStringBuf, size_t StringBufSize) {
    if (Family != AF_INET && Family != AF_INET6) {
        Fail(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!pAddr || !pStringBuf) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    const char* r = ::inet_ntop(Family, pAddr, pStringBuf, static_cast<socklen_t>(StringBufSize));
    if (!r)
        Fail(WSAEINVAL);
    return r;
}

int __WSAFDIsSet(SOCKET fd, relocra_ws_fd_set* set) {
    if (!set)
        return 0;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE_WINSOCK; ++i)
        if (set->fd_array[i] == fd)
            return 1;
    return 0;
}

} // extern "C"

// Winsock's connections and data (bind to shutdown, select) on the table's sockets; no state of its own.
#include "winsock_internal.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "errhandlingapi.h"
#include "platform/air.h"
#include "platform/failpoints.h"

using platform::winsock::Adopt;
using platform::winsock::EndAfter;
using platform::winsock::Fail;
using platform::winsock::FailErrno;
using platform::winsock::Find;
using platform::winsock::PollMs;
using platform::winsock::ReadIpv4;
using platform::winsock::Ready;
using platform::winsock::Socket;
using platform::winsock::WriteVirtual;
namespace air = platform::air;

extern "C" {

int relocra_ws_bind(SOCKET s, const struct sockaddr* name, int namelen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    PLATFORM_FAIL_POINT("bind", SOCKET_ERROR);
    sockaddr_in want{};
    int error = 0;
    if (!ReadIpv4(name, namelen, want, error))
        return Fail(error);
    if (sock->bound)
        return Fail(WSAEINVAL);
    air::Ipv4 loopback = 0;
    if (int failure = air::BindTarget(ntohl(want.sin_addr.s_addr), loopback))
        return Fail(failure);
    sockaddr_in real = want;
    real.sin_addr.s_addr = htonl(loopback);
    if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&real), sizeof(real)) != 0)
        return FailErrno(errno);
    sock->bound = true;
    return 0;
}

int relocra_ws_listen(SOCKET s, int backlog) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    PLATFORM_FAIL_POINT("listen", SOCKET_ERROR);
    if (!sock->bound)
        return Fail(WSAEINVAL);
    if (backlog < 0 || backlog > SOMAXCONN)
        backlog = SOMAXCONN;
    if (::listen(sock->fd, backlog) != 0)
        return FailErrno(errno);
    return 0;
}

SOCKET relocra_ws_accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
    auto sock = Find(s);
    if (!sock)
        return INVALID_SOCKET;
    PLATFORM_FAIL_POINT("accept", INVALID_SOCKET);
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
        Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(sock->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto accepted = Adopt(fd);
            if (!accepted) {
                FailErrno(errno);
                return INVALID_SOCKET;
            }
            accepted->bound = true;
            if (addr)
                WriteVirtual(peer, addr, addrlen);
            return Register(std::move(accepted));
        }
        int error = errno;
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            FailErrno(error);
            return INVALID_SOCKET;
        }
        Ready ready = WaitFor(*sock, POLLIN, std::nullopt);
        if (ready != Ready::Yes) {
            FailWait(ready, errno);
            return INVALID_SOCKET;
        }
    }
}

int relocra_ws_connect(SOCKET s, const struct sockaddr* name, int namelen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    sockaddr_in want{};
    int error = 0;
    if (!ReadIpv4(name, namelen, want, error))
        return Fail(error);
    air::Route route;
    if (int failure = air::ConnectTarget(ntohl(want.sin_addr.s_addr), route))
        return Fail(failure);
    if (!sock->bound) {
        // Leave from the machine's own address, so the peer sees it as the source.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(route.source);
        if (::bind(sock->fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0)
            return FailErrno(errno);
        sock->bound = true;
    }
    sockaddr_in real = want;
    real.sin_addr.s_addr = htonl(route.destination);
    if (::connect(sock->fd, reinterpret_cast<sockaddr*>(&real), sizeof(real)) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return FailErrno(errno);
    Ready ready = WaitFor(*sock, POLLOUT, std::nullopt);
    if (ready != Ready::Yes)
        return FailWait(ready, errno);
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (::getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        return FailErrno(errno);
    if (soError != 0)
        return FailErrno(soError);
    return 0;
}

int relocra_ws_send(SOCKET s, const char* buf, int len, int flags) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    if (flags != 0)
        return Fail(WSAEOPNOTSUPP);
    if (sock->sendShut)
        return Fail(WSAESHUTDOWN);
    const auto end = EndAfter(sock->sndTimeoutMs);
    int done = 0;
    // A blocking send returns when all of the buffer is with the system, as on Windows.
    while (done < len) {
        ssize_t n = ::send(sock->fd, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        int error = errno;
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            Ready ready = WaitFor(*sock, POLLOUT, end);
            if (ready != Ready::Yes)
                return FailWait(ready, errno);
            continue;
        }
        return FailErrno(error);
    }
    return done;
}

int relocra_ws_recv(SOCKET s, char* buf, int len, int flags) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (len < 0 || (!buf && len > 0))
        return Fail(WSAEFAULT);
    if ((flags & ~(MSG_WAITALL | MSG_PEEK)) != 0)
        return Fail(WSAEOPNOTSUPP);
    if (len == 0)
        return 0;
    bool waitAll = (flags & MSG_WAITALL) && !(flags & MSG_PEEK);
    const auto end = EndAfter(sock->rcvTimeoutMs);
    int got = 0;
    for (;;) {
        ssize_t n = ::recv(sock->fd, buf + got, static_cast<size_t>(len - got), flags & MSG_PEEK);
        if (n > 0) {
            got += static_cast<int>(n);
            if (!waitAll || got == len)
                return got;
            continue;
        }
        if (n == 0)
            return got; // the peer closed: what came before it, 0 for a graceful close
        int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return FailErrno(error);
        // The time-out bounds the whole call; a wait-for-all call that times out part-way fails, and
        // the connection is then in an undefined state, as Windows has it.
        Ready ready = WaitFor(*sock, POLLIN, end);
        if (ready != Ready::Yes)
            return FailWait(ready, errno);
    }
}

int relocra_ws_select(int, relocra_ws_fd_set* readfds, relocra_ws_fd_set* writefds,
                      relocra_ws_fd_set* exceptfds, const struct timeval* timeout) {
    struct Member {
        relocra_ws_fd_set* set;
        SOCKET handle;
        short events;
        std::shared_ptr<Socket> socket;
    };
    std::vector<Member> members;
    for (auto [set, events] : {std::pair<relocra_ws_fd_set*, short>{readfds, POLLIN},
                               std::pair<relocra_ws_fd_set*, short>{writefds, POLLOUT},
                               std::pair<relocra_ws_fd_set*, short>{exceptfds, POLLPRI}}) {
        if (!set)
            continue;
        for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE_WINSOCK; ++i) {
            auto sock = Find(set->fd_array[i]);
            if (!sock)
                return SOCKET_ERROR;
            members.push_back({set, set->fd_array[i], events, std::move(sock)});
        }
    }
    if (members.empty())
        return Fail(WSAEINVAL);
    DWORD timeoutMs = 0;
    bool forever = timeout == nullptr;
    if (!forever)
        timeoutMs = static_cast<DWORD>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
    // On the simulated clock, so that a change of pace while select waits moves its end.
    const auto end = forever || timeoutMs == 0 ? std::nullopt : EndAfter(timeoutMs);
    std::vector<pollfd> polls;
    for (auto& m : members) {
        polls.push_back({m.socket->fd, m.events, 0});
        polls.push_back({m.socket->wake, POLLIN, 0});
    }
    int r = 0;
    for (;;) {
        int ms = forever ? -1 : (timeoutMs == 0 ? 0 : PollMs(&*end));
        r = ::poll(polls.data(), polls.size(), ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return FailErrno(errno);
        if (r == 0 && end && !end->Passed())
            continue;
        break;
    }
    for (auto* set : {readfds, writefds, exceptfds})
        if (set)
            set->fd_count = 0;
    int count = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        short got = polls[2 * i].revents;
        bool closed = polls[2 * i + 1].revents != 0;
        bool ready = false;
        if (members[i].events == POLLIN)
            ready = closed || (got & (POLLIN | POLLHUP | POLLERR));
        else if (members[i].events == POLLOUT)
            ready = (got & POLLOUT) && !(got & POLLERR);
        else
            ready = (got & (POLLPRI | POLLERR));
        if (ready) {
            members[i].set->fd_array[members[i].set->fd_count++] = members[i].handle;
            ++count;
        }
    }
    return count;
}

int relocra_ws_shutdown(SOCKET s, int how) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH)
        return Fail(WSAEINVAL);
    if (::shutdown(sock->fd, how) != 0)
        return FailErrno(errno);
    if (how != SD_RECEIVE)
        sock->sendShut = true;
    return 0;
}

} // extern "C"

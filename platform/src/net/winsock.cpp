// Windows Sockets over POSIX sockets. Each SOCKET is a handle into a table of open sockets; the
// descriptor behind it is non-blocking, and the blocking calls wait with poll on the descriptor and
// on a wake descriptor of the socket, so closesocket from another thread ends the wait. The
// descriptor is closed only when the last call using it has left, and handle values are never
// reused: a stale handle fails with WSAENOTSOCK instead of reaching another connection.
#include "winsock2.h"

// This file is the implementation: it calls the POSIX functions under their own names.
#undef socket
#undef bind
#undef listen
#undef accept
#undef connect
#undef send
#undef recv
#undef select
#undef setsockopt
#undef getsockopt
#undef shutdown
#undef getpeername
#undef getsockname
#undef inet_pton
#undef inet_ntop
#undef fd_set

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "errhandlingapi.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/failpoints.h"

namespace {

namespace air = platform::air;
using Steady = std::chrono::steady_clock;

struct Socket {
    int fd = -1;
    int wake = -1; // readable once the socket was closed
    std::atomic<bool> closed{false};
    std::atomic<bool> bound{false};
    std::atomic<bool> sendShut{false};
    std::atomic<DWORD> rcvTimeoutMs{0}; // simulated milliseconds, 0 = none
    std::atomic<DWORD> sndTimeoutMs{0};

    ~Socket() {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
    }
    void Wake() {
        closed = true;
        uint64_t one = 1;
        ssize_t ignored = ::write(wake, &one, sizeof(one));
        (void)ignored;
    }
};

struct Table {
    std::mutex mutex;
    std::unordered_map<SOCKET, std::shared_ptr<Socket>> sockets;
    SOCKET next = 0x100;
    int startups = 0;
};

Table& TheTable() {
    // Lives to the very end: sockets may be closed by static destructors of other libraries.
    static Table* table = new Table();
    return *table;
}

int Fail(int error) {
    SetLastError(static_cast<DWORD>(error));
    return SOCKET_ERROR;
}

int FailErrno(int error) {
    return Fail(air::WinsockErrorFromErrno(error));
}

// The socket behind a handle, or null with the Winsock error set.
std::shared_ptr<Socket> Find(SOCKET s) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.startups == 0) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    auto it = t.sockets.find(s);
    if (it == t.sockets.end() || it->second->closed) {
        Fail(WSAENOTSOCK);
        return nullptr;
    }
    return it->second;
}

SOCKET Register(std::shared_ptr<Socket> socket) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    SOCKET handle = t.next;
    t.next += 4;
    t.sockets.emplace(handle, std::move(socket));
    return handle;
}

std::shared_ptr<Socket> Adopt(int fd) {
    auto s = std::make_shared<Socket>();
    s->fd = fd;
    s->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake < 0)
        return nullptr;
    return s;
}

enum class Ready { Yes, TimedOut, Closed, Failed };

// Real time left before a simulated time-out that started at start; none for 0 (no time-out).
int RemainingRealMs(Steady::time_point start, DWORD timeoutMs) {
    if (timeoutMs == 0)
        return -1;
    auto end = start + platform::clock::ToRealMs(timeoutMs);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count() + 1;
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on the socket's descriptor, its close, or the time-out.
Ready WaitFor(Socket& s, short events, Steady::time_point start, DWORD timeoutMs) {
    for (;;) {
        if (s.closed)
            return Ready::Closed;
        pollfd p[2] = {{s.fd, events, 0}, {s.wake, POLLIN, 0}};
        int ms = RemainingRealMs(start, timeoutMs);
        int r = ::poll(p, 2, ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        if (p[1].revents)
            return Ready::Closed;
        if (r == 0) {
            if (RemainingRealMs(start, timeoutMs) == 0)
                return Ready::TimedOut;
            continue;
        }
        return Ready::Yes;
    }
}

int FailWait(Ready ready, int error) {
    switch (ready) {
    case Ready::TimedOut:
        return Fail(WSAETIMEDOUT);
    case Ready::Closed:
        return Fail(WSAEINTR);
    default:
        return FailErrno(error);
    }
}

bool ReadIpv4(const struct sockaddr* name, int namelen, sockaddr_in& out, int& error) {
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) {
        error = WSAEFAULT;
        return false;
    }
    std::memcpy(&out, name, sizeof(out));
    if (out.sin_family != AF_INET) {
        error = WSAEAFNOSUPPORT;
        return false;
    }
    return true;
}

// Writes a loopback endpoint as the simulated PCs see it.
int WriteVirtual(const sockaddr_in& real, struct sockaddr* name, int* namelen) {
    if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_in shown = real;
    if (auto v = air::FromLoopback(ntohl(real.sin_addr.s_addr)))
        shown.sin_addr.s_addr = htonl(*v);
    std::memcpy(name, &shown, sizeof(shown));
    *namelen = sizeof(sockaddr_in);
    return 0;
}

} // namespace

extern "C" {

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (LOBYTE(wVersionRequested) < 1)
        return WSAVERNOTSUPPORTED;
    if (!lpWSAData)
        return WSAEFAULT;
    std::memset(lpWSAData, 0, sizeof(*lpWSAData));
    WORD supported = MAKEWORD(2, 2);
    bool above =
        LOBYTE(wVersionRequested) > 2 || (LOBYTE(wVersionRequested) == 2 && HIBYTE(wVersionRequested) >= 2);
    lpWSAData->wVersion = above ? supported : wVersionRequested;
    lpWSAData->wHighVersion = supported;
    std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    ++t.startups;
    return 0;
}

int WSACleanup(void) {
    std::vector<std::shared_ptr<Socket>> dropped;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.startups == 0)
            return Fail(WSANOTINITIALISED);
        if (--t.startups == 0) {
            // The last cleanup closes every socket the process still has, as on Windows.
            for (auto& [handle, socket] : t.sockets)
                dropped.push_back(socket);
            t.sockets.clear();
        }
    }
    for (auto& s : dropped)
        s->Wake();
    return 0;
}

int WSAGetLastError(void) {
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

SOCKET relocra_ws_socket(int af, int type, int protocol) {
    PLATFORM_FAIL_POINT("socket", INVALID_SOCKET);
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.startups == 0) {
            Fail(WSANOTINITIALISED);
            return INVALID_SOCKET;
        }
    }
    if (af != AF_INET) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM) {
        Fail(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP) {
        Fail(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailErrno(errno);
        return INVALID_SOCKET;
    }
    // Windows binds a port again while old connections of it wait out TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    auto s = Adopt(fd);
    if (!s) {
        FailErrno(errno);
        return INVALID_SOCKET;
    }
    return Register(std::move(s));
}

int relocra_ws_bind(SOCKET s, const struct sockaddr* name, int namelen) {
    auto sock = Find(s);
    if (!sock)
        return SOCKET_ERROR;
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
    if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
        Fail(WSAEFAULT);
        return INVALID_SOCKET;
    }
    auto start = Steady::now();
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
        Ready ready = WaitFor(*sock, POLLIN, start, 0);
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
    Ready ready = WaitFor(*sock, POLLOUT, Steady::now(), 0);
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
    auto start = Steady::now();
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
            Ready ready = WaitFor(*sock, POLLOUT, start, sock->sndTimeoutMs);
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
    auto start = Steady::now();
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
        Ready ready = WaitFor(*sock, POLLIN, start, sock->rcvTimeoutMs);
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
    auto start = Steady::now();
    std::vector<pollfd> polls;
    for (auto& m : members) {
        polls.push_back({m.socket->fd, m.events, 0});
        polls.push_back({m.socket->wake, POLLIN, 0});
    }
    int r = 0;
    for (;;) {
        int ms = forever ? -1 : (timeoutMs == 0 ? 0 : RemainingRealMs(start, timeoutMs));
        r = ::poll(polls.data(), polls.size(), ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return FailErrno(errno);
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

int closesocket(SOCKET s) {
    std::shared_ptr<Socket> sock;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.startups == 0)
            return Fail(WSANOTINITIALISED);
        auto it = t.sockets.find(s);
        if (it == t.sockets.end())
            return Fail(WSAENOTSOCK);
        sock = std::move(it->second);
        t.sockets.erase(it);
    }
    // Calls blocked on the socket return; the descriptor closes when the last of them lets go.
    sock->Wake();
    return 0;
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

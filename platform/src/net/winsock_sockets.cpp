// Winsock's socket table: the startup count and open sockets by handle; creating, closing, waiting.
#include "winsock_internal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/failpoints.h"
#include "platform/locking.h"

namespace platform::winsock {

namespace air = platform::air;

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

std::shared_ptr<Socket> Find(SOCKET s) {
    Table& t = TheTable();
    locking::MutexLock lock(t.mutex);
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
    locking::MutexLock lock(t.mutex);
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

int PollMs(const platform::clock::Deadline* end) {
    if (!end)
        return -1;
    const auto look = std::chrono::ceil<std::chrono::milliseconds>(end->NextLook()).count();
    return static_cast<int>(look);
}

Ready WaitFor(Socket& s, short events, const std::optional<platform::clock::Deadline>& end) {
    for (;;) {
        if (s.closed)
            return Ready::Closed;
        pollfd p[2] = {{s.fd, events, 0}, {s.wake, POLLIN, 0}};
        int r = ::poll(p, 2, PollMs(end ? &*end : nullptr));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Ready::Failed;
        }
        if (p[1].revents)
            return Ready::Closed;
        if (r == 0) {
            if (end && end->Passed())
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

} // namespace platform::winsock

using platform::winsock::Adopt;
using platform::winsock::Fail;
using platform::winsock::FailErrno;
using platform::winsock::Socket;
using platform::winsock::Table;
using platform::winsock::TheTable;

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
    locking::MutexLock lock(t.mutex);
    ++t.startups;
    return 0;
}

int WSACleanup(void) {
    std::vector<std::shared_ptr<Socket>> dropped;
    {
        Table& t = TheTable();
        locking::MutexLock lock(t.mutex);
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
        locking::MutexLock lock(t.mutex);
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

int closesocket(SOCKET s) {
    std::shared_ptr<Socket> sock;
    {
        Table& t = TheTable();
        locking::MutexLock lock(t.mutex);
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

} // extern "C"

// What the Windows Sockets files share. Each SOCKET is a handle into a table of open sockets; the
// descriptor behind it is non-blocking, and the blocking calls wait with poll on the descriptor and
// on a wake descriptor of the socket, so closesocket from another thread ends the wait. The
// descriptor is closed only when the last call using it has left, and handle values are never
// reused: a stale handle fails with WSAENOTSOCK instead of reaching another connection.
#pragma once

#include "platform/clock.h"
#include "winsock2.h"

// The Windows Sockets files are the implementation: they call the POSIX functions under their own
// names.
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

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include "platform/locking.h"

namespace platform::winsock {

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
    locking::Mutex mutex;
    std::unordered_map<SOCKET, std::shared_ptr<Socket>> sockets GUARDED_BY(mutex);
    SOCKET next GUARDED_BY(mutex) = 0x100;
    int startups GUARDED_BY(mutex) = 0;
};

Table& TheTable();

// SOCKET_ERROR, with the Winsock error set for the thread.
int Fail(int error);
int FailErrno(int error);
// The socket behind a handle, or null with the Winsock error set.
std::shared_ptr<Socket> Find(SOCKET s);
SOCKET Register(std::shared_ptr<Socket> socket);
// A socket object for a non-blocking descriptor; null when no wake descriptor could be made.
std::shared_ptr<Socket> Adopt(int fd);

enum class Ready { Yes, TimedOut, Closed, Failed };
// The real milliseconds a poll sleeps before it looks at the end of its wait again; -1 (no limit) without
// an end.
int PollMs(const platform::clock::Deadline* end);
// The end of a wait that a time-out of timeoutMs bounds, none for 0.
inline std::optional<platform::clock::Deadline> EndAfter(DWORD timeoutMs) {
    if (timeoutMs == 0)
        return std::nullopt;
    return platform::clock::Deadline::Ms(timeoutMs);
}
// Waits for the events on the socket's descriptor, its close, or the end (on the simulated clock, so that
// a change of pace while it waits moves it).
Ready WaitFor(Socket& s, short events, const std::optional<platform::clock::Deadline>& end);
// SOCKET_ERROR for a wait that did not end ready: WSAETIMEDOUT, WSAEINTR for a close, else error.
int FailWait(Ready ready, int error);

bool ReadIpv4(const struct sockaddr* name, int namelen, sockaddr_in& out, int& error);
// Writes a loopback endpoint as the simulated PCs see it.
int WriteVirtual(const sockaddr_in& real, struct sockaddr* name, int* namelen);

} // namespace platform::winsock

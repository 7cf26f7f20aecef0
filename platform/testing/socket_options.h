// The options of this process's connected TCP sockets (keep-alive, small writes sent at once), read from the
// sockets themselves, so that a test sees what a session set on its socket without reaching into the session.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace platform::testing {

struct KeepAliveSetting {
    int on = 0;
    int idleSeconds = 0;
    int intervalSeconds = 0;
    int probes = 0;

    bool operator==(const KeepAliveSetting&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const KeepAliveSetting& s) {
        return out << "{on " << s.on << ", idle " << s.idleSeconds << " s, every " << s.intervalSeconds
                   << " s, " << s.probes << " probes}";
    }
};

// What the product's channels set: a quiet connection is probed after 20 s, then ten times 4 s apart, so a
// peer gone without closing (out of range, switched off) is noticed within about a minute.
inline const KeepAliveSetting kProductKeepAlive{1, 20, 4, 10};

// Calls each(fd) for every connected IPv4 TCP socket of this process whose own or peer port is the given
// one. The socket calls are the system's own, named in parentheses so that the Winsock macros of a header
// included before this one do not turn them into the platform's.
template <class Each> void ForEachConnection(uint16_t port, Each&& each) {
    rlimit limit{};
    int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                   ? static_cast<int>(limit.rlim_cur)
                   : 65536;
    for (int fd = 0; fd < last; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof(local);
        if ((::getsockname)(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET)
            continue;
        size = sizeof(peer);
        if ((::getpeername)(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        int type = 0;
        socklen_t typeSize = sizeof(type);
        if ((::getsockopt)(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
            continue;
        if (ntohs(local.sin_port) != port && ntohs(peer.sin_port) != port)
            continue;
        each(fd);
    }
}

// One entry per connection that ForEachConnection finds.
inline std::vector<KeepAliveSetting> KeepAliveOfConnections(uint16_t port) {
    std::vector<KeepAliveSetting> found;
    ForEachConnection(port, [&](int fd) {
        KeepAliveSetting setting;
        socklen_t n = sizeof(int);
        (::getsockopt)(fd, SOL_SOCKET, SO_KEEPALIVE, &setting.on, &n);
        n = sizeof(int);
        (::getsockopt)(fd, IPPROTO_TCP, TCP_KEEPIDLE, &setting.idleSeconds, &n);
        n = sizeof(int);
        (::getsockopt)(fd, IPPROTO_TCP, TCP_KEEPINTVL, &setting.intervalSeconds, &n);
        n = sizeof(int);
        (::getsockopt)(fd, IPPROTO_TCP, TCP_KEEPCNT, &setting.probes, &n);
        found.push_back(setting);
    });
    return found;
}

// Whether each connection that ForEachConnection finds sends a small write at once (TCP_NODELAY), instead
// of holding it until the peer acknowledges what went before.
inline std::vector<int> NoDelayOfConnections(uint16_t port) {
    std::vector<int> found;
    ForEachConnection(port, [&](int fd) {
        int on = 0;
        socklen_t n = sizeof(on);
        (::getsockopt)(fd, IPPROTO_TCP, TCP_NODELAY, &on, &n);
        found.push_back(on != 0 ? 1 : 0);
    });
    return found;
}

} // namespace platform::testing

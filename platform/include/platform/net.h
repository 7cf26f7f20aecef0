// TCP over the air for asio's sockets: the system's asio code binds, connects and names its peers by
// the virtual addresses the simulated PCs have (192.168.137.1 and the like), as it would on Windows,
// while the connections really run over the air's loopback addresses. Errors are Winsock codes (in
// platform::air::WinsockCategory) where the air refuses, the socket's own errors otherwise.
#pragma once

#include <cstdint>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "minwindef.h"

namespace platform::net {

// Binds an open acceptor (or socket) to a virtual endpoint of this machine; 0.0.0.0 binds the
// machine's newest address. WSAEADDRNOTAVAIL for an address the machine does not own.
PLATFORM_EXPORT void Bind(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint,
                          std::error_code& error);

// Connects to a virtual endpoint, leaving from this machine's address toward it, so the peer sees
// that address as the source. Like asio's connect it opens a closed socket; a socket still bound to
// an address the machine has given up since is opened afresh. WSAENETUNREACH when the machine has
// no address, WSAEHOSTUNREACH when no machine of the air owns the destination.
PLATFORM_EXPORT void Connect(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& endpoint,
                             std::error_code& error);

// The virtual endpoint of a connected socket's peer (an address outside the air as it is).
PLATFORM_EXPORT asio::ip::tcp::endpoint RemoteEndpoint(const asio::ip::tcp::socket& socket,
                                                       std::error_code& error);

// Keeps a socket (opened or accepted by asio, which marks neither) out of the programs this process
// starts, as a Windows socket is unless made inheritable: a program that outlives this process would
// otherwise hold its port and its connections open. Bind and Connect mark the sockets they open.
PLATFORM_EXPORT void NotInherited(asio::ip::tcp::socket& socket);

// TCP keep-alive on a connected socket, as Windows' SIO_KEEPALIVE_VALS sets it: the first probe after
// idleMs without traffic, then one every intervalMs, and the connection fails after ten unanswered
// probes (Windows' fixed count). So a peer that vanished without closing (out of range, switched off) is
// noticed by the next send or receive on the socket, and by a read that waits for it.
PLATFORM_EXPORT void KeepAlive(asio::ip::tcp::socket& socket, uint32_t idleMs, uint32_t intervalMs,
                               std::error_code& error);

} // namespace platform::net

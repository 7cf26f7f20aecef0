// The air: what the machines of one run share on the simulated network. RELOCRA_AIR names its
// folder (without it a machine is alone in <machine root>/air). Each machine of the air owns virtual
// IPv4 addresses (the hosted network's 192.168.137.1 and the like); every virtual address gets a
// real loopback address 127.X.Y.h, where 127.X.Y is unique to the air among the airs on this host,
// so the system's fixed ports are real TCP ports and parallel runs do not meet. The air's folder
// records the owners and the mapping, so every process of the run agrees on them.
//
// Socket code (the asio sessions and the Winsock functions) asks the air where to bind and where to
// connect, and how a loopback address it sees appears to the simulated PCs. Addresses are IPv4 in
// host byte order; error results are Winsock error codes (WSAEADDRNOTAVAIL, ...), 0 on success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "minwindef.h"

namespace platform::air {

using Ipv4 = uint32_t;

// The air's folder; Use switches this process to another air (and sets RELOCRA_AIR for the
// processes it starts).
PLATFORM_EXPORT std::filesystem::path Root();
PLATFORM_EXPORT void Use(const std::filesystem::path& root);

// The current machine takes the address. WSAEADDRINUSE when another machine of the air owns it.
PLATFORM_EXPORT int AddAddress(Ipv4 address);
// The current machine gives the address up; false when it did not own it.
PLATFORM_EXPORT bool RemoveAddress(Ipv4 address);
// The current machine's addresses, oldest first.
PLATFORM_EXPORT std::vector<Ipv4> Addresses();
PLATFORM_EXPORT bool Owns(Ipv4 address);
// The address a connection to destination leaves from: the machine's address on the destination's
// /24 network, else its newest address; none when the machine has no address.
PLATFORM_EXPORT std::optional<Ipv4> SourceFor(Ipv4 destination);

// Where a socket bound to address really binds. Owned addresses map to their loopback; 0.0.0.0 to
// the newest owned address (or the machine's own loopback when it has none); 127.0.0.0/8 to the
// machine's own loopback. WSAEADDRNOTAVAIL for an address the machine does not own.
PLATFORM_EXPORT int BindTarget(Ipv4 address, Ipv4& loopback);

struct Route {
    Ipv4 destination = 0; // the loopback address to connect to
    Ipv4 source = 0;      // the loopback address to bind first, so the peer sees the virtual source
};
// How to reach a virtual destination. WSAEADDRNOTAVAIL for 0.0.0.0, WSAENETUNREACH when the machine
// has no address, WSAEHOSTUNREACH when no machine of the air owns the destination.
PLATFORM_EXPORT int ConnectTarget(Ipv4 destination, Route& route);

// The virtual address behind a loopback address of this air (127.0.0.1 for a machine's own
// loopback); none for an address outside the air.
PLATFORM_EXPORT std::optional<Ipv4> FromLoopback(Ipv4 loopback);

// Dotted text and back; none when the text is not a dotted IPv4 address.
PLATFORM_EXPORT std::string ToText(Ipv4 address);
PLATFORM_EXPORT std::optional<Ipv4> FromText(const std::string& text);

// The Winsock code of a POSIX errno (ECONNREFUSED -> WSAECONNREFUSED, ECANCELED ->
// ERROR_OPERATION_ABORTED, ...); other values are returned unchanged.
PLATFORM_EXPORT int WinsockErrorFromErrno(int error);
// Error category of Winsock codes, with the texts Windows gives them.
PLATFORM_EXPORT const std::error_category& WinsockCategory();

} // namespace platform::air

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
// processes it starts), an empty path back to the machine's own, and returns the air it replaced
// (empty: the machine's own).
PLATFORM_EXPORT std::filesystem::path Root();
PLATFORM_EXPORT std::filesystem::path Use(const std::filesystem::path& root);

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

// ---- The radio medium ----------------------------------------------------------------------------
//
// The air is also the radio that the machines of the run share. A machine publishes a hosted network
// (what the Wi-Fi Direct legacy-AP publisher does on Windows) and withdraws it; other machines see it
// in their scans and join it as stations. What the radio keeps lives in the air's folder beside the
// addresses, so every process of the run sees the same networks and stations:
//
//  - A hosted network: its SSID bytes, band and channel, its security (WPA2-PSK with AES for every
//    network the product hosts), the pre-shared key derived from its passphrase the way WPA2 derives
//    it (the passphrase itself is not kept), a BSSID made from the publisher's Wi-Fi MAC, and its
//    publisher. While it is up the publisher owns its address, 192.168.137.1 (HostAddress()), on the
//    Wi-Fi Direct virtual adapter; one machine of an air hosts at a time, as that address is unique.
//  - A station: a machine joined to one network with its Wi-Fi adapter. On joining it gets an
//    automatic address, 169.254.x.y; after the network's DHCP delay that address is replaced by a
//    lease 192.168.137.x. Its sockets bind the newest address, so a peer sees the lease as the source.
//  - Liveness: networks and stations belong to the process that published or joined. When that process
//    ends, the next look at the air removes them: the network's stations lose their link and
//    addresses, as peers would see a PC vanish.
//
// The WLAN API of the platform (platform/src/net/wlan*.cpp) is built on these calls; the Wi-Fi
// Direct stand-in publishes and withdraws through them, and tests publish directly. Results are
// Win32 error codes (0 on success).
//
// How the rest of the platform follows the radio: IP Helper shows the host address on the machine's
// Wi-Fi Direct virtual adapter and a station's addresses on its Wi-Fi card; disabling the card
// (SetupAPI) leaves the network, disabling the virtual adapter withdraws the machine's networks and
// Publish refuses while it is disabled. A publisher learns of joining stations from Stations(), and
// of its own process's networks from Networks() (Network::host is its machine's root).

// The address of the host of a hosted network, and its /24 mask.
PLATFORM_EXPORT Ipv4 HostAddress();
PLATFORM_EXPORT Ipv4 HostMask();

struct NetworkSettings {
    std::string ssid;       // 1 to 32 bytes, as they go on the air
    std::string passphrase; // 8 to 63 printable characters, or 64 hexadecimal digits (a raw key)
    int band = 2;           // 2 (2.4 GHz) or 5 (5 GHz)
    int channel = 0;        // 0: 6 on 2.4 GHz, 36 on 5 GHz
    // The security in the WLAN profile's words. The product hosts WPA2PSK with AES only; tests
    // publish others ("open"/"none" needs no passphrase, "WPA3SAE", "GCMP", ...) to see them refused.
    std::string authentication = "WPA2PSK";
    std::string encryption = "AES";
};

// A hosted network as the radio shows it.
struct Network {
    std::string ssid;
    int band = 2;
    int channel = 6;
    ULONG frequencyKHz = 0; // the channel's centre frequency
    std::string authentication = "WPA2PSK";
    std::string encryption = "AES";
    BYTE bssid[6] = {};
    int rssi = -45;   // dBm as stations measure it
    std::string host; // the publishing machine's root
};

// The current machine publishes a network and takes HostAddress() for it. ERROR_INVALID_PARAMETER for
// an SSID or passphrase out of range, an unknown band or a channel outside the band;
// ERROR_NOT_READY when the machine's Wi-Fi Direct virtual adapter is missing or disabled;
// ERROR_ALREADY_EXISTS when another machine publishes a network of that SSID; WSAEADDRINUSE when
// another machine of the air hosts. Publishing again with the same SSID replaces its settings and
// drops its stations (their key may no longer fit).
PLATFORM_EXPORT int Publish(const NetworkSettings& settings);
// The current machine withdraws its network of that SSID (its stations lose their link); the host
// address goes when the machine hosts nothing any more. False when it published none of that SSID.
PLATFORM_EXPORT bool Withdraw(const std::string& ssid);
// The networks on the air, oldest first.
PLATFORM_EXPORT std::vector<Network> Networks();

// Why a join failed, as the WLAN service names it.
enum class JoinError {
    None = 0,
    NotVisible,       // no network of that SSID
    SecurityMismatch, // the profile's authentication or encryption is not the network's
    KeyMismatch,      // the passphrase gives another key
};

// This machine's link as its Wi-Fi adapter sees it.
struct Link {
    Network network;
    Ipv4 address = 0; // 169.254.x.y until the lease, then 192.168.137.x
    bool leased = false;
};

// The current machine joins the network of that SSID (leaving any other first) with the given
// security and passphrase, both compared with the network's own.
PLATFORM_EXPORT JoinError Join(const std::string& ssid, const std::string& authentication,
                               const std::string& encryption, const std::string& passphrase);
// The current machine leaves its network and gives up its station addresses; false when it was not
// joined.
PLATFORM_EXPORT bool Leave();
// The current machine's link; none when it is not joined (also after its network went away).
PLATFORM_EXPORT std::optional<Link> CurrentLink();
// The machines joined to the network of that SSID with their current addresses.
struct Station {
    std::string machine;
    Ipv4 address = 0;
    BYTE mac[6] = {};
};
PLATFORM_EXPORT std::vector<Station> Stations(const std::string& ssid);
// The hardware address behind a virtual address of the air: a station's Wi-Fi MAC, or the virtual
// adapter's for a network's host; none when no machine of the air answers for it.
PLATFORM_EXPORT std::optional<std::vector<BYTE>> HardwareAddressOf(Ipv4 address);

// The Wi-Fi MAC of the current machine (machine.json "wifi"/"mac"), and the Wi-Fi Direct virtual
// adapter's, which is the same with the locally administered bit set.
PLATFORM_EXPORT std::vector<BYTE> WifiMac();
PLATFORM_EXPORT std::vector<BYTE> VirtualAdapterMac();

// Test hook: how long the current machine's stations wait for their lease after joining (simulated
// milliseconds; the default is 1500), or withheld (none) so they keep the automatic address.
PLATFORM_EXPORT void SetLeaseDelay(std::optional<uint64_t> simulatedMs);

// Dotted text and back; none when the text is not a dotted IPv4 address.
PLATFORM_EXPORT std::string ToText(Ipv4 address);
PLATFORM_EXPORT std::optional<Ipv4> FromText(const std::string& text);

// The Winsock code of a POSIX errno (ECONNREFUSED -> WSAECONNREFUSED, ECANCELED ->
// ERROR_OPERATION_ABORTED, ...); other values are returned unchanged.
PLATFORM_EXPORT int WinsockErrorFromErrno(int error);
// Error category of Winsock codes, with the texts Windows gives them.
PLATFORM_EXPORT const std::error_category& WinsockCategory();

} // namespace platform::air

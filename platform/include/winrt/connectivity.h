// The Windows Runtime's network information for the internet connection: its profile (none on a
// machine without an internet connection) and the profile's network adapter with its maximum bit
// rates.
//
// Facts per machine (machine.json): "internet"/"online" (default true; false: no internet connection,
// so no profile), "internet"/"adapter" (default true; false: a profile without an adapter),
// "internet"/"inboundBitsPerSecond" and "internet"/"outboundBitsPerSecond" (unsigned 64-bit, default 0).
#pragma once

#include <cstdint>
#include <optional>

#include "minwindef.h"

namespace winrt::Windows::Networking::Connectivity {

class PLATFORM_EXPORT NetworkAdapter {
  public:
    NetworkAdapter(uint64_t inbound, uint64_t outbound) : inbound_(inbound), outbound_(outbound) {}
    uint64_t InboundMaxBitsPerSecond() const { return inbound_; }
    uint64_t OutboundMaxBitsPerSecond() const { return outbound_; }

  private:
    uint64_t inbound_;
    uint64_t outbound_;
};

using AdapterOrNone = std::optional<NetworkAdapter>;

class PLATFORM_EXPORT ConnectionProfile {
  public:
    explicit ConnectionProfile(AdapterOrNone adapter) : adapter_(adapter) {}
    // The adapter, or none when the profile has no adapter (the projection's null).
    AdapterOrNone NetworkAdapter() const { return adapter_; }

  private:
    AdapterOrNone adapter_;
};

class PLATFORM_EXPORT NetworkInformation {
  public:
    // The internet connection's profile; none without an internet connection.
    static std::optional<ConnectionProfile> GetInternetConnectionProfile();
};

} // namespace winrt::Windows::Networking::Connectivity

// The internet connection's profile, read from the current machine's facts at every call (the
// connection of a PC can change while a program runs).
#include "winrt/connectivity.h"

#include "platform/machine.h"

namespace winrt::Windows::Networking::Connectivity {

std::optional<ConnectionProfile> NetworkInformation::GetInternetConnectionProfile() {
    auto& machine = platform::Machine::Current();
    if (!machine.Fact<bool>("/internet/online", true))
        return std::nullopt;
    if (!machine.Fact<bool>("/internet/adapter", true))
        return ConnectionProfile(std::nullopt);
    return ConnectionProfile(
        Connectivity::NetworkAdapter(machine.Fact<uint64_t>("/internet/inboundBitsPerSecond", 0),
                                     machine.Fact<uint64_t>("/internet/outboundBitsPerSecond", 0)));
}

} // namespace winrt::Windows::Networking::Connectivity

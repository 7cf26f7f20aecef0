// The machine's network adapters, built from the device tree and the air's addresses.
#include "net/adapters.h"

#include <cstdio>

#include "net/air_internal.h"

namespace platform::net {

namespace {

GUID GuidOf(const std::string& text) {
    uint64_t h1 = 1469598103934665603ull, h2 = 7809847782465536322ull;
    for (unsigned char c : text) {
        h1 = (h1 ^ c) * 1099511628211ull;
        h2 = (h2 ^ c) * 1099511628211ull + 1;
    }
    GUID g{};
    g.Data1 = static_cast<uint32_t>(h1 >> 32);
    g.Data2 = static_cast<uint16_t>(h1 >> 16);
    g.Data3 = static_cast<uint16_t>((h1 & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(h2 >> (8 * i));
    return g;
}

std::string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

} // namespace

std::vector<Adapter> Adapters(bool all) {
    std::vector<Adapter> out;
    auto addresses = air::detail::AdapterAddresses();
    std::string me = air::detail::MachineKey();
    DWORD nextIndex = 20;
    for (const auto& d : devices::Devices()) {
        if (d.className != L"Net" || (!all && !d.enabled))
            continue;
        Adapter a;
        a.device = d;
        a.guid = GuidOf(me + d.instanceId);
        a.name = GuidText(a.guid);
        if (d.role == "wifi") {
            a.index = 12;
            a.type = 71;
            a.mac = air::WifiMac();
        } else if (d.role == "wfd") {
            a.index = 18;
            a.type = 71;
            a.mac = air::VirtualAdapterMac();
        } else {
            a.index = nextIndex++;
            a.type = 6;
            auto g = GuidOf(d.instanceId);
            a.mac = {0x00, 0x1A, g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5]};
        }
        if (d.enabled)
            for (const auto& [address, adapter] : addresses) {
                std::string on = adapter;
                if (on.empty())
                    on = address == air::HostAddress() ? "wfd" : "wifi";
                if (on == d.role)
                    a.addresses.push_back(address);
            }
        out.push_back(a);
    }
    return out;
}

} // namespace platform::net

// Inside the network stack: the machine's network adapters, as IP Helper and the network-connections
// list show them. An adapter is a network-class device; its addresses are the air's addresses of the
// machine on that adapter (an address given without an adapter is on the Wi-Fi card, or on the
// virtual adapter when it is the hosted network's address).
#pragma once

#include <string>
#include <vector>

#include "devices/device_tree.h"
#include "platform/air.h"

namespace platform::net {

struct Adapter {
    devices::Device device;
    std::string name; // the adapter's GUID in braces
    GUID guid{};
    DWORD index = 0;
    UINT type = 0; // 71 for 802.11 adapters, 6 for Ethernet
    std::vector<BYTE> mac;
    std::vector<air::Ipv4> addresses;
};

// The network adapters in device order; enabled ones only unless all is true.
std::vector<Adapter> Adapters(bool all = false);

} // namespace platform::net

// The machine's device tree, as the device installer and the network stack see it. Devices come from
// the machine's facts: the Wi-Fi card ("wifi"), the Wi-Fi Direct virtual adapter beside it, the
// hardware the maker's library reports (audio, fingerprint reader, Bluetooth, the PCI hardware ids)
// and any devices listed under "devices" ([{"class": "Net", "friendlyName": ..., "hardwareIds": [...],
// "role": "wifi" | "wfd" | "ethernet" | "", "driver": "{class guid}\\0000"}]). Which devices are disabled is
// the machine's state, kept in <machine>/devices.json and shared by its processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::devices {

struct Device {
    DWORD devInst = 0;      // 1-based, stable for the machine
    std::string instanceId; // PCI\VEN_8086&DEV_2723\... and the like
    std::wstring className; // "Net", "System", "MEDIA", ...
    GUID classGuid{};
    std::wstring description;  // the device description
    std::wstring friendlyName; // empty for devices without one
    std::vector<std::wstring> hardwareIds;
    std::wstring manufacturer;
    std::string role;            // network adapters: "wifi", "wfd", "ethernet"
    std::wstring connectionName; // network adapters: the name in the network connections list
    // The software key under HKLM\SYSTEM\CurrentControlSet\Control\Class ("{class guid}\0003"), as
    // the device's "Driver" property names it; a "devices" entry may give it as "driver".
    std::wstring driverKey;
    bool enabled = true;
};

// The present devices of the current machine, in enumeration order.
std::vector<Device> Devices();
std::optional<Device> ByDevInst(DWORD devInst);
// The first network adapter of that role.
std::optional<Device> ByRole(const std::string& role);
// Disables or enables a device. Disabling the Wi-Fi card takes the machine off its network;
// disabling the virtual adapter withdraws the networks the machine hosts. False for an unknown
// device.
bool SetEnabled(DWORD devInst, bool enabled);

// The network-adapter setup class.
extern const GUID GUID_DEVCLASS_NET_VALUE;

} // namespace platform::devices

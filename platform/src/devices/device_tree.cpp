// The device tree of the machine: devices from its facts, their enabled state in devices.json.
#include "devices/device_tree.h"

#include <cwchar>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "net/air_internal.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace platform::devices {

const GUID GUID_DEVCLASS_NET_VALUE = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const GUID SYSTEM_CLASS = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID MEDIA_CLASS = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID BLUETOOTH_CLASS = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
const GUID BIOMETRIC_CLASS = {0x53D29EF7, 0x377C, 0x4D14, {0x86, 0x4B, 0xEB, 0x3A, 0x85, 0x76, 0x93, 0x59}};

const wchar_t* VIRTUAL_ADAPTER = L"Microsoft Wi-Fi Direct Virtual Adapter";
const wchar_t* VIRTUAL_HARDWARE_ID = L"{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\vwifimp_wfd";

std::wstring W(const std::string& utf8) {
    return Utf8ToWide(utf8);
}

uint32_t Fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string HexId(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%X", v);
    return buf;
}

std::wstring DefaultPciId(const std::string& vendor) {
    if (vendor == "Intel")
        return L"PCI\\VEN_8086&DEV_2723&SUBSYS_00848086&REV_1A";
    if (vendor == "Realtek")
        return L"PCI\\VEN_10EC&DEV_C822&SUBSYS_C82310EC&REV_00";
    if (vendor == "Qualcomm")
        return L"PCI\\VEN_17CB&DEV_1103&SUBSYS_010817CB&REV_01";
    return L"PCI\\VEN_14E4&DEV_43A0&SUBSYS_061914E4&REV_03";
}

std::wstring DefaultWifiName(const std::string& vendor) {
    if (vendor == "Intel")
        return L"Intel(R) Wi-Fi 6 AX200 160MHz";
    if (vendor == "Realtek")
        return L"Realtek RTL8822CE 802.11ac PCIe Adapter";
    if (vendor == "Qualcomm")
        return L"Qualcomm WCN685x Wi-Fi 6E Dual Band Simultaneous (DBS) WiFiCx Network Adapter";
    return L"Wireless Network Adapter";
}

// A PCI hardware id and the shorter ids Windows lists after it, most specific first.
std::vector<std::wstring> PciIds(const std::wstring& full) {
    std::vector<std::wstring> ids{full};
    auto subsys = full.find(L"&SUBSYS_");
    auto rev = full.find(L"&REV_");
    if (subsys != std::wstring::npos) {
        std::wstring base = full.substr(0, subsys);
        if (rev != std::wstring::npos) {
            ids.push_back(full.substr(0, rev));
            ids.push_back(base + full.substr(rev));
        }
        ids.push_back(base);
    }
    return ids;
}

std::string InstanceOf(const std::wstring& hardwareId, const std::string& salt) {
    std::string id = WideToUtf8(hardwareId);
    for (auto& c : id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id + "\\4&" + HexId(Fnv1a(id + salt)) + "&0&00E0";
}

std::wstring Manufacturer(const std::wstring& hardwareId) {
    if (hardwareId.find(L"VEN_8086") != std::wstring::npos)
        return L"Intel Corporation";
    if (hardwareId.find(L"VEN_10EC") != std::wstring::npos)
        return L"Realtek Semiconductor Corp.";
    if (hardwareId.find(L"VEN_17CB") != std::wstring::npos)
        return L"Qualcomm Technologies, Inc.";
    return L"(Standard system devices)";
}

// "{4d36e972-e325-11ce-bfc1-08002be10318}", as the Class key names its subkeys.
std::wstring GuidText(const GUID& g) {
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::vector<Device> FromFacts(const json& facts) {
    std::vector<Device> out;
    auto text = [&](const json& j, const char* key) {
        return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                      : std::string();
    };
    const json& wifi = facts.contains("wifi") ? facts["wifi"] : json();
    std::wstring wifiPci;
    if (wifi.is_object()) {
        std::string vendor = text(wifi, "vendor");
        Device card;
        card.className = L"Net";
        card.classGuid = GUID_DEVCLASS_NET_VALUE;
        card.friendlyName =
            text(wifi, "displayName").empty() ? DefaultWifiName(vendor) : W(text(wifi, "displayName"));
        card.description = card.friendlyName;
        wifiPci = text(wifi, "pciId").empty() ? DefaultPciId(vendor) : W(text(wifi, "pciId"));
        card.hardwareIds = PciIds(wifiPci);
        card.instanceId = InstanceOf(wifiPci, "wifi");
        card.manufacturer = Manufacturer(wifiPci);
        card.role = "wifi";
        card.connectionName =
            text(wifi, "connectionName").empty() ? L"WLAN" : W(text(wifi, "connectionName"));
        out.push_back(card);

        Device wfd;
        wfd.className = L"Net";
        wfd.classGuid = GUID_DEVCLASS_NET_VALUE;
        // The Qualcomm WiFiCx driver names its virtual adapters after the card.
        wfd.friendlyName = vendor == "Qualcomm" ? card.friendlyName + L" #2" : std::wstring(VIRTUAL_ADAPTER);
        wfd.description = wfd.friendlyName;
        wfd.hardwareIds = {VIRTUAL_HARDWARE_ID};
        wfd.instanceId = "{5D624F94-8850-40C3-A3FA-A4FD2080BAF3}\\VWIFIMP_WFD\\5&" +
                         HexId(Fnv1a(card.instanceId)) + "&0&11";
        wfd.manufacturer = L"Microsoft";
        wfd.role = "wfd";
        wfd.connectionName = L"Local Area Connection* 1";
        out.push_back(wfd);
    }
    const json& hardware = facts.contains("hardware") ? facts["hardware"] : json();
    if (hardware.is_object() && hardware.contains("pciHardwareIds") && hardware["pciHardwareIds"].is_array())
        for (const auto& id : hardware["pciHardwareIds"]) {
            if (!id.is_string() || W(id.get<std::string>()) == wifiPci)
                continue;
            Device d;
            d.className = L"System";
            d.classGuid = SYSTEM_CLASS;
            d.hardwareIds = PciIds(W(id.get<std::string>()));
            d.description = L"PCI Device";
            d.instanceId = InstanceOf(d.hardwareIds[0], "pci");
            d.manufacturer = Manufacturer(d.hardwareIds[0]);
            out.push_back(d);
        }
    if (hardware.is_object() && hardware.contains("audio") && hardware["audio"].is_object()) {
        Device d;
        d.className = L"MEDIA";
        d.classGuid = MEDIA_CLASS;
        d.description = W(text(hardware["audio"], "name"));
        d.hardwareIds = {L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0257&SUBSYS_17AA22FA&REV_1000"};
        d.instanceId = InstanceOf(d.hardwareIds[0], "audio");
        d.manufacturer = L"Realtek";
        out.push_back(d);
    }
    if (!text(hardware, "fingerprintId").empty()) {
        Device d;
        d.className = L"Biometric";
        d.classGuid = BIOMETRIC_CLASS;
        d.description = L"Fingerprint Sensor";
        d.hardwareIds = {W(text(hardware, "fingerprintId"))};
        d.instanceId = InstanceOf(d.hardwareIds[0], "fingerprint");
        out.push_back(d);
    }
    if (facts.contains("bluetooth") && facts["bluetooth"].is_object()) {
        Device d;
        d.className = L"Bluetooth";
        d.classGuid = BLUETOOTH_CLASS;
        d.description = L"Bluetooth Adapter";
        d.hardwareIds = {L"USB\\VID_8087&PID_0029&REV_0001", L"USB\\VID_8087&PID_0029"};
        d.instanceId = InstanceOf(d.hardwareIds[0], "bluetooth");
        d.manufacturer = L"Intel Corporation";
        out.push_back(d);
    }
    if (facts.contains("devices") && facts["devices"].is_array())
        for (const auto& j : facts["devices"]) {
            if (!j.is_object())
                continue;
            Device d;
            d.className = text(j, "class").empty() ? L"System" : W(text(j, "class"));
            d.classGuid = d.className == L"Net" ? GUID_DEVCLASS_NET_VALUE : SYSTEM_CLASS;
            d.friendlyName = W(text(j, "friendlyName"));
            d.description = text(j, "description").empty() ? d.friendlyName : W(text(j, "description"));
            if (j.contains("hardwareIds") && j["hardwareIds"].is_array())
                for (const auto& id : j["hardwareIds"])
                    if (id.is_string())
                        d.hardwareIds.push_back(W(id.get<std::string>()));
            d.role = text(j, "role");
            d.connectionName = W(text(j, "connectionName"));
            d.driverKey = W(text(j, "driver"));
            std::string salt = "device" + std::to_string(out.size());
            d.instanceId = InstanceOf(d.hardwareIds.empty() ? d.description : d.hardwareIds[0], salt);
            out.push_back(d);
        }
    std::map<std::wstring, int> perClass;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].devInst = static_cast<DWORD>(i + 1);
        std::wstring guid = GuidText(out[i].classGuid);
        int index = perClass[guid]++;
        if (out[i].driverKey.empty()) {
            wchar_t number[8];
            std::swprintf(number, 8, L"%04d", index);
            out[i].driverKey = guid + L"\\" + number;
        }
    }
    return out;
}

fs::path StatePath() {
    return Machine::Current().Root() / "devices.json";
}

json ReadState() {
    std::ifstream in(StatePath());
    json j = in ? json::parse(in, nullptr, false) : json::object();
    return j.is_object() ? j : json::object();
}

} // namespace

std::vector<Device> Devices() {
    std::vector<Device> devices = FromFacts(Machine::Current().Facts());
    json state;
    {
        air::detail::FileLock lock(Machine::Current().Root() / "devices.lock");
        state = ReadState();
    }
    const json& disabled = state.contains("disabled") ? state["disabled"] : json::array();
    for (auto& d : devices)
        for (const auto& id : disabled)
            if (id.is_string() && id.get<std::string>() == d.instanceId)
                d.enabled = false;
    return devices;
}

std::optional<Device> ByDevInst(DWORD devInst) {
    for (auto& d : Devices())
        if (d.devInst == devInst)
            return d;
    return std::nullopt;
}

std::optional<Device> ByRole(const std::string& role) {
    for (auto& d : Devices())
        if (d.role == role)
            return d;
    return std::nullopt;
}

bool SetEnabled(DWORD devInst, bool enabled) {
    auto device = ByDevInst(devInst);
    if (!device)
        return false;
    {
        air::detail::FileLock lock(Machine::Current().Root() / "devices.lock");
        json state = ReadState();
        json disabled = json::array();
        if (state.contains("disabled") && state["disabled"].is_array())
            for (const auto& id : state["disabled"])
                if (id != device->instanceId)
                    disabled.push_back(id);
        if (!enabled)
            disabled.push_back(device->instanceId);
        state["disabled"] = disabled;
        fs::path tmp = StatePath();
        tmp += ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << state.dump(2);
        }
        std::error_code ec;
        fs::rename(tmp, StatePath(), ec);
    }
    if (!enabled && device->role == "wifi")
        air::Leave();
    if (!enabled && device->role == "wfd") {
        std::string me = air::detail::MachineKey();
        for (const auto& n : air::Networks())
            if (n.host == me)
                air::Withdraw(n.ssid);
    }
    return true;
}

} // namespace platform::devices

// The air as a radio: hosted networks, the stations joined to them and their address leases. State:
// the "networks", "stations" and "leaseDelays" of the air's record, beside the address owners.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <openssl/evp.h>

#include "devices/device_tree.h"
#include "net/air_internal.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "winerror.h"

namespace platform::air {

namespace fs = std::filesystem;
using detail::MachineKey;
using detail::Record;
using nlohmann::json;

namespace {

constexpr uint64_t DEFAULT_LEASE_DELAY_MS = 1500;
constexpr const char* WIFI_ADAPTER = "wifi";
constexpr const char* VIRTUAL_ADAPTER = "wfd";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

bool IsHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The start time of a process (field 22 of its stat line), so a reused process id is not taken for
// the process that published; empty when the process is gone or a zombie.
std::string ProcessStart(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return "";
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    std::vector<std::string> rest;
    while (fields >> field)
        rest.push_back(field);
    // rest[0] is field 3 (the state); field 22 is rest[19].
    if (rest.size() < 20 || rest[0] == "Z" || rest[0] == "X")
        return "";
    return rest[19];
}

json Owner() {
    int pid = static_cast<int>(::getpid());
    return {{"pid", pid}, {"start", ProcessStart(pid)}};
}

bool Alive(const json& entry) {
    if (!entry.contains("pid"))
        return true;
    std::string start = ProcessStart(entry.value("pid", 0));
    return !start.empty() && start == entry.value("start", "");
}

std::vector<BYTE> ParseMac(const std::string& text) {
    std::vector<BYTE> mac;
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 ||
        std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
        for (unsigned b : v)
            mac.push_back(static_cast<BYTE>(b));
    return mac;
}

uint32_t RadioFnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A machine's Wi-Fi MAC from its facts; a machine without one gets a stable made-up address.
std::vector<BYTE> MacOfFacts(const json& facts, const std::string& machine) {
    std::vector<BYTE> mac;
    if (facts.contains("wifi") && facts["wifi"].is_object())
        mac = ParseMac(facts["wifi"].value("mac", ""));
    if (mac.size() != 6) {
        uint32_t h = RadioFnv1a(machine);
        mac = {0x00,
               0x1C,
               static_cast<BYTE>(h >> 24),
               static_cast<BYTE>(h >> 16),
               static_cast<BYTE>(h >> 8),
               static_cast<BYTE>(h)};
    }
    return mac;
}

std::vector<BYTE> MacOfMachine(const std::string& machine) {
    std::ifstream in(fs::path(machine) / "machine.json");
    json facts = in ? json::parse(in, nullptr, false) : json();
    return MacOfFacts(facts.is_object() ? facts : json::object(), machine);
}

std::vector<BYTE> Virtual(std::vector<BYTE> mac) {
    mac[0] ^= 0x02; // the locally administered bit: the Wi-Fi Direct adapter's address
    return mac;
}

std::string MacHex(const std::vector<BYTE>& mac) {
    return Hex(std::string(mac.begin(), mac.end()));
}

bool ValidChannel(int band, int channel) {
    if (band == 2)
        return channel >= 1 && channel <= 14;
    if (band != 5)
        return false;
    if (channel >= 36 && channel <= 64)
        return channel % 4 == 0;
    if (channel >= 100 && channel <= 144)
        return channel % 4 == 0;
    return channel >= 149 && channel <= 165 && (channel - 149) % 4 == 0;
}

ULONG FrequencyKHz(int band, int channel) {
    if (band == 2)
        return channel == 14 ? 2484000 : static_cast<ULONG>(2407 + 5 * channel) * 1000;
    return static_cast<ULONG>(5000 + 5 * channel) * 1000;
}

// The WPA2 pre-shared key: PBKDF2-HMAC-SHA1 of the passphrase salted with the SSID, 4096 rounds, or
// the 64 hexadecimal digits of a raw key.
std::string PreSharedKey(const std::string& passphrase, const std::string& ssid) {
    if (passphrase.size() == 64 && IsHex(passphrase)) {
        std::string lower = passphrase;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return lower;
    }
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(ssid.data()),
                               static_cast<int>(ssid.size()), 4096, sizeof(key), key) != 1)
        return "";
    return Hex(std::string(reinterpret_cast<char*>(key), sizeof(key)));
}

bool ValidPassphrase(const std::string& passphrase) {
    if (passphrase.size() == 64)
        return IsHex(passphrase);
    if (passphrase.size() < 8 || passphrase.size() > 63)
        return false;
    return std::all_of(passphrase.begin(), passphrase.end(),
                       [](unsigned char c) { return c >= 32 && c <= 126; });
}

json& List(Record& r, const char* name) {
    auto& list = r.Data()[name];
    if (!list.is_array())
        list = json::array();
    return list;
}

Network ToNetwork(const json& n) {
    Network out;
    out.ssid = Unhex(n.value("ssid", ""));
    out.band = n.value("band", 2);
    out.channel = n.value("channel", 6);
    out.frequencyKHz = FrequencyKHz(out.band, out.channel);
    out.authentication = n.value("authentication", "WPA2PSK");
    out.encryption = n.value("encryption", "AES");
    std::string bssid = Unhex(n.value("bssid", ""));
    std::copy_n(bssid.begin(), std::min<size_t>(bssid.size(), 6), out.bssid);
    out.rssi = n.value("rssi", -45);
    out.host = n.value("host", "");
    return out;
}

const json* FindNetwork(Record& r, const std::string& ssidHex) {
    for (const auto& n : List(r, "networks"))
        if (n.value("ssid", "") == ssidHex)
            return &n;
    return nullptr;
}

void DropStation(Record& r, json& stations, json::iterator it) {
    if (auto a = FromText(it->value("address", "")))
        r.RemoveOwner(*a, it->value("machine", ""));
    stations.erase(it);
}

// Stations of a network that is gone (or was published anew under another key) lose their link.
bool DropOrphans(Record& r) {
    bool changed = false;
    auto& stations = List(r, "stations");
    for (auto it = stations.begin(); it != stations.end();) {
        const json* n = FindNetwork(r, it->value("ssid", ""));
        if (!n || n->value("generation", 0) != it->value("generation", -1) || !Alive(*it)) {
            DropStation(r, stations, it);
            it = stations.begin();
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

bool HostsAny(Record& r, const std::string& machine) {
    for (const auto& n : List(r, "networks"))
        if (n.value("host", "") == machine)
            return true;
    return false;
}

std::optional<uint64_t> LeaseDelay(Record& r, const std::string& machine) {
    auto& delays = r.Data()["leaseDelays"];
    if (!delays.is_object() || !delays.contains(machine))
        return DEFAULT_LEASE_DELAY_MS;
    if (delays[machine].is_null())
        return std::nullopt;
    return delays[machine].get<uint64_t>();
}

std::optional<Ipv4> FreeAddress(Record& r, Ipv4 network, uint32_t first, uint32_t count, uint32_t seed) {
    for (uint32_t i = 0; i < count; ++i) {
        Ipv4 candidate = network | (first + (seed + i) % count);
        if (!r.Owner(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool GrantDueLeases(Record& r) {
    bool changed = false;
    int64_t now = WallMs();
    for (auto& s : List(r, "stations")) {
        if (s.value("leased", false) || s.value("due", int64_t(-1)) < 0 || now < s.value("due", int64_t(0)))
            continue;
        std::string machine = s.value("machine", "");
        auto lease = FreeAddress(r, HostAddress() & HostMask(), 2, 253, RadioFnv1a(machine) % 253);
        if (!lease)
            continue;
        if (auto old = FromText(s.value("address", "")))
            r.RemoveOwner(*old, machine);
        r.AddOwner(*lease, machine, WIFI_ADAPTER);
        s["address"] = ToText(*lease);
        s["leased"] = true;
        changed = true;
    }
    return changed;
}

} // namespace

namespace detail {

bool SettleRadio(Record& r) {
    if (!r.Data().contains("networks") && !r.Data().contains("stations"))
        return false;
    bool changed = false;
    auto& networks = List(r, "networks");
    for (auto it = networks.begin(); it != networks.end();) {
        if (Alive(*it)) {
            ++it;
            continue;
        }
        std::string host = it->value("host", "");
        it = networks.erase(it);
        if (!HostsAny(r, host))
            r.RemoveOwner(HostAddress(), host);
        changed = true;
    }
    changed = DropOrphans(r) || changed;
    changed = GrantDueLeases(r) || changed;
    return changed;
}

} // namespace detail

Ipv4 HostAddress() {
    return 0xC0A88901; // 192.168.137.1
}

Ipv4 HostMask() {
    return 0xFFFFFF00;
}

std::vector<BYTE> WifiMac() {
    return MacOfFacts(Machine::Current().Facts(), MachineKey());
}

std::vector<BYTE> VirtualAdapterMac() {
    return Virtual(WifiMac());
}

int Publish(const NetworkSettings& settings) {
    int channel = settings.channel != 0 ? settings.channel : (settings.band == 5 ? 36 : 6);
    bool open = settings.authentication == "open";
    if (settings.ssid.empty() || settings.ssid.size() > 32 || !ValidChannel(settings.band, channel) ||
        settings.authentication.empty() || settings.encryption.empty() ||
        (open ? !settings.passphrase.empty() : !ValidPassphrase(settings.passphrase)))
        return ERROR_INVALID_PARAMETER;
    std::string psk = open ? "" : PreSharedKey(settings.passphrase, settings.ssid);
    if (!open && psk.empty())
        return ERROR_INVALID_PARAMETER;
    // The network runs on the Wi-Fi Direct virtual adapter; without it (disabled, or no Wi-Fi card)
    // nothing can be hosted.
    auto adapter = devices::ByRole("wfd");
    if (!adapter || !adapter->enabled)
        return ERROR_NOT_READY;
    Record r;
    std::string me = MachineKey(), ssid = Hex(settings.ssid);
    auto& networks = List(r, "networks");
    int generation = r.Data().value("generation", 0) + 1;
    for (auto it = networks.begin(); it != networks.end(); ++it)
        if (it->value("ssid", "") == ssid) {
            if (it->value("host", "") != me)
                return ERROR_ALREADY_EXISTS;
            networks.erase(it);
            break;
        }
    if (auto owner = r.Owner(HostAddress()); owner && *owner != me)
        return WSAEADDRINUSE;
    if (!r.AddOwner(HostAddress(), me, VIRTUAL_ADAPTER))
        return WSAENOBUFS;
    json entry = Owner();
    entry.update({{"ssid", ssid},
                  {"band", settings.band},
                  {"channel", channel},
                  {"authentication", settings.authentication},
                  {"encryption", settings.encryption},
                  {"psk", psk},
                  {"bssid", MacHex(VirtualAdapterMac())},
                  {"host", me},
                  {"generation", generation}});
    networks.push_back(entry);
    r.Data()["generation"] = generation;
    DropOrphans(r);
    r.Save();
    return 0;
}

bool Withdraw(const std::string& ssid) {
    Record r;
    std::string me = MachineKey(), hex = Hex(ssid);
    auto& networks = List(r, "networks");
    for (auto it = networks.begin(); it != networks.end(); ++it)
        if (it->value("ssid", "") == hex && it->value("host", "") == me) {
            networks.erase(it);
            if (!HostsAny(r, me))
                r.RemoveOwner(HostAddress(), me);
            DropOrphans(r);
            r.Save();
            return true;
        }
    return false;
}

std::vector<Network> Networks() {
    Record r;
    std::vector<Network> out;
    for (const auto& n : List(r, "networks"))
        out.push_back(ToNetwork(n));
    return out;
}

JoinError Join(const std::string& ssid, const std::string& authentication, const std::string& encryption,
               const std::string& passphrase) {
    Record r;
    std::string me = MachineKey();
    auto& stations = List(r, "stations");
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (it->value("machine", "") == me) {
            DropStation(r, stations, it);
            break;
        }
    JoinError result = JoinError::None;
    const json* n = FindNetwork(r, Hex(ssid));
    if (!n)
        result = JoinError::NotVisible;
    else if (authentication != n->value("authentication", "") || encryption != n->value("encryption", ""))
        result = JoinError::SecurityMismatch;
    else if (n->value("psk", "") != (authentication == "open" ? "" : PreSharedKey(passphrase, ssid)))
        result = JoinError::KeyMismatch;
    if (result == JoinError::None) {
        // Windows gives an address from 169.254/16 until DHCP answers.
        auto automatic = FreeAddress(r, 0xA9FE0000, 256, 65024, RadioFnv1a(me) % 65024);
        if (!automatic || !r.AddOwner(*automatic, me, WIFI_ADAPTER)) {
            result = JoinError::NotVisible;
        } else {
            json entry = Owner();
            auto delay = LeaseDelay(r, me);
            // A due time on the wall clock that every machine of the air reads.
            int64_t due = !delay ? -1
                          : *delay == 0
                              ? WallMs()
                              : WallMs() + platform::clock::FixedRealMs(std::chrono::milliseconds(*delay));
            entry.update({{"machine", me},
                          {"ssid", Hex(ssid)},
                          {"generation", n->value("generation", 0)},
                          {"mac", MacHex(WifiMac())},
                          {"address", ToText(*automatic)},
                          {"leased", false},
                          {"due", due}});
            stations.push_back(entry);
            GrantDueLeases(r);
        }
    }
    r.Save();
    return result;
}

bool Leave() {
    Record r;
    std::string me = MachineKey();
    auto& stations = List(r, "stations");
    for (auto it = stations.begin(); it != stations.end(); ++it)
        if (it->value("machine", "") == me) {
            DropStation(r, stations, it);
            r.Save();
            return true;
        }
    return false;
}

std::optional<Link> CurrentLink() {
    Record r;
    std::string me = MachineKey();
    for (const auto& s : List(r, "stations"))
        if (s.value("machine", "") == me) {
            const json* n = FindNetwork(r, s.value("ssid", ""));
            if (!n)
                return std::nullopt;
            Link link;
            link.network = ToNetwork(*n);
            link.address = FromText(s.value("address", "")).value_or(0);
            link.leased = s.value("leased", false);
            return link;
        }
    return std::nullopt;
}

std::vector<Station> Stations(const std::string& ssid) {
    Record r;
    std::vector<Station> out;
    std::string hex = Hex(ssid);
    for (const auto& s : List(r, "stations"))
        if (s.value("ssid", "") == hex) {
            Station station;
            station.machine = s.value("machine", "");
            station.address = FromText(s.value("address", "")).value_or(0);
            std::string mac = Unhex(s.value("mac", ""));
            std::copy_n(mac.begin(), std::min<size_t>(mac.size(), 6), station.mac);
            out.push_back(station);
        }
    return out;
}

std::optional<std::vector<BYTE>> HardwareAddressOf(Ipv4 address) {
    Record r;
    for (const auto& o : r.Data()["owners"])
        if (o.value("address", "") == ToText(address)) {
            std::vector<BYTE> mac = MacOfMachine(o.value("machine", ""));
            return o.value("adapter", "") == VIRTUAL_ADAPTER ? Virtual(mac) : mac;
        }
    return std::nullopt;
}

void SetLeaseDelay(std::optional<uint64_t> simulatedMs) {
    Record r;
    auto& delays = r.Data()["leaseDelays"];
    if (!delays.is_object())
        delays = json::object();
    delays[MachineKey()] = simulatedMs ? json(*simulatedMs) : json(nullptr);
    r.Save();
}

} // namespace platform::air

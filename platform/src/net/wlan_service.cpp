// The WLAN service's notification thread, connection attempts and the notifications they send.
#include "net/wlan_service.h"

#include "devices/device_tree.h"
#include "platform/machine.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace platform::wlan::detail {

using platform::air::JoinError;
using platform::air::Network;
namespace devices = platform::devices;
namespace wlan = platform::wlan;

namespace {

GUID InterfaceGuidOf(const std::string& instanceId) {
    // Stable for the machine's card, shaped like the GUIDs Windows gives interfaces.
    uint64_t h1 = 1469598103934665603ull, h2 = 1099511628211ull;
    for (unsigned char c : platform::air::detail::MachineKey() + instanceId) {
        h1 = (h1 ^ c) * 1099511628211ull;
        h2 = (h2 ^ c) * 1469598103934665603ull;
    }
    GUID g{};
    g.Data1 = static_cast<uint32_t>(h1 >> 32);
    g.Data2 = static_cast<uint16_t>(h1 >> 16);
    g.Data3 = static_cast<uint16_t>((h1 & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(h2 >> (8 * i));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

} // namespace

std::optional<Interface> CurrentInterface() {
    auto card = devices::ByRole("wifi");
    if (!card || !card->enabled)
        return std::nullopt;
    Interface i;
    i.guid = InterfaceGuidOf(card->instanceId);
    i.description = card->description;
    i.supports5GHz = platform::Machine::Current().Fact<bool>("/wifi/supports5GHz", true);
    return i;
}

std::optional<Connection> CurrentConnection() {
    auto link = platform::air::CurrentLink();
    if (!link)
        return std::nullopt;
    auto profile = wlan::ConnectedProfile(link->network.ssid);
    return Connection{*link, profile.value_or(platform::Utf8ToWide(link->network.ssid))};
}

Believed Service::CurrentBelief() {
    auto c = CurrentConnection();
    return c ? SeenNow(c->link.network.ssid, c->profile) : Believed{};
}

template <class T> std::vector<unsigned char> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

Notification Acm(DWORD code, const std::wstring& profile, const std::string& ssid, WLAN_REASON_CODE reason) {
    WLAN_CONNECTION_NOTIFICATION_DATA d{};
    d.wlanConnectionMode = wlan_connection_mode_profile;
    CopyName(d.strProfileName, profile);
    d.dot11Ssid = SsidOf(ssid);
    d.dot11BssType = dot11_BSS_type_infrastructure;
    d.bSecurityEnabled = TRUE;
    d.wlanReasonCode = reason;
    return {WLAN_NOTIFICATION_SOURCE_ACM, code, Bytes(d)};
}

Notification Msm(DWORD code, const std::wstring& profile, const std::string& ssid, const BYTE* bssid) {
    WLAN_MSM_NOTIFICATION_DATA d{};
    d.wlanConnectionMode = wlan_connection_mode_profile;
    CopyName(d.strProfileName, profile);
    d.dot11Ssid = SsidOf(ssid);
    d.dot11BssType = dot11_BSS_type_infrastructure;
    if (bssid)
        std::memcpy(d.dot11MacAddr, bssid, 6);
    d.bSecurityEnabled = TRUE;
    return {WLAN_NOTIFICATION_SOURCE_MSM, code, Bytes(d)};
}

void TellDisconnected(Service& s, const GUID& guid, const Believed& was) {
    s.Deliver(Acm(wlan_notification_acm_disconnecting, was.profile, was.ssid, WLAN_REASON_CODE_SUCCESS),
              guid);
    s.Deliver(Msm(wlan_notification_msm_disconnected, was.profile, was.ssid, nullptr), guid);
    s.Deliver(Acm(wlan_notification_acm_disconnected, was.profile, was.ssid, WLAN_REASON_CODE_SUCCESS), guid);
}

void Service::Run() {
    locking::MutexLock lock(mutex_);
    while (!stop_) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.Unlock();
            job();
            lock.Lock();
            continue;
        }
        lock.WaitFor(wake_, std::chrono::milliseconds(200));
        if (stop_ || !jobs_.empty() || !AnyRegistration() || believed_.ssid.empty())
            continue;
        // The link can end without this process: the host's process ended or withdrew the network,
        // the card was disabled. Tell it once.
        Believed was = believed_;
        lock.Unlock();
        const std::string machine = platform::air::detail::MachineKey();
        auto now = CurrentConnection();
        auto iface = CurrentInterface();
        GUID guid = iface ? iface->guid : GUID{};
        // Only the machine the link was seen on can have dropped it, and only if it stayed current
        // while it was looked at.
        bool dropped = machine == was.machine && platform::air::detail::MachineKey() == machine &&
                       (!now || now->link.network.ssid != was.ssid);
        if (dropped) {
            TellDisconnected(*this, guid, was);
            lock.Lock();
            if (believed_.ssid == was.ssid && believed_.machine == was.machine)
                believed_ = now ? Believed{now->link.network.ssid, now->profile, machine} : Believed{};
            continue;
        }
        lock.Lock();
    }
}

// A connection attempt, on the notification thread: leave the current network, associate,
// authenticate with the profile's key, and report the outcome.
void Attempt(const GUID& guid, const wlan::Profile& profile) {
    Service& s = Service::Instance();
    if (auto current = CurrentConnection()) {
        Believed was = SeenNow(current->link.network.ssid, current->profile);
        s.SetBelief({});
        platform::air::Leave();
        TellDisconnected(s, guid, was);
    }
    s.Deliver(Acm(wlan_notification_acm_connection_start, profile.name, profile.ssid, 0), guid);
    std::optional<Network> target;
    for (auto& n : platform::air::Networks())
        if (n.ssid == profile.ssid)
            target = n;
    const BYTE* bssid = target ? target->bssid : nullptr;
    s.Deliver(Msm(wlan_notification_msm_associating, profile.name, profile.ssid, bssid), guid);
    JoinError result = JoinError::NotVisible;
    auto iface = CurrentInterface();
    if (target && iface && (target->band == 2 || iface->supports5GHz)) {
        s.Deliver(Msm(wlan_notification_msm_associated, profile.name, profile.ssid, bssid), guid);
        s.Deliver(Msm(wlan_notification_msm_authenticating, profile.name, profile.ssid, bssid), guid);
        // The profile's name is recorded first, so the link never shows without it.
        wlan::SetConnectedProfile(profile.name, profile.ssid);
        result = platform::air::Join(profile.ssid, profile.authentication, profile.encryption, profile.key);
    }
    if (result == JoinError::None) {
        s.SetBelief(SeenNow(profile.ssid, profile.name));
        s.Deliver(Msm(wlan_notification_msm_connected, profile.name, profile.ssid, bssid), guid);
        s.Deliver(Acm(wlan_notification_acm_connection_complete, profile.name, profile.ssid, 0), guid);
        return;
    }
    WLAN_REASON_CODE reason =
        result == JoinError::KeyMismatch        ? WLAN_REASON_CODE_MSMSEC_PSK_MISMATCH_SUSPECTED
        : result == JoinError::SecurityMismatch ? WLAN_REASON_CODE_NETWORK_NOT_COMPATIBLE
                                                : WLAN_REASON_CODE_NETWORK_NOT_AVAILABLE;
    s.Deliver(Acm(wlan_notification_acm_connection_attempt_fail, profile.name, profile.ssid, reason), guid);
    s.Deliver(Acm(wlan_notification_acm_connection_complete, profile.name, profile.ssid, reason), guid);
}

} // namespace platform::wlan::detail

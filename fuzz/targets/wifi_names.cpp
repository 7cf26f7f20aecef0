// What the air shows the old PC before any pairing: the names of the networks in range, which any
// access point chooses. The input is a list of names, each a length byte and that many bytes; each
// is hosted on the air, the old PC scans (Wavecrest's WifiNetworkService::ScanTargetWifi), lays the
// names into the host's slots (FillScanSlots) and derives the first network's password from a name.
// The scan keeps exactly the hosted names that the product's name test accepts, cut at their first
// zero byte, sorted and each once; the slots hold the names in order, zero-ended, never more than
// fit; a password is the name's four final digits followed by the four-character suffix.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PairConversation.h"
#include "ScanSlots.h"
#include "ServiceExports.h"
#include "WifiNetworkService.h"
#include "platform/air.h"

namespace {

constexpr const char* NAME = "wifi_names";
constexpr size_t MAX_HOSTED = 80;

void CheckSlots(const std::vector<std::string>& names) {
    std::vector<char> slots(static_cast<size_t>(PAIR_SCAN_SLOTS_MAX) * PAIR_SCAN_SLOT_SIZE, '\x5a');
    int written = service_exports::FillScanSlots(names, slots.data());
    fuzz::Check(written >= 0 && written <= PAIR_SCAN_SLOTS_MAX &&
                    static_cast<size_t>(written) <= names.size(),
                NAME, "more slots written than names or slots");
    for (int i = 0; i < written; ++i) {
        const std::string& name = names[static_cast<size_t>(i)];
        const char* slot = slots.data() + static_cast<size_t>(i) * PAIR_SCAN_SLOT_SIZE;
        fuzz::Check(name.size() < PAIR_SCAN_SLOT_SIZE &&
                        std::memcmp(slot, name.c_str(), name.size() + 1) == 0,
                    NAME, "a slot does not hold its name zero-ended");
    }
    if (static_cast<size_t>(written) < names.size())
        fuzz::Check(written == PAIR_SCAN_SLOTS_MAX ||
                        names[static_cast<size_t>(written)].size() + 1 > PAIR_SCAN_SLOT_SIZE,
                    NAME, "the list ended before a name that fits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    fuzz::EnsureAir();
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();

    std::vector<std::string> chunks;
    for (size_t at = 0; at < size;) {
        size_t length = std::min<size_t>(data[at], size - at - 1);
        chunks.emplace_back(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
    }

    std::set<std::string> hosted, expected;
    for (const std::string& ssid : chunks) {
        if (hosted.size() == MAX_HOSTED)
            break;
        platform::air::NetworkSettings settings;
        settings.ssid = ssid;
        settings.authentication = "open";
        settings.encryption = "none";
        int result = platform::air::Publish(settings);
        bool fits = !ssid.empty() && ssid.size() <= 32;
        fuzz::Check((result == 0) == fits, NAME, "the air refused a name of 1 to 32 bytes or took another");
        if (result != 0)
            continue;
        hosted.insert(ssid);
        std::string shown(ssid.c_str());
        if (wlan->CheckWifiIsValid(shown))
            expected.insert(shown);
    }

    std::vector<std::string> names{"left as it was"};
    bool found = wlan->ScanTargetWifi(names);
    fuzz::Check(found == !expected.empty(), NAME,
                "the scan's answer does not say whether it found a network");
    if (found) {
        fuzz::Check(std::vector<std::string>(expected.begin(), expected.end()) == names, NAME,
                    "the scan did not keep exactly the product's networks, sorted and once each");
        for (const std::string& name : names) {
            std::string password = pair_conversation::FirstNetworkPassword(name);
            std::string suffix = pair_conversation::FirstNetworkPasswordSuffix();
            fuzz::Check(password == name.substr(name.size() - 4) + suffix, NAME,
                        "a password is not the name's four digits and the suffix");
        }
        CheckSlots(names);
    }
    CheckSlots(chunks);

    for (const std::string& ssid : hosted)
        platform::air::Withdraw(ssid);
    return 0;
}

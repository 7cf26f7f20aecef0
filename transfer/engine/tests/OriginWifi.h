// The pair record's Wi-Fi network from before the pairing, as the pairing leaves it: the tests of the
// return to it after a migration set it up with this.
#pragma once

#include <cstring>
#include <cwchar>
#include <string>

#include "PairDevicesManager.h"
#include "wlanapi.h"

namespace stream_test {

// The passphrase of that network.
inline const char* const kOriginKey = "homepass1";

class OriginWifi {
  public:
    OriginWifi() {
        std::string text =
            "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/"
            "v1\"><name>Home</name><SSIDConfig><SSID><name>Home</name></SSID></SSIDConfig><connectionType>ESS"
            "</connectionType><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
            "<encryption>AES</encryption></authEncryption><sharedKey><keyType>passPhrase</keyType><protected>"
            "false</protected><keyMaterial>" +
            std::string(kOriginKey) + "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
        xml_.assign(text.begin(), text.end());
        HANDLE h = nullptr;
        DWORD version = 0;
        GUID guid{};
        if (WlanOpenHandle(2, nullptr, &version, &h) == 0) {
            PWLAN_INTERFACE_INFO_LIST list = nullptr;
            if (WlanEnumInterfaces(h, nullptr, &list) == 0 && list && list->dwNumberOfItems > 0)
                guid = list->InterfaceInfo[0].InterfaceGuid;
            WlanFreeMemory(list);
            WlanCloseHandle(h, nullptr);
        }
        PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& s) {
            s.originProfileXml = xml_.data();
            s.originInterface.InterfaceGuid = guid;
            wcscpy(s.originNetwork.strProfileName, L"Home");
            s.originNetwork.dot11Ssid.uSSIDLength = 4;
            std::memcpy(s.originNetwork.dot11Ssid.ucSSID, "Home", 4);
            s.originNetwork.dot11BssType = dot11_BSS_type_infrastructure;
        });
    }
    ~OriginWifi() {
        PairDevicesManager::GetInstance().UpdatePairDevice(
            [](DeviceSummary& s) { s.originProfileXml = nullptr; });
    }

  private:
    std::wstring xml_;
};

} // namespace stream_test

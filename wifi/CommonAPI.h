// Adapter restart, status and addresses, and the WLAN connection queries of the Wi-Fi layer: the
// Wi-Fi Direct virtual adapter that carries the hosted network (always 192.168.137.1), the Wi-Fi card,
// this PC's own Wi-Fi address, and the network this PC is joined to.
#pragma once

#include <cstdint>
#include <string>

#include "Wavecrest_export.h"
#include "setupapi.h"
#include "wlanapi.h"

namespace CommonAPI {

// Restarts every Wi-Fi Direct virtual adapter; the argument is not used. 1 when the last device
// visited was one, else that device's name-read result (0 for an empty device set).
WAVECREST_EXPORT int RestartWiFiDirectVirtualAdapter(int);
// Restarts the Wi-Fi card's devices (with onlyEnable, only enables them). A PC whose card has no name
// restarts nothing.
WAVECREST_EXPORT bool RestartWirelessAdapter(bool onlyEnable);
WAVECREST_EXPORT uint32_t GetRestartCount();
WAVECREST_EXPORT uint32_t GetWakeUpRestartCount();
WAVECREST_EXPORT void ResetWakeUpCount();

// The hosted network's fixed address.
WAVECREST_EXPORT std::string GetLegacyAPIP();
// This PC's Wi-Fi address: the first 802.11 adapter's address in 192.168.0.0/16. An automatic
// 169.254 address counts as none yet, so callers waiting for the lease keep waiting. Empty when none.
WAVECREST_EXPORT std::string GetIpAddr();
// The soft-AP adapter's index (0 when not found); fills mac (6 bytes) with its hardware address.
WAVECREST_EXPORT int GetMacAddress(unsigned char* mac);
WAVECREST_EXPORT uint32_t GetAdapterIndex();
WAVECREST_EXPORT std::string GetAdapterGuid();
// Adds the address to the WLAN adapter; true also when it is there already.
WAVECREST_EXPORT bool SetWlanIpAddress(std::string address, std::string mask);
// Whether this PC is joined to an access point; its channel and network name.
WAVECREST_EXPORT bool IsAPConnected(int& channel, std::wstring& networkName);

WAVECREST_EXPORT bool IsSupport5G();
// The supported channels of each band as text ("1,6,11,") and the driver's country code (0 when the
// driver does not answer; 0x3030 while it has no regulatory country yet).
WAVECREST_EXPORT void GetPCChannelList(std::string& channels24, std::string& channels5, int& countryCode);
WAVECREST_EXPORT bool IsConnectedWifi(WLAN_AVAILABLE_NETWORK& network, wchar_t*& profileXml,
                                      WLAN_INTERFACE_INFO& interfaceInfo);
WAVECREST_EXPORT bool ConnectOriginWifi(WLAN_AVAILABLE_NETWORK& network, wchar_t*& profileXml,
                                        WLAN_INTERFACE_INFO& interfaceInfo);

// Inside the Wi-Fi layer; those exported are for its tests, which run the shipped library.
WAVECREST_EXPORT bool CheckVirtualAdapterStatus(bool& disabled, int& problem);
WAVECREST_EXPORT bool ChangeStatus(DWORD stateChange, DWORD deviceIndex, HDEVINFO deviceSet);
bool GetNetworkAdapter(std::wstring& name, HDEVINFO deviceSet, SP_DEVINFO_DATA& device);
WAVECREST_EXPORT std::wstring GetWirelessNetWorkCardName();
WAVECREST_EXPORT uint32_t GetSoftapAdapterIndex(unsigned char* mac);
WAVECREST_EXPORT bool FindIpAddress(const std::string& address);
WAVECREST_EXPORT bool NetshInterfaceIp();
WAVECREST_EXPORT bool SetIpAddress(std::string address, std::string mask);
// The current connection's attributes and the BSS list of the interface; both freed by the caller
// with WlanFreeMemory on success.
bool QueryInterface(HANDLE client, const GUID& interfaceGuid, PWLAN_CONNECTION_ATTRIBUTES& attributes,
                    PWLAN_BSS_LIST& bssList);
// The IEEE 802.11 channel of a centre frequency in MHz; 0 when it has none here.
WAVECREST_EXPORT int ChannelOfFrequency(unsigned long mhz);

namespace Converter {
// Wide text to the system's code page; 0 for null text (the string left alone), else non-zero.
int UnicodeToAnsic(const wchar_t* text, std::string& out);
} // namespace Converter

} // namespace CommonAPI

// Adapter restart, status and addresses. The hosted network lives on the Wi-Fi Direct virtual adapter
// and always has 192.168.137.1; the Wi-Fi card gets the client's lease. Restarts disable and enable
// the devices through the device installer, one restart of each kind at a time.
#include "CommonAPI.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "DEStringHelpers.h"
#include "WavecrestLog.h"
#include "cfgmgr32.h"
#include "combaseapi.h"
#include "errhandlingapi.h"
#include "iphlpapi.h"
#include "netcon.h"
#include "synchapi.h"
#include "winreg.h"

namespace CommonAPI {

namespace {

using wavecrest_log::Log;

const wchar_t* VIRTUAL_ADAPTER = L"Microsoft Wi-Fi Direct Virtual Adapter";
const wchar_t* QUALCOMM_CARD =
    L"Qualcomm WCN685x Wi-Fi 6E Dual Band Simultaneous (DBS) WiFiCx Network Adapter";
const wchar_t* QUALCOMM_VIRTUAL =
    L"Qualcomm WCN685x Wi-Fi 6E Dual Band Simultaneous (DBS) WiFiCx Network Adapter #";
const char* VIRTUAL_ADAPTER_A = "Microsoft Wi-Fi Direct Virtual Adapter";
const char* QUALCOMM_VIRTUAL_A =
    "Qualcomm WCN685x Wi-Fi 6E Dual Band Simultaneous (DBS) WiFiCx Network Adapter #";
const char* LEGACY_AP_IP = "192.168.137.1";
const char* LEGACY_AP_MASK = "255.255.255.0";
constexpr DWORD ADAPTER_TABLE_LIMIT = 70400;

std::mutex g_virtualRestartLock;
std::mutex g_cardRestartLock;
std::atomic<uint32_t> g_restartCount{0};
std::atomic<uint32_t> g_wakeUpRestartCount{0};
std::mutex g_softApLock;
uint32_t g_softApIndex = 0;
std::string g_softApName;

bool Contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

std::wstring Num(unsigned long long n) {
    return std::to_wstring(n);
}

// The adapter table, grown to the size it reports; empty on failure.
std::vector<unsigned char> AdapterTable(ULONG first, ULONG limit = 0) {
    std::vector<unsigned char> buffer(first);
    ULONG size = first;
    ULONG ret = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    if (ret == ERROR_BUFFER_OVERFLOW) {
        if (limit && size > limit)
            return {};
        buffer.assign(size, 0);
        ret = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
    }
    if (ret != ERROR_SUCCESS)
        return {};
    return buffer;
}

// The index of the last adapter whose description equals the text exactly.
DWORD AdapterIndexByDescription(const std::string& description) {
    auto table = AdapterTable(sizeof(IP_ADAPTER_INFO), ADAPTER_TABLE_LIMIT);
    if (table.empty())
        return 0;
    DWORD index = 0;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(table.data()); a; a = a->Next)
        if (description == a->Description)
            index = a->Index;
    return index;
}

// The device name of the first network connection that the test accepts (COM on this thread).
template <class Match> std::string ConnectionDeviceName(Match match) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string result;
    INetConnectionManager* manager = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ConnectionManager, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_INetConnectionManager, reinterpret_cast<void**>(&manager))) &&
        manager) {
        IEnumNetConnection* connections = nullptr;
        if (SUCCEEDED(manager->EnumConnections(NCME_DEFAULT, &connections)) && connections) {
            INetConnection* connection = nullptr;
            ULONG fetched = 0;
            while (result.empty() && connections->Next(1, &connection, &fetched) == S_OK && fetched == 1) {
                NETCON_PROPERTIES* properties = nullptr;
                if (SUCCEEDED(connection->GetProperties(&properties)) && properties) {
                    std::wstring name = properties->pszwName ? properties->pszwName : L"";
                    std::wstring device = properties->pszwDeviceName ? properties->pszwDeviceName : L"";
                    if (match(name, device))
                        Converter::UnicodeToAnsic(properties->pszwDeviceName, result);
                    NcFreeNetconProperties(properties);
                }
                connection->Release();
            }
            connections->Release();
        }
        manager->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

std::string VirtualAdapterDeviceName() {
    return ConnectionDeviceName([](const std::wstring&, const std::wstring& device) {
        return Contains(device, VIRTUAL_ADAPTER) || Contains(device, QUALCOMM_VIRTUAL);
    });
}

std::string WlanAdapterDeviceName() {
    return ConnectionDeviceName(
        [](const std::wstring& name, const std::wstring&) { return Contains(name, L"WLAN"); });
}

bool AddAddressTo(const std::string& deviceName, const std::string& address, const std::string& mask,
                  const wchar_t* function) {
    if (deviceName.empty()) {
        Log(LOG_LEVEL_ERROR, L"setIpAddress not find interfaceName, do not set ipaddress", function);
        return false;
    }
    DWORD index = AdapterIndexByDescription(deviceName);
    if (index == 0) {
        Log(LOG_LEVEL_ERROR, L"setIpAddress not find index, do not set ipaddress", function);
        return false;
    }
    in_addr ip{}, netmask{};
    if (inet_pton(AF_INET, address.c_str(), &ip) != 1 || inet_pton(AF_INET, mask.c_str(), &netmask) != 1)
        return false;
    ULONG context = 0, instance = 0;
    DWORD ret = AddIPAddress(ip.s_addr, netmask.s_addr, index, &context, &instance);
    if (ret != NO_ERROR)
        Log(LOG_LEVEL_ERROR, L"setIpAddress AddIPAddress failed with error: " + Num(ret), function);
    return ret == NO_ERROR || ret == ERROR_OBJECT_ALREADY_EXISTS;
}

} // namespace

int ChannelOfFrequency(unsigned long mhz) {
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2412) % 5 == 0)
        return static_cast<int>((mhz - 2412) / 5 + 1);
    if (mhz < 5000 || (mhz - 5000) % 5 != 0)
        return 0;
    int channel = static_cast<int>((mhz - 5000) / 5);
    bool known = (channel >= 36 && channel <= 64 && channel % 4 == 0) ||
                 (channel >= 100 && channel <= 140 && channel % 4 == 0) ||
                 (channel >= 149 && channel <= 165 && (channel - 149) % 4 == 0);
    return known ? channel : 0;
}

int Converter::UnicodeToAnsic(const wchar_t* text, std::string& out) {
    if (!text)
        return 0;
    out = DE::WideToAnsi(text);
    return 1;
}

bool GetNetworkAdapter(std::wstring& name, HDEVINFO deviceSet, SP_DEVINFO_DATA& device) {
    std::vector<BYTE> buffer;
    DWORD size = 0;
    while (!SetupDiGetDeviceRegistryPropertyW(deviceSet, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              buffer.empty() ? nullptr : buffer.data(), size, &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            Log(LOG_LEVEL_ERROR, L"read network card failed!", L"CommonAPI::GetNetworkAdapter");
            return false;
        }
        buffer.assign(size + sizeof(wchar_t), 0);
    }
    name = buffer.empty() ? L"" : reinterpret_cast<const wchar_t*>(buffer.data());
    return true;
}

bool ChangeStatus(DWORD stateChange, DWORD deviceIndex, HDEVINFO deviceSet) {
    const wchar_t* function = L"CommonAPI::ChangeStatus";
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(deviceSet, deviceIndex, &device)) {
        Log(LOG_LEVEL_ERROR, L"SetupDiEnumDeviceInfo failed. GetLastError = " + Num(GetLastError()),
            function);
        return false;
    }
    SP_PROPCHANGE_PARAMS params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = stateChange;
    params.Scope = DICS_FLAG_GLOBAL;
    params.HwProfile = 0;
    if (!SetupDiSetClassInstallParamsW(deviceSet, &device, &params.ClassInstallHeader, sizeof(params))) {
        Log(LOG_LEVEL_ERROR, L"SetupDiSetClassInstallParams failed. GetLastError = " + Num(GetLastError()),
            function);
        return false;
    }
    if (!SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, deviceSet, &device)) {
        Log(LOG_LEVEL_ERROR, L"SetupDiCallClassInstaller failed. GetLastError = " + Num(GetLastError()),
            function);
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"ChangeStatus success", function);
    return true;
}

int RestartWiFiDirectVirtualAdapter(int) {
    const wchar_t* function = L"CommonAPI::RestartWiFiDirectVirtualAdapter";
    Log(LOG_LEVEL_ERROR, L"RestartWiFiDirectVirtualAdapter  start get lock!", function);
    std::lock_guard<std::mutex> lock(g_virtualRestartLock);
    ++g_restartCount;
    ++g_wakeUpRestartCount;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_ERROR, L"INVALID_HANDLE_VALUE", function);
        return 0;
    }
    int result = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::wstring name;
        result = GetNetworkAdapter(name, set, device) ? 1 : 0;
        if (name.empty()) {
            Log(LOG_LEVEL_ERROR, L"read network card failed and find next network card!", function);
            continue;
        }
        if (Contains(name, VIRTUAL_ADAPTER) || Contains(name, QUALCOMM_VIRTUAL)) {
            Log(LOG_LEVEL_PROGRESS, L"Found the wireless card: " + name + L" and restart...", function);
            ChangeStatus(DICS_DISABLE, i, set);
            ChangeStatus(DICS_ENABLE, i, set);
            result = 1;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    Sleep(3000);
    return result;
}

std::wstring GetWirelessNetWorkCardName() {
    const wchar_t* function = L"CommonAPI::GetWirelessNetWorkCardName";
    HANDLE client = nullptr;
    DWORD version = 0;
    DWORD ret = WlanOpenHandle(2, nullptr, &version, &client);
    if (ret != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"wlanOpenHandle failed with error : " + Num(ret), function);
        return L"";
    }
    std::wstring name;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (WlanEnumInterfaces(client, nullptr, &interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces fail", function);
    } else {
        PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
        ret = WlanGetAvailableNetworkList(client, &interfaces->InterfaceInfo[0].InterfaceGuid,
                                          WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_MANUAL_HIDDEN_PROFILES, nullptr,
                                          &networks);
        if (ret != ERROR_SUCCESS)
            Log(LOG_LEVEL_ERROR, L"WlanGetAvailableNetworkList failed with error : " + Num(ret), function);
        else
            name = interfaces->InterfaceInfo[interfaces->dwNumberOfItems - 1].strInterfaceDescription;
        if (networks)
            WlanFreeMemory(networks);
    }
    if (interfaces)
        WlanFreeMemory(interfaces);
    WlanCloseHandle(client, nullptr);
    return name;
}

bool RestartWirelessAdapter(bool onlyEnable) {
    const wchar_t* function = L"CommonAPI::RestartWirelessAdapter";
    Log(LOG_LEVEL_ERROR, L"RestartWiFiAdapter  start get lock!", function);
    std::lock_guard<std::mutex> lock(g_cardRestartLock);
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_ERROR, L"INVALID_HANDLE_VALUE\n", function);
        return false;
    }
    std::wstring cardName = GetWirelessNetWorkCardName();
    bool result = false;
    std::vector<DWORD> matched;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::wstring name;
        result = GetNetworkAdapter(name, set, device);
        if (name.empty()) {
            Log(LOG_LEVEL_ERROR, L"read network card failed and find next network card!", function);
            continue;
        }
        // Without a card name there is nothing to look for: every name would contain the empty text.
        if (!cardName.empty() && Contains(name, cardName.c_str())) {
            matched.push_back(i);
            result = true;
        }
    }
    for (DWORD index : matched) {
        if (!onlyEnable) {
            ChangeStatus(DICS_DISABLE, index, set);
            Sleep(500);
        }
        ChangeStatus(DICS_ENABLE, index, set);
    }
    SetupDiDestroyDeviceInfoList(set);
    Log(LOG_LEVEL_PROGRESS, L"RestartWiFiAdapter  finish!", function);
    return result;
}

uint32_t GetRestartCount() {
    return g_restartCount.load();
}

uint32_t GetWakeUpRestartCount() {
    return g_wakeUpRestartCount.load();
}

void ResetWakeUpCount() {
    g_wakeUpRestartCount = 0;
}

bool CheckVirtualAdapterStatus(bool& disabled, int& problem) {
    const wchar_t* function = L"CommonAPI::CheckVirtualAdapterStatus";
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_PROGRESS, L"CheckVirtualAdapterStatus INVALID_HANDLE_VALUE", function);
        return false;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    bool found = false;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::vector<BYTE> buffer;
        DWORD size = 0;
        bool failed = false;
        while (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                  buffer.empty() ? nullptr : buffer.data(), size, &size)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                Log(LOG_LEVEL_PROGRESS, L"CheckVirtualAdapterStatus read network card failed!", function);
                failed = true;
                break;
            }
            buffer.assign(size + sizeof(wchar_t), 0);
        }
        std::wstring name = failed || buffer.empty() ? L"" : reinterpret_cast<const wchar_t*>(buffer.data());
        if (name.empty()) {
            Log(LOG_LEVEL_PROGRESS,
                L"CheckVirtualAdapterStatus read network card failed and find next network card!", function);
            continue;
        }
        Log(LOG_LEVEL_PROGRESS, L"Found the wireless card: " + name + L" i= " + Num(i), function);
        found = name == VIRTUAL_ADAPTER || name == QUALCOMM_CARD;
    }
    SetupDiDestroyDeviceInfoList(set);
    if (!found)
        return false;
    ULONG status = 0, problemNumber = 0;
    if (CM_Get_DevNode_Status(&status, &problemNumber, device.DevInst, 0) != CR_SUCCESS) {
        Log(LOG_LEVEL_PROGRESS, L"CM_Get_DevNode_Status failed  GetLastError" + Num(GetLastError()),
            function);
        return false;
    }
    Log(LOG_LEVEL_PROGRESS,
        L"CM_Get_DevNode_Status success Status = " + Num(status) + L"  Problem = " + Num(problemNumber),
        function);
    disabled = (status & DN_HAS_PROBLEM) && problemNumber == CM_PROB_DISABLED;
    Log(LOG_LEVEL_PROGRESS,
        L"CM_Get_DevNode_Status success disabled = " + Num(disabled) + L"  Problem = " + Num(problemNumber),
        function);
    problem = static_cast<int>(problemNumber);
    return true;
}

std::string GetLegacyAPIP() {
    return LEGACY_AP_IP;
}

std::string GetIpAddr() {
    std::string result;
    for (int round = 0; round < 10 && result.empty(); ++round) {
        auto table = AdapterTable(704);
        for (auto* a = table.empty() ? nullptr : reinterpret_cast<PIP_ADAPTER_INFO>(table.data()); a;
             a = a->Next) {
            if (a->Description[0] == '\0' || a->Type != IF_TYPE_IEEE80211)
                continue;
            std::string address = a->IpAddressList.IpAddress.String;
            // A prefix, not a substring: 10.192.168.4 is no Wi-Fi lease. 169.254 means DHCP has not
            // answered yet.
            if (address.rfind("192.168.", 0) == 0) {
                result = address;
                break;
            }
        }
    }
    return result;
}

uint32_t GetSoftapAdapterIndex(unsigned char* mac) {
    const wchar_t* function = L"CommonAPI::GetSoftapAdapterIndex";
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) {
        Log(LOG_LEVEL_ERROR, L"GetSoftapAdapterIndex() malloc error", function);
        return 0;
    }
    if (size == 0) {
        Log(LOG_LEVEL_ERROR, L"outBufLen illegal, return now", function);
        return 0;
    }
    std::vector<unsigned char> table(size);
    if (GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(table.data()), &size) != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"GetSoftapAdapterIndex() GetAdaptersInfo error", function);
        return 0;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\ControlSet001\\Services\\WlanSvc\\Parameters\\EapolKeyIpAddress", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"GetSoftapAdapterIndex get regist faild", function);
        return 0;
    }
    uint32_t index = 0;
    for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(table.data()); a && index == 0; a = a->Next) {
        std::string description = a->Description;
        bool virtualAdapter = description.find(VIRTUAL_ADAPTER_A) != std::string::npos ||
                              description.find(QUALCOMM_VIRTUAL_A) != std::string::npos;
        for (auto* address = &a->IpAddressList; address && index == 0; address = address->Next) {
            if (std::string(address->IpAddress.String) != LEGACY_AP_IP || !virtualAdapter)
                continue;
            if (!mac) {
                Log(LOG_LEVEL_ERROR, L"GetMacAddress memcpy_s failed!", function);
                RegCloseKey(key);
                return 0;
            }
            std::memcpy(mac, a->Address, 6);
            std::lock_guard<std::mutex> lock(g_softApLock);
            g_softApIndex = a->Index;
            g_softApName = a->AdapterName;
            index = a->Index;
        }
    }
    RegCloseKey(key);
    return index;
}

int GetMacAddress(unsigned char* mac) {
    uint32_t index = GetSoftapAdapterIndex(mac);
    if (index == 0)
        Log(LOG_LEVEL_PROGRESS, L"GetAdapterIndex failed, GetLastError = " + Num(GetLastError()),
            L"CommonAPI::GetMacAddress");
    return static_cast<int>(index);
}

uint32_t GetAdapterIndex() {
    std::lock_guard<std::mutex> lock(g_softApLock);
    return g_softApIndex;
}

std::string GetAdapterGuid() {
    std::lock_guard<std::mutex> lock(g_softApLock);
    return g_softApName;
}

bool FindIpAddress(const std::string& address) {
    const wchar_t* function = L"CommonAPI::FindIpAddress";
    std::vector<unsigned char> buffer(sizeof(MIB_IPADDRTABLE));
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG ret = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE);
    if (ret == ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign(size, 0);
        ret = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE);
    }
    if (ret != NO_ERROR)
        return false;
    auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        in_addr a{};
        a.s_addr = table->table[i].dwAddr;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a, text, sizeof(text));
        if (address == text) {
            Log(LOG_LEVEL_PROGRESS, L"FindIpAddress FindIpAddress success", function);
            return true;
        }
    }
    return false;
}

bool SetIpAddress(std::string address, std::string mask) {
    return AddAddressTo(VirtualAdapterDeviceName(), address, mask, L"CommonAPI::SetIpAddress");
}

bool SetWlanIpAddress(std::string address, std::string mask) {
    return AddAddressTo(WlanAdapterDeviceName(), address, mask, L"CommonAPI::SetWlanIpAddress");
}

bool NetshInterfaceIp() {
    if (GetLegacyAPIP() == "0.0.0.0") {
        Log(LOG_LEVEL_ERROR, L"NetshInterfaceIp() dstIp is 0.0.0.0", L"CommonAPI::NetshInterfaceIp");
        return false;
    }
    return SetIpAddress(LEGACY_AP_IP, LEGACY_AP_MASK);
}

bool QueryInterface(HANDLE client, const GUID& interfaceGuid, PWLAN_CONNECTION_ATTRIBUTES& attributes,
                    PWLAN_BSS_LIST& bssList) {
    const wchar_t* function = L"CommonAPI::QueryInterface";
    DWORD size = 0;
    PVOID data = nullptr;
    DWORD ret = WlanQueryInterface(client, &interfaceGuid, wlan_intf_opcode_current_connection, nullptr,
                                   &size, &data, nullptr);
    if (ret != ERROR_SUCCESS || !data) {
        Log(LOG_LEVEL_ERROR, L"WlanQueryInterface failed, GetLastError = " + Num(ret), function);
        return false;
    }
    auto* connection = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(data);
    if (connection->isState != wlan_interface_state_connected) {
        Log(LOG_LEVEL_PROGRESS, L"no wlan_interface_state_connected", function);
        WlanFreeMemory(connection);
        return false;
    }
    PWLAN_BSS_LIST list = nullptr;
    ret = WlanGetNetworkBssList(client, &interfaceGuid, nullptr, dot11_BSS_type_any, FALSE, nullptr, &list);
    if (ret != ERROR_SUCCESS || !list || list->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR,
            ret != ERROR_SUCCESS ? L"WlanGetNetworkBssList failed, GetLastError = " + Num(ret)
                                 : std::wstring(L"WlanGetNetworkBssList none"),
            function);
        if (list)
            WlanFreeMemory(list);
        WlanFreeMemory(connection);
        return false;
    }
    attributes = connection;
    bssList = list;
    return true;
}

bool IsAPConnected(int& channel, std::wstring& networkName) {
    const wchar_t* function = L"CommonAPI::IsAPConnected";
    HANDLE client = nullptr;
    DWORD version = 0;
    if (WlanOpenHandle(2, nullptr, &version, &client) != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"WlanOpenHandle failed", function);
        return false;
    }
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (WlanEnumInterfaces(client, nullptr, &interfaces) != ERROR_SUCCESS || !interfaces ||
        interfaces->dwNumberOfItems == 0) {
        Log(LOG_LEVEL_ERROR, L"WlanEnumInterfaces failed", function);
        if (interfaces)
            WlanFreeMemory(interfaces);
        WlanCloseHandle(client, nullptr);
        return false;
    }
    PWLAN_CONNECTION_ATTRIBUTES connection = nullptr;
    PWLAN_BSS_LIST list = nullptr;
    bool answer = false;
    bool queried = QueryInterface(client, interfaces->InterfaceInfo[0].InterfaceGuid, connection, list);
    if (queried && !list)
        Log(LOG_LEVEL_ERROR, L"Query list is nullptr", function);
    if (queried && list) {
        for (DWORD i = 0; i < list->dwNumberOfItems && !answer; ++i) {
            const WLAN_BSS_ENTRY& entry = list->wlanBssEntries[i];
            std::string ssid(reinterpret_cast<const char*>(entry.dot11Ssid.ucSSID),
                             std::min<ULONG>(entry.dot11Ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH));
            std::wstring name = DE::Utf8ToWide(ssid);
            if (name != connection->strProfileName)
                continue;
            networkName = name;
            if (std::memcmp(entry.dot11Bssid, connection->wlanAssociationAttributes.dot11Bssid, 6) == 0) {
                if (int c = ChannelOfFrequency(entry.ulChCenterFrequency / 1000))
                    channel = c;
                answer = true;
            }
        }
    }
    if (list)
        WlanFreeMemory(list);
    if (connection)
        WlanFreeMemory(connection);
    WlanFreeMemory(interfaces);
    WlanCloseHandle(client, nullptr);
    return answer;
}

} // namespace CommonAPI

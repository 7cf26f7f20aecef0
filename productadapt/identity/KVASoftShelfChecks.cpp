// The soft-shelf object's static checks of the environment: the IT management framework, services,
// elevation, the share feature's BIOS setting and share family, active NFC, the Windows product type.
#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "BiosWmi.h"
#include "Chassislink.h"
#include "DEFile.h"
#include "DERegistry.h"
#include "KVASoftShelf.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "debugapi.h"
#include "sysinfo_version.h"
#include "windows.h"

using ProductAdapt::detail::DebugLine;

namespace {

struct FrameworkLocation {
    const wchar_t* key64;
    const wchar_t* key32;
    const wchar_t* programFile;
    const wchar_t* imageName;
    const wchar_t* checkName;
};

const FrameworkLocation kViReo = {L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo",
                                  L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\vireo",
                                  L"C:\\Program Files (x86)\\Vireo5.0\\Composites\\Vireo\\Vireo5.exe",
                                  L"Vireo5.exe", L"CheckViReo"};
const FrameworkLocation kKesTra = {L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Kestra",
                                   L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Kestra",
                                   L"C:\\Program Files (x86)\\Vireo5.0\\Composites\\Kestra\\Kestragent.exe",
                                   L"Kestragent.exe", L"CheckKesTra"};
const FrameworkLocation kViReoService = {L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Framework",
                                         L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Framework",
                                         L"C:\\Program Files (x86)\\Vireo5.0\\ViReoService.exe",
                                         L"ViReoService.exe", L"CheckViReoService"};

constexpr const wchar_t* kViReoServiceName = L"Vireo Framework Service";
constexpr const wchar_t* kClientServiceName = L"MessageManagerService";
constexpr const wchar_t* kClientLibrary64 = L"C:\\Windows\\SysWOW64\\wdkhost.dll";
constexpr const wchar_t* kClientLibrary32 = L"C:\\Windows\\System32\\wdkhost.dll";
constexpr const wchar_t* kShareMirrorKey = L"\\SOFTWARE\\Quarion\\Orvane\\ZoShare";
constexpr const wchar_t* kShareMirrorValue = L"QrshareBiosItemSettingValue";
constexpr const wchar_t* kNfcKey1 = L"SYSTEM\\CurrentControlSet\\Enum\\ACPI\\NTAG0001";
constexpr const wchar_t* kNfcKey2 =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\PnpLockdownFiles\\%SystemRoot%/System32/drivers/"
    L"QUARIONKB.sys";

std::once_flag g_itOnce;
bool g_itResult = false;
// The share feature's BIOS switch once an elevated process has read it; -1 until then.
std::atomic<int> g_shareSetting{-1};

void FrameworkLine(const FrameworkLocation& where, int test) {
    std::wstring line = std::wstring(where.checkName) + L" " + std::to_wstring(test) + L" \r\n";
    OutputDebugStringW(line.c_str());
}

// The first three tests every framework part shares: its registry key (only the running system's
// column), its program file, its running process.
bool FrameworkPresent(const FrameworkLocation& where) {
    std::wstring installPath;
    if (SystemEnvironmentInfo::IsWin64OS()) {
        if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, where.key64, L"InstallPath", installPath,
                                   KEY_ALL_ACCESS)) {
            FrameworkLine(where, 1);
            return true;
        }
    } else if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, where.key32, L"InstallPath", installPath,
                                      KEY_ALL_ACCESS)) {
        FrameworkLine(where, 2);
        return true;
    }
    if (DE::FileExists(std::wstring(where.programFile))) {
        FrameworkLine(where, 3);
        return true;
    }
    std::vector<DWORD> ids;
    if (QRPROCESS::HELPER::FindProcessIdByName(where.imageName, ids) == 0 && !ids.empty()) {
        FrameworkLine(where, 4);
        return true;
    }
    return false;
}

std::wstring ShareMirrorKey() {
    return QRPROCESS::HELPER::GetActiveSessionUserSid() + kShareMirrorKey;
}

} // namespace

bool KVASoftShelf::IsITVersion() {
    std::call_once(g_itOnce,
                   [] { g_itResult = CheckViReo() || CheckKesTra() || CheckAcc() || CheckViReoService(); });
    return g_itResult;
}

bool KVASoftShelf::CheckViReo() {
    return FrameworkPresent(kViReo);
}

bool KVASoftShelf::CheckKesTra() {
    return FrameworkPresent(kKesTra);
}

bool KVASoftShelf::CheckViReoService() {
    if (FrameworkPresent(kViReoService))
        return true;
    if (IsServiceRunning(kViReoServiceName)) {
        FrameworkLine(kViReoService, 5);
        return true;
    }
    return false;
}

bool KVASoftShelf::CheckAcc() {
    if (SystemEnvironmentInfo::IsWin64OS()) {
        if (DE::FileExists(std::wstring(kClientLibrary64))) {
            OutputDebugStringW(L"CheckAcc 1 \r\n");
            return true;
        }
    } else if (DE::FileExists(std::wstring(kClientLibrary32))) {
        OutputDebugStringW(L"CheckAcc 2 \r\n");
        return true;
    }
    if (IsServiceRunning(kClientServiceName)) {
        OutputDebugStringW(L"CheckAcc 3 \r\n");
        return true;
    }
    return false;
}

bool KVASoftShelf::IsServiceRunning(const std::wstring& serviceName) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        std::wstring line = L"IsServiceRunning getlasterror " + std::to_wstring(GetLastError());
        OutputDebugStringW(line.c_str());
        return false;
    }
    SC_HANDLE service = OpenServiceW(manager, serviceName.c_str(), GENERIC_READ);
    if (!service) {
        CloseServiceHandle(manager);
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    bool running = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                        sizeof(status), &needed) &&
                   status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return running;
}

bool KVASoftShelf::CheckProcess(const std::wstring& filePath, const std::wstring& signerName) {
    std::wstring name;
    if (QRPROCESS::HELPER::GetFileSignerName(filePath, name))
        return name == signerName;
    return signerName.empty();
}

bool KVASoftShelf::IsAdminAccessProcess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned) &&
                    returned == sizeof(elevation) && elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

int KVASoftShelf::GetQRShareSupportProperty() {
    if (!IsAdminAccessProcess()) {
        int value = -1;
        if (ReadQRShareSupportProperty(value))
            return value;
        return 1;
    }
    if (g_shareSetting.load() == -1) {
        int value = -1;
        if (QrSDK::BiosWmi::GetDeviceBiosSwitchStatus(QrSDK::DEVICE_BIOS_SWITCH_QRSHARE, value) == 0) {
            g_shareSetting.store(value);
            DebugLine(L"Read Bios QrShare Success itemSetting=" + std::to_wstring(value),
                      L"KVASoftShelf::GetQRShareSupportProperty");
            SaveQRShareSupportProperty(value);
        }
    }
    return g_shareSetting.load();
}

bool KVASoftShelf::ReadQRShareSupportProperty(int& value) {
    std::wstring key = ShareMirrorKey();
    DE::Registry registry;
    registry.SetRootKey(HKEY_USERS);
    if (!registry.KeyExists(key))
        return false;
    bool ok = DE::Registry::GetValue(HKEY_USERS, key, kShareMirrorValue, value, KEY_ALL_ACCESS);
    DebugLine(L"GetValue ret=" + std::to_wstring(ok ? 1 : 0), L"KVASoftShelf::ReadQRShareSupportProperty");
    return ok;
}

bool KVASoftShelf::SaveQRShareSupportProperty(int value) {
    bool ok = DE::Registry::SetValue(HKEY_USERS, ShareMirrorKey(), kShareMirrorValue, value, KEY_ALL_ACCESS);
    DebugLine(L"save itemSettingValue=" + std::to_wstring(value) + L" ,ret:" + std::to_wstring(ok ? 1 : 0),
              L"KVASoftShelf::SaveQRShareSupportProperty");
    return ok;
}

FileInfo::QuarionShareName KVASoftShelf::GetQuarionShareName() {
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    if (!smbios) {
        DebugLine(L"get smBiosHelper failed", L"KVASoftShelf::GetQuarionShareName");
        return FileInfo::QuarionShare;
    }
    if (smbios->IsAuricDevice() && !IsSupportActiveNFC()) {
        DebugLine(L"Auric but not support actice NFC, name=1", L"KVASoftShelf::GetQuarionShareName");
        return FileInfo::AuricBrightway;
    }
    return FileInfo::QuarionShare;
}

bool KVASoftShelf::IsSupportActiveNFC() {
    DE::Registry registry(KEY_READ);
    return registry.OpenKey(HKEY_LOCAL_MACHINE, kNfcKey1, false) ||
           registry.OpenKey(HKEY_LOCAL_MACHINE, kNfcKey2, false);
}

extern "C" bool GetWindowsProductInfo(DWORD& productType) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)))
        return false;
    return GetProductInfo(info.dwMajorVersion, info.dwMinorVersion, info.wServicePackMajor,
                          info.wServicePackMinor, &productType) != FALSE;
}

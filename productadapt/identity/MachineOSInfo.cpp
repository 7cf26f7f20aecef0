#include "MachineOSInfo.h"

#include <cstring>
#include <memory>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineType.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "QuilletModule.h"
#include "fileapi.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "platform/dll_entry.h"
#include "securec.h"
#include "windows.h"

namespace ProductAdapt {
namespace {

using detail::DebugLine;

constexpr const char* kOemVersionFile = "c:\\recovery\\OEM\\version.txt";
constexpr const wchar_t* kOemVersionKey = L"HARDWARE\\DESCRIPTION\\System\\Product";
constexpr const wchar_t* kWindowsVersionKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kAccountKey = L"\\Software\\Quarion\\QRID";
constexpr const wchar_t* kGeoKey = L"\\Control Panel\\International\\Geo";
constexpr const wchar_t* kInternationalKey = L"\\Control Panel\\International\\";
constexpr const char* kDefaultDeviceId = "21111111111111111111";

HMODULE g_quilletModule = nullptr;

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char chunk[4096];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof(chunk), &read, nullptr) != FALSE) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return ok;
}

std::string HklmString(const std::wstring& name, bool& found) {
    std::wstring value;
    found = DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kWindowsVersionKey, name, value, KEY_ALL_ACCESS);
    return found ? DE::WideToAnsi(value) : std::string();
}

// Product name and build branch fit a 129-byte buffer with a copy bounded at 128 bytes.
std::string BoundedWindowsValue(const wchar_t* name, bool reportMissing, const wchar_t* function) {
    bool found = false;
    std::string value = HklmString(name, found);
    if (!found) {
        if (reportMissing)
            DebugLine(L"Get registry value fail", function);
        return std::string();
    }
    if (value.size() >= 128) {
        DebugLine(L"strcpy_s fail", function);
        return std::string();
    }
    return value;
}

bool IsCVersion(const std::string& text, size_t at) {
    if (at + 4 > text.size() || text[at] != 'C')
        return false;
    for (size_t i = at + 1; i < at + 4; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

std::wstring UserKey(const wchar_t* suffix) {
    return QRPROCESS::HELPER::GetActiveSessionUserSid() + suffix;
}

bool HasUnpairedSurrogate(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// The serial becomes the device identifier; nothing usable gives the default identifier.
std::string KeepDeviceId(const std::string& id) {
    if (id.empty())
        return kDefaultDeviceId;
    CDeviceId::Instance().SetDeviceId(id);
    return id;
}

} // namespace

HMODULE GetQuilletModule() {
    return g_quilletModule;
}

std::string TrimOemVersion(const char* eomVersion) {
    if (!eomVersion) {
        DebugLine(L"TrimOemVersion parameter: eomVersion is nullptr", L"ProductAdapt::TrimOemVersion");
        return std::string();
    }
    std::string text;
    for (const char* p = eomVersion; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != 127)
            text.push_back(*p);
    }
    text = DE::TrimSpaces(text);
    size_t suffix = text.find('_');
    if (suffix != std::string::npos)
        text.erase(suffix);
    return text;
}

std::string GetUserQridValue(const std::string& name) {
    std::wstring key = UserKey(kAccountKey);
    {
        DE::Registry registry;
        if (!registry.IsSubKeyExist(HKEY_USERS, key, name))
            return std::string();
    }
    std::wstring value;
    DE::Registry::GetValue(HKEY_USERS, key, DE::AnsiToWide(name), value, KEY_ALL_ACCESS);
    return DE::WideToAnsi(value);
}

std::wstring MachineOSInfo::GetUnicodeString(const std::string& path) {
    std::string bytes;
    if (!ReadFileBytes(DE::AnsiToWide(path), bytes) || bytes.size() <= 2)
        return std::wstring();
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

std::string MachineOSInfo::GetVersion() {
    // The image's file is copied into the registry, so that a later image without it keeps the value.
    std::string bytes;
    if (!ReadFileBytes(DE::AnsiToWide(kOemVersionFile), bytes))
        return GetVersionFromRegistry();
    std::wstring content;
    if (SystemEnvironmentInfo::IsFileUnicode(kOemVersionFile)) {
        content = GetUnicodeString(kOemVersionFile);
    } else {
        for (char c : bytes)
            content.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    if (!content.empty())
        DE::Registry::SetValue(HKEY_LOCAL_MACHINE, kOemVersionKey, L"Version", content, KEY_ALL_ACCESS);
    return GetVersionFromRegistry();
}

std::string MachineOSInfo::GetVersionFromRegistry() {
    const wchar_t* function = L"ProductAdapt::MachineOSInfo::GetVersionFromRegistry";
    std::wstring value;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kOemVersionKey, L"Version", value, KEY_ALL_ACCESS)) {
        DebugLine(L"Registry GetValue fail", function);
        return std::string();
    }
    std::unique_ptr<char[]> ansi(DE::WideToAnsiBuffer(value.c_str()));
    if (!ansi || ansi[0] == '\0') {
        DebugLine(L"WcharToChar fail", function);
        return std::string();
    }
    if (std::strlen(ansi.get()) >= 63)
        return std::string();
    char buffer[64] = {};
    if (strcpy_s(buffer, sizeof(buffer), ansi.get()) != 0) {
        DebugLine(L"strcpy fail", function);
        return std::string();
    }
    return TrimOemVersion(buffer);
}

std::string MachineOSInfo::GetCVersion() {
    // The firmware's SKU is a C-version on newer images; older ones carry it inside the OEM version.
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::string sku = smbios ? DE::WideToAnsi(smbios->GetSysSKU()) : std::string();
    if (sku.size() == 4 && IsCVersion(sku, 0))
        return sku;
    std::string version = DE::TrimSpaces(GetVersion());
    for (size_t i = 0; i + 4 <= version.size(); ++i)
        if (IsCVersion(version, i))
            return version.substr(i, 4);
    return std::string();
}

std::string MachineOSInfo::GetOSVersion() {
    return BoundedWindowsValue(L"ProductName", true, L"ProductAdapt::MachineOSInfo::GetOSVersion");
}

std::string MachineOSInfo::GetOSBuildBranch() {
    return BoundedWindowsValue(L"BuildBranch", false, L"ProductAdapt::MachineOSInfo::GetOSBuildBranch");
}

std::string MachineOSInfo::GetOSCurrentBuildNumber() {
    bool found = false;
    std::string value = HklmString(L"CurrentBuildNumber", found);
    return value.size() <= 128 ? value : std::string();
}

std::string MachineOSInfo::GetOSUBR() {
    DWORD ubr = 0;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kWindowsVersionKey, L"UBR", ubr, KEY_ALL_ACCESS))
        return std::string();
    return std::to_string(ubr);
}

std::string MachineOSInfo::GetOSBuildVersion() {
    std::string ubr = GetOSUBR();
    if (ubr.empty())
        return std::string();
    return GetOSCurrentBuildNumber() + "." + ubr;
}

std::string MachineOSInfo::GetDeviceId() {
    std::string id = CDeviceId::Instance().GetDeviceId();
    if (!id.empty())
        return id;

    std::wstring serial;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSSerialNumber", serial, KEY_ALL_ACCESS);
    if (!serial.empty()) {
        std::string ansi = DE::WideToAnsi(serial);
        if (ansi.size() >= 64) {
            DebugLine(L"strcpy_s fail", L"ProductAdapt::MachineOSInfo::GetDeviceId");
            ansi.clear();
        }
        return KeepDeviceId(ansi);
    }

    serial = Baseboard().GetBIOSSerialNumber();
    if (serial.empty())
        return kDefaultDeviceId;
    DE::Registry::SetValue(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSSerialNumber", serial, KEY_ALL_ACCESS);
    return KeepDeviceId(DE::WideToAnsi(serial));
}

std::string MachineOSInfo::GetCurrentUserServiceCountry() {
    std::string country = GetUserQridValue("ServerCountry");
    if (!country.empty())
        return country;
    if (MachineType::GetInstance().GetBIOSCountryCode() == L"CN")
        return "CN";
    country = GetUserQridValue("SaleCountry");
    if (!country.empty())
        return country;
    return GetDeliveryAreaCode();
}

std::string MachineOSInfo::GetDeliveryAreaCode() {
    std::wstring name;
    DE::Registry::GetValue(HKEY_USERS, UserKey(kGeoKey), L"Name", name, KEY_ALL_ACCESS);
    // A name that is not valid UTF-16 has no UTF-8 form; it counts as unknown.
    if (name.empty() || HasUnpairedSurrogate(name))
        return "US";
    return DE::WideToUtf8(name);
}

std::wstring MachineOSInfo::GetUserLanguage() {
    std::wstring locale;
    DE::Registry::GetValue(HKEY_USERS, UserKey(kInternationalKey), L"LocaleName", locale, KEY_ALL_ACCESS);
    return locale.empty() ? L"en-US" : locale;
}

} // namespace ProductAdapt

// The library's entry point keeps its own module handle for the files beside it.
extern "C" BOOL WINAPI DllMain(HMODULE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ProductAdapt::g_quilletModule = module;
    else if (reason == DLL_PROCESS_DETACH)
        ProductAdapt::g_quilletModule = nullptr;
    return TRUE;
}

RELOCRA_DLL_ENTRY(L"Quillet.dll", DllMain)

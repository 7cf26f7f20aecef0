// SystemEnvironment's facts about the system: version texts, BIOS version, the suite's switches for
// the product, the power and crash-dump settings, Windows 11 and the product-feature probes.
#include <cwchar>
#include <sstream>

#include "Chassislink.h"
#include "DEHelpers.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineOSInfo.h"
#include "ProductFeature.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "SystemEnvironment.h"
#include "windows.h"

using ProductAdapt::MachineOSInfo;
using ProductAdapt::detail::DebugLine;

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kPowerManagerKey = L"Software\\Orvane\\KVAPowerManager";
constexpr const wchar_t* kLoginGuideKey = L"SOFTWARE\\Orvane\\QRLoginGuide";
constexpr const wchar_t* kUserLoginGuideKey = L"\\SOFTWARE\\Orvane\\QRLoginGuide";
constexpr const wchar_t* kPowerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
constexpr const wchar_t* kCrashControlKey = L"SYSTEM\\CurrentControlSet\\Control\\CrashControl";
constexpr unsigned long long kMinProtocolVersion = 9;
constexpr long long kFirstWindows11Build = 22000;
constexpr DWORD kSmallMemoryDump = 3;
constexpr int kKernelMemoryDump = 2;
// Release and BIOS texts are copied into buffers of 128 characters.
constexpr size_t kTextBuffer = 128;

std::wstring ReadString(HKEY root, const std::wstring& key, const std::wstring& name, bool* ok = nullptr) {
    std::wstring value;
    bool read = DE::Registry::GetValue(root, key, name, value, KEY_ALL_ACCESS);
    if (ok)
        *ok = read;
    return value;
}

std::wstring UserLoginGuideKey() {
    return QRPROCESS::HELPER::GetActiveSessionUserSid() + kUserLoginGuideKey;
}

// The C library's unsigned conversion of the leading number: white space, a sign, digits; nothing
// converted or a value beyond 32 bits fails. A minus sign negates in 32 bits, as the runtime does.
bool ToUnsigned32(const std::wstring& text, unsigned long long& value) {
    size_t at = 0;
    while (at < text.size() && std::iswspace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
        negative = text[at++] == L'-';
    size_t digits = at;
    value = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + static_cast<unsigned>(text[at] - L'0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (at == digits)
        return false;
    if (negative)
        value = (0x100000000ull - value) & 0xFFFFFFFFull;
    return true;
}

// A probe's line when the feature table was not consulted cleanly.
bool ReportProbe(int result, bool value, const wchar_t* label, const wchar_t* function) {
    if (result != 0) {
        std::wostringstream line;
        line << L"result=" << result << label << (value ? 1 : 0);
        DebugLine(line.str(), function);
    }
    return value;
}

} // namespace

std::string ParseBIOSVersionOfPadLeft(const char* text) {
    const wchar_t* function = L"ParseBIOSVersionOfPadLeft";
    if (!text)
        return std::string();
    std::string version = text;
    size_t firstDot = version.find('.');
    if (firstDot == std::string::npos)
        return version;
    size_t secondDot = version.find('.', firstDot + 1);
    if (secondDot != std::string::npos)
        version.erase(secondDot);
    std::string working;
    if (firstDot == 1) {
        working = std::string(1, '0') + version;
        if (working.size() >= kTextBuffer) {
            DebugLine(L"strcpy_s fail", function);
            working.assign(1, '0');
        }
    } else {
        working = version;
        if (working.size() >= kTextBuffer) {
            DebugLine(L"strcpy_s fail", function);
            working.clear();
        }
    }
    size_t dot = working.find('.');
    if (dot != std::string::npos && working.size() - dot - 1 == 1 && working.size() < kTextBuffer - 2)
        working.insert(dot + 1, 1, '0');
    return working;
}

std::string SystemEnvironment::GetVersion() {
    return MachineOSInfo::GetVersion();
}

std::string SystemEnvironment::GetOSVersion() {
    return MachineOSInfo::GetOSVersion();
}

std::string SystemEnvironment::GetOSBuildBranch() {
    return MachineOSInfo::GetOSBuildBranch();
}

std::string SystemEnvironment::GetOSBuildVersion() {
    return MachineOSInfo::GetOSBuildVersion();
}

std::string SystemEnvironment::GetDeviceId() {
    return MachineOSInfo::GetDeviceId();
}

std::string SystemEnvironment::GetCVersion() {
    return MachineOSInfo::GetCVersion();
}

std::string SystemEnvironment::GetOSReleaseId() {
    bool ok = false;
    std::wstring releaseId = ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", &ok);
    if (!ok)
        return std::string();
    std::string text = DE::WideToAnsi(releaseId);
    if (text.size() >= kTextBuffer) {
        DebugLine(L"strcpy_s fail", L"SystemEnvironment::GetOSReleaseId");
        return std::string();
    }
    return text;
}

std::string SystemEnvironment::GetBIOSVersion(bool padLeft) {
    std::string text = DE::WideToAnsi(ReadString(HKEY_LOCAL_MACHINE, kBiosKey, L"BIOSVersion"));
    if (text.size() >= kTextBuffer) {
        DebugLine(L"strcpy_s byteArray fail", L"SystemEnvironment::GetBIOSVersion");
        text.clear();
    }
    if (padLeft)
        return ParseBIOSVersionOfPadLeft(text.c_str());
    size_t firstDot = text.find('.');
    if (firstDot != std::string::npos) {
        size_t secondDot = text.find('.', firstDot + 1);
        if (secondDot != std::string::npos)
            text.erase(secondDot);
    }
    return text;
}

bool SystemEnvironment::GetBIOSVersion(std::string& out) {
    out.clear();
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    std::wstring version = smbios ? smbios->GetBIOSSysVersion() : std::wstring();
    if (version.empty())
        return false;
    std::string text = DE::WideToAnsi(version);
    if (text.empty())
        return false;
    out = text;
    return true;
}

std::string SystemEnvironment::GetIntelegentMode() {
    std::string mode =
        DE::WideToUtf8(ReadString(HKEY_LOCAL_MACHINE, kPowerManagerKey, L"PowerManagerIntellMode"));
    return mode.empty() ? "1" : mode;
}

std::wstring SystemEnvironment::GetUserJoinPlan() {
    std::wstring plan = ReadString(HKEY_USERS, UserLoginGuideKey(), L"Capture");
    return plan.empty() ? L"0" : plan;
}

bool SystemEnvironment::SetUserJoinPlanSwitch(bool on) {
    return DE::Registry::SetValue(HKEY_LOCAL_MACHINE, kLoginGuideKey, L"LogSwitch",
                                  std::wstring(on ? L"1" : L"0"), KEY_ALL_ACCESS);
}

std::string SystemEnvironment::GetUserFireWallPlan() {
    std::string plan = DE::WideToUtf8(ReadString(HKEY_LOCAL_MACHINE, kLoginGuideKey, L"Fireware"));
    return plan.empty() ? "0" : plan;
}

bool SystemEnvironment::ProtocolVerIsOK() {
    bool ok = false;
    std::wstring text = ReadString(HKEY_USERS, UserLoginGuideKey(), L"ProtocolVer", &ok);
    unsigned long long version = 0;
    return ok && ToUnsigned32(text, version) && version >= kMinProtocolVersion;
}

std::string SystemEnvironment::JudgeWithOutTms() {
    std::string protocol = DE::WideToUtf8(ReadString(HKEY_USERS, UserLoginGuideKey(), L"Protocol"));
    if (protocol.empty() || !ProtocolVerIsOK())
        return "0";
    return protocol;
}

DWORD SystemEnvironment::GetPerfRegisterIntValue(std::wstring valueName) {
    DWORD value = 0;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kPowerKey, valueName, value, KEY_ALL_ACCESS))
        return 0xFFFFFFFF;
    return value;
}

void SystemEnvironment::SetKernelDumpType() {
    DWORD type = 0;
    if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kCrashControlKey, L"CrashDumpEnabled", type,
                               KEY_ALL_ACCESS) &&
        type == kSmallMemoryDump)
        DE::Registry::SetValue(HKEY_LOCAL_MACHINE, kCrashControlKey, L"CrashDumpEnabled", kKernelMemoryDump,
                               KEY_ALL_ACCESS);
}

bool SystemEnvironment::IsWindows11System() {
    long long build = 0;
    // An unreadable build counts as Windows 11: the newer system is the safer guess.
    if (!DE::StollS(MachineOSInfo::GetOSCurrentBuildNumber(), build))
        return true;
    return !(build >= 0 && build < kFirstWindows11Build);
}

WindowsVersion SystemEnvironment::GetWindowsVersion() {
    return IsWindows11System() ? WINDOWS_VERSION_11 : WINDOWS_VERSION_BEFORE_11;
}

bool SystemEnvironment::IsSupportDFSSearchDataReport() {
    bool value = false;
    int result = ProductAdapt::ProductFeature::GetInstance().GetMapValue("dfssearchdatareport", value);
    return ReportProbe(result, value, L"IsSupportDFSSearchDataReport=",
                       L"SystemEnvironment::IsSupportDFSSearchDataReport");
}

bool SystemEnvironment::IsSupportDFSSearchFeature() {
    bool value = false;
    int result = ProductAdapt::ProductFeature::GetInstance().GetMapValue("dfssearchfeature", value);
    return ReportProbe(result, value, L"IsSupportDFSSearchFeature=",
                       L"SystemEnvironment::IsSupportDFSSearchFeature");
}

extern "C" bool IsSupportMiitAuthentication() {
    bool value = false;
    int result =
        ProductAdapt::ProductFeature::GetInstance().GetMapValue("MIITNetworkAccessAuthentication", value);
    return ReportProbe(result, value, L"GetSupportMiitAuthentication =", L"IsSupportMiitAuthentication");
}

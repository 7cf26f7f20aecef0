// The power management functions over the machine's power schemes.
//
// The schemes are Windows' three (balanced, high performance, power saver). Their values live where
// Windows keeps the user's changes, under HKLM
// "SYSTEM\CurrentControlSet\Control\Power\User\PowerSchemes": the active scheme in "ActivePowerScheme", a
// changed value in
// "<scheme>\<subgroup>\<setting>" as "ACSettingIndex" and "DCSettingIndex"; a value never changed
// is the scheme's default. The lid setting exists only on a machine with a lid (fact "/power/lid",
// true unless the machine says otherwise).
#include <cstdio>
#include <fstream>
#include <cwchar>
#include <optional>
#include <string>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "powersetting.h"
#include "winbase_localmem.h"
#include "winerror.h"
#include "winreg.h"
#include "winuser_power.h"

namespace {

const wchar_t kSchemesKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Power\\User\\PowerSchemes";

std::wstring Text(const GUID& g) {
    wchar_t buf[40];
    std::swprintf(buf, 40, L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

std::optional<GUID> Parse(const std::wstring& text) {
    GUID g{};
    unsigned int d[11] = {};
    if (std::swscanf(text.c_str(), L"%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d[0], &d[1], &d[2], &d[3],
                     &d[4], &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]) != 11)
        return std::nullopt;
    g.Data1 = d[0];
    g.Data2 = static_cast<unsigned short>(d[1]);
    g.Data3 = static_cast<unsigned short>(d[2]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(d[3 + i]);
    return g;
}

bool KnownScheme(const GUID& scheme) {
    return scheme == GUID_TYPICAL_POWER_SAVINGS || scheme == GUID_MIN_POWER_SAVINGS ||
           scheme == GUID_MAX_POWER_SAVINGS;
}

struct Setting {
    const GUID* subgroup;
    const GUID* setting;
    DWORD maxIndex;                              // the largest index the setting takes
    DWORD balanced[2], performance[2], saver[2]; // AC, DC defaults
};

const Setting kSettings[] = {
    {&GUID_SLEEP_SUBGROUP, &GUID_STANDBY_TIMEOUT, 0xFFFFFFFF, {1800, 900}, {0, 1800}, {900, 600}},
    {&GUID_VIDEO_SUBGROUP, &GUID_VIDEO_POWERDOWN_TIMEOUT, 0xFFFFFFFF, {600, 300}, {900, 600}, {300, 180}},
    // Do nothing, sleep, hibernate, shut down, turn off the display.
    {&GUID_SYSTEM_BUTTON_SUBGROUP, &GUID_POWERBUTTON_ACTION, 4, {1, 1}, {1, 1}, {1, 1}},
    // Do nothing, sleep, hibernate, shut down.
    {&GUID_SYSTEM_BUTTON_SUBGROUP, &GUID_LIDCLOSE_ACTION, 3, {1, 1}, {1, 1}, {1, 1}},
};

const Setting* FindPowerSetting(const GUID* subgroup, const GUID* setting) {
    if (!subgroup || !setting)
        return nullptr;
    for (const auto& s : kSettings)
        if (*s.subgroup == *subgroup && *s.setting == *setting) {
            if (s.setting == &GUID_LIDCLOSE_ACTION &&
                !platform::Machine::Current().Fact<bool>("/power/lid", true))
                return nullptr;
            return &s;
        }
    return nullptr;
}

std::wstring ValueKey(const GUID& scheme, const Setting& s) {
    return std::wstring(kSchemesKey) + L"\\" + Text(scheme) + L"\\" + Text(*s.subgroup) + L"\\" +
           Text(*s.setting);
}

GUID ActiveScheme() {
    HKEY key = nullptr;
    GUID active = GUID_TYPICAL_POWER_SAVINGS;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSchemesKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t buffer[64] = {};
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, L"ActivePowerScheme", nullptr, &type, reinterpret_cast<LPBYTE>(buffer),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            if (auto g = Parse(buffer); g && KnownScheme(*g))
                active = *g;
        RegCloseKey(key);
    }
    return active;
}

DWORD Read(const GUID* scheme, const GUID* subgroup, const GUID* setting, LPDWORD out, bool ac) {
    if (!scheme || !out)
        return ERROR_INVALID_PARAMETER;
    const Setting* s = FindPowerSetting(subgroup, setting);
    if (!KnownScheme(*scheme) || !s)
        return ERROR_FILE_NOT_FOUND;
    const DWORD* defaults = *scheme == GUID_TYPICAL_POWER_SAVINGS ? s->balanced
                            : *scheme == GUID_MIN_POWER_SAVINGS   ? s->performance
                                                                  : s->saver;
    DWORD value = defaults[ac ? 0 : 1];
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ValueKey(*scheme, *s).c_str(), 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD stored = 0, size = sizeof(stored), type = 0;
        if (RegQueryValueExW(key, ac ? L"ACSettingIndex" : L"DCSettingIndex", nullptr, &type,
                             reinterpret_cast<LPBYTE>(&stored), &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            value = stored;
        RegCloseKey(key);
    }
    *out = value;
    return ERROR_SUCCESS;
}

DWORD Write(const GUID* scheme, const GUID* subgroup, const GUID* setting, DWORD value, bool ac) {
    if (!scheme)
        return ERROR_INVALID_PARAMETER;
    const Setting* s = FindPowerSetting(subgroup, setting);
    if (!KnownScheme(*scheme) || !s)
        return ERROR_FILE_NOT_FOUND;
    if (value > s->maxIndex)
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ValueKey(*scheme, *s).c_str(), 0, nullptr, 0,
                                     KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    status = RegSetValueExW(key, ac ? L"ACSettingIndex" : L"DCSettingIndex", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

} // namespace

extern "C" {

DWORD PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid) {
    if (auto failure = platform::ConsumeFailure("PowerGetActiveScheme"))
        return *failure;
    if (UserRootPowerKey || !ActivePolicyGuid)
        return ERROR_INVALID_PARAMETER;
    auto* out = static_cast<GUID*>(LocalAlloc(LPTR, sizeof(GUID)));
    if (!out)
        return ERROR_NOT_ENOUGH_MEMORY;
    *out = ActiveScheme();
    *ActivePolicyGuid = out;
    return ERROR_SUCCESS;
}

DWORD PowerReadACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                            const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                            LPDWORD AcValueIndex) {
    if (auto failure = platform::ConsumeFailure("PowerReadACValueIndex"))
        return *failure;
    if (RootPowerKey)
        return ERROR_INVALID_PARAMETER;
    return Read(SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid, AcValueIndex, true);
}

DWORD PowerReadDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                            const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                            LPDWORD DcValueIndex) {
    if (auto failure = platform::ConsumeFailure("PowerReadDCValueIndex"))
        return *failure;
    if (RootPowerKey)
        return ERROR_INVALID_PARAMETER;
    return Read(SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid, DcValueIndex, false);
}

DWORD PowerWriteACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                             const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                             DWORD AcValueIndex) {
    if (auto failure = platform::ConsumeFailure("PowerWriteACValueIndex"))
        return *failure;
    if (RootPowerKey)
        return ERROR_INVALID_PARAMETER;
    return Write(SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid, AcValueIndex, true);
}

DWORD PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                             const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                             DWORD DcValueIndex) {
    if (auto failure = platform::ConsumeFailure("PowerWriteDCValueIndex"))
        return *failure;
    if (RootPowerKey)
        return ERROR_INVALID_PARAMETER;
    return Write(SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid, DcValueIndex, false);
}

DWORD PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID* SchemeGuid) {
    if (auto failure = platform::ConsumeFailure("PowerSetActiveScheme"))
        return *failure;
    if (UserRootPowerKey || !SchemeGuid)
        return ERROR_INVALID_PARAMETER;
    if (!KnownScheme(*SchemeGuid))
        return ERROR_FILE_NOT_FOUND;
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSchemesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    std::wstring text = Text(*SchemeGuid);
    status = RegSetValueExW(key, L"ActivePowerScheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return static_cast<DWORD>(status);
}

} // extern "C"

// ---- the session's end: a reboot request is one line in <machine>/power/restart-requests.txt

extern "C" BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    PLATFORM_FAIL_POINT("ExitWindowsEx", FALSE);
    if ((uFlags & 0xF) != EWX_REBOOT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto folder = platform::Machine::Current().Root() / "power";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::ofstream out(folder / "restart-requests.txt", std::ios::app);
    out << "reboot flags=" << uFlags << " reason=" << dwReason << "\n";
    if (!out) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace platform::testing {

int RestartRequests() {
    std::ifstream in(platform::Machine::Current().Root() / "power" / "restart-requests.txt");
    int count = 0;
    for (std::string line; std::getline(in, line);)
        ++count;
    return count;
}

} // namespace platform::testing

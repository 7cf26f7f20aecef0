// SystemParametersInfoW for the mouse and keyboard values, GetCaretBlinkTime and SetCaretBlinkTime.
//
// The profile's values live where Windows keeps them: HKCU "Control Panel\Mouse", "Control
// Panel\Keyboard" and "Control Panel\Desktop", as texts (the wheel routing as a DWORD). A value set
// without SPIF_UPDATEINIFILE lasts for the session only: it is kept in this process, per machine.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "synchapi.h"
#include "system/system_params_internal.h"
#include "winerror.h"
#include "winreg.h"
#include "winuser_params.h"
#include "platform/locking.h"

namespace {

struct Value {
    const wchar_t* key;
    const wchar_t* name;
    long long fallback; // Windows' default for a new profile
    bool dword;
};

const Value kMouseSpeed{L"Control Panel\\Mouse", L"MouseSensitivity", 10, false};
const Value kMouseTrails{L"Control Panel\\Mouse", L"MouseTrails", 0, false};
const Value kSnapToDefault{L"Control Panel\\Mouse", L"SnapToDefaultButton", 0, false};
const Value kSwapButtons{L"Control Panel\\Mouse", L"SwapMouseButtons", 0, false};
const Value kWheelRouting{L"Control Panel\\Desktop", L"MouseWheelRouting", 2, true};
const Value kScrollLines{L"Control Panel\\Desktop", L"WheelScrollLines", 3, false};
const Value kScrollChars{L"Control Panel\\Desktop", L"WheelScrollChars", 3, false};
const Value kCaretBlink{L"Control Panel\\Desktop", L"CursorBlinkRate", 530, false};
const Value kKeyboardSpeed{L"Control Panel\\Keyboard", L"KeyboardSpeed", 31, false};
const Value kKeyboardDelay{L"Control Panel\\Keyboard", L"KeyboardDelay", 1, false};

// Session values: machine root and value name to the value.
locking::Mutex g_sessionMutex;
std::map<std::pair<std::string, std::wstring>, long long> g_session GUARDED_BY(g_sessionMutex);

std::pair<std::string, std::wstring> SessionKey(const Value& v) {
    return {platform::Machine::Current().Root().string(), std::wstring(v.key) + L"\\" + v.name};
}

std::optional<long long> ProfileValue(const Value& v) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, v.key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    LSTATUS status = RegQueryValueExW(key, v.name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD) {
        DWORD value = 0;
        std::memcpy(&value, buffer, sizeof(value));
        return static_cast<long long>(value);
    }
    if (type != REG_SZ)
        return std::nullopt;
    try {
        return std::stoll(std::wstring(buffer));
    } catch (const std::exception&) {
        return std::nullopt; // a value Windows cannot read counts as not set
    }
}

long long Current(const Value& v) {
    {
        locking::MutexLock lock(g_sessionMutex);
        auto it = g_session.find(SessionKey(v));
        if (it != g_session.end())
            return it->second;
    }
    return ProfileValue(v).value_or(v.fallback);
}

BOOL StoreParameter(const Value& v, long long value, UINT fWinIni) {
    if (fWinIni & SPIF_UPDATEINIFILE) {
        HKEY key = nullptr;
        LSTATUS status =
            RegCreateKeyExW(HKEY_CURRENT_USER, v.key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return platform::Fail(static_cast<DWORD>(status));
        if (v.dword) {
            DWORD d = static_cast<DWORD>(value);
            status = RegSetValueExW(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof(d));
        } else {
            std::wstring text = std::to_wstring(value);
            status = RegSetValueExW(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return platform::Fail(static_cast<DWORD>(status));
    }
    locking::MutexLock lock(g_sessionMutex);
    g_session[SessionKey(v)] = value;
    return TRUE;
}

BOOL QueryParameter(const Value& v, PVOID pvParam, bool asBool = false) {
    if (!pvParam)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    long long value = Current(v);
    if (asBool)
        value = value != 0 ? 1 : 0;
    *static_cast<INT*>(pvParam) = static_cast<INT>(value);
    return TRUE;
}

BOOL InRange(long long value, long long low, long long high) {
    return value >= low && value <= high;
}

} // namespace

namespace platform::system_params {

int SwapButtonsMetric() {
    return Current(kSwapButtons) != 0 ? 1 : 0;
}

} // namespace platform::system_params

extern "C" {

BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    PLATFORM_FAIL_POINT("SystemParametersInfoW", FALSE);
    // Values that travel in pvParam itself.
    auto inPointer = static_cast<long long>(reinterpret_cast<uintptr_t>(pvParam) & 0xFFFFFFFFu);
    switch (uiAction) {
    case SPI_GETMOUSESPEED:
        return QueryParameter(kMouseSpeed, pvParam);
    case SPI_SETMOUSESPEED:
        if (!InRange(inPointer, 1, 20))
            return platform::Fail(ERROR_INVALID_PARAMETER);
        return StoreParameter(kMouseSpeed, inPointer, fWinIni);
    case SPI_GETMOUSETRAILS:
        return QueryParameter(kMouseTrails, pvParam);
    case SPI_SETMOUSETRAILS:
        return StoreParameter(kMouseTrails, uiParam, fWinIni);
    case SPI_GETMOUSEWHEELROUTING:
        return QueryParameter(kWheelRouting, pvParam);
    case SPI_SETMOUSEWHEELROUTING:
        return StoreParameter(kWheelRouting, inPointer, fWinIni);
    case SPI_GETWHEELSCROLLCHARS:
        return QueryParameter(kScrollChars, pvParam);
    case SPI_SETWHEELSCROLLCHARS:
        return StoreParameter(kScrollChars, uiParam, fWinIni);
    case SPI_GETWHEELSCROLLLINES:
        return QueryParameter(kScrollLines, pvParam);
    case SPI_SETWHEELSCROLLLINES:
        return StoreParameter(kScrollLines, uiParam, fWinIni);
    case SPI_GETSNAPTODEFBUTTON:
        return QueryParameter(kSnapToDefault, pvParam, true);
    case SPI_SETSNAPTODEFBUTTON:
        return StoreParameter(kSnapToDefault, uiParam != 0 ? 1 : 0, fWinIni);
    case SPI_SETMOUSEBUTTONSWAP:
        return StoreParameter(kSwapButtons, uiParam != 0 ? 1 : 0, fWinIni);
    case SPI_GETKEYBOARDSPEED:
        return QueryParameter(kKeyboardSpeed, pvParam);
    case SPI_SETKEYBOARDSPEED:
        if (!InRange(uiParam, 0, 31))
            return platform::Fail(ERROR_INVALID_PARAMETER);
        return StoreParameter(kKeyboardSpeed, uiParam, fWinIni);
    case SPI_GETKEYBOARDDELAY:
        return QueryParameter(kKeyboardDelay, pvParam);
    case SPI_SETKEYBOARDDELAY:
        if (!InRange(uiParam, 0, 3))
            return platform::Fail(ERROR_INVALID_PARAMETER);
        return StoreParameter(kKeyboardDelay, uiParam, fWinIni);
    default:
        return platform::Fail(ERROR_INVALID_PARAMETER);
    }
}

UINT GetCaretBlinkTime(void) {
    PLATFORM_FAIL_POINT("GetCaretBlinkTime", 0);
    long long value = Current(kCaretBlink);
    return value < 0 ? INFINITE : static_cast<UINT>(value);
}

BOOL SetCaretBlinkTime(UINT uMSeconds) {
    PLATFORM_FAIL_POINT("SetCaretBlinkTime", FALSE);
    locking::MutexLock lock(g_sessionMutex);
    g_session[SessionKey(kCaretBlink)] = uMSeconds == INFINITE ? -1 : static_cast<long long>(uMSeconds);
    return TRUE;
}

} // extern "C"

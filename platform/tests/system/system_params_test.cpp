// The user's mouse and keyboard parameters: the profile's values under the Control Panel keys,
// Windows' range checks, session-only sets, the swapped buttons and the caret's blink time.
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"
#include "winreg.h"
#include "winuser_params.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

int Get(UINT action) {
    int value = -1;
    EXPECT_TRUE(SystemParametersInfoW(action, 0, &value, 0));
    return value;
}

} // namespace

TEST(SystemParams, ProfileValuesRangesAndSessionSets) {
    ScopedMachine m(MachineBuilder()
                        .RegString(L"HKCU\\Control Panel\\Mouse", L"MouseSensitivity", L"4")
                        .RegString(L"HKCU\\Control Panel\\Mouse", L"SwapMouseButtons", L"1"));
    EXPECT_EQ(Get(SPI_GETMOUSESPEED), 4);
    EXPECT_EQ(Get(SPI_GETWHEELSCROLLLINES), 3); // Windows' default when the profile has none
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);

    struct Case {
        UINT action;
        UINT uiParam;
        uintptr_t pvParam;
        bool ok;
    };
    for (const auto& c : {Case{SPI_SETMOUSESPEED, 0, 0, false}, Case{SPI_SETMOUSESPEED, 0, 21, false},
                          Case{SPI_SETMOUSESPEED, 0, 20, true}, Case{SPI_SETKEYBOARDSPEED, 32, 0, false},
                          Case{SPI_SETKEYBOARDSPEED, 0, 0, true}, Case{SPI_SETKEYBOARDDELAY, 4, 0, false},
                          Case{SPI_SETKEYBOARDDELAY, 3, 0, true}, Case{0xFFFF, 0, 0, false}}) {
        SCOPED_TRACE(c.action);
        SetLastError(0);
        EXPECT_EQ(SystemParametersInfoW(c.action, c.uiParam, reinterpret_cast<PVOID>(c.pvParam), 0) != FALSE,
                  c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        }
    }
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, nullptr, 0));

    // A set without SPIF_UPDATEINIFILE lasts for the session; the profile keeps its value.
    EXPECT_EQ(Get(SPI_GETMOUSESPEED), 20);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Mouse", 0, KEY_READ, &key), ERROR_SUCCESS);
    wchar_t text[16] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    ASSERT_EQ(
        RegQueryValueExW(key, L"MouseSensitivity", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(text, L"4");
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETMOUSEBUTTONSWAP, 0, nullptr, SPIF_UPDATEINIFILE));
    size = sizeof(text) - sizeof(wchar_t);
    ASSERT_EQ(
        RegQueryValueExW(key, L"SwapMouseButtons", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(text, L"0");
    RegCloseKey(key);
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);

    platform::testing::FailNext("SystemParametersInfoW", ERROR_ACCESS_DENIED);
    int value = 0;
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &value, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(SystemParams, CaretBlinkTime) {
    ScopedMachine m(MachineBuilder().RegString(L"HKCU\\Control Panel\\Desktop", L"CursorBlinkRate", L"-1"));
    EXPECT_EQ(GetCaretBlinkTime(), INFINITE);
    EXPECT_TRUE(SetCaretBlinkTime(250));
    EXPECT_EQ(GetCaretBlinkTime(), 250u);
    EXPECT_TRUE(SetCaretBlinkTime(INFINITE));
    EXPECT_EQ(GetCaretBlinkTime(), INFINITE);
    platform::testing::FailNext("GetCaretBlinkTime", ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetCaretBlinkTime(), 0u);
}

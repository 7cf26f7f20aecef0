// The mouse and keyboard models between two PCs, the result-type rules every model shares, and the
// integer rule through DE::StollS.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "KeyBoard.h"
#include "Mouse.h"
#include "SettingFixture.h"
#include "platform/paths.h"
#include "winreg.h"
#include "winuser_params.h"

namespace {

using namespace Model::Setting;

int Spi(UINT action) {
    int value = -12345;
    EXPECT_TRUE(SystemParametersInfoW(action, 0, &value, 0));
    return value;
}

std::wstring Registry(const wchar_t* key, const wchar_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return L"<none>";
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t), type = 0;
    LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(k);
    return s == ERROR_SUCCESS ? std::wstring(buffer) : L"<none>";
}

class MouseKeyboard : public settings_test::TwoPcs {
  protected:
    platform::testing::MachineBuilder OldPc() override {
        return platform::testing::MachineBuilder()
            .RegString(L"HKCU\\Control Panel\\Mouse", L"MouseSensitivity", L"15")
            .RegString(L"HKCU\\Control Panel\\Mouse", L"MouseTrails", L"7")
            .RegDword(L"HKCU\\Control Panel\\Desktop", L"MouseWheelRouting", 1)
            .RegString(L"HKCU\\Control Panel\\Desktop", L"WheelScrollChars", L"5")
            .RegString(L"HKCU\\Control Panel\\Desktop", L"WheelScrollLines", L"9")
            .RegString(L"HKCU\\Control Panel\\Mouse", L"SnapToDefaultButton", L"1")
            .RegString(L"HKCU\\Control Panel\\Mouse", L"SwapMouseButtons", L"1")
            .RegString(L"HKCU\\Control Panel\\Keyboard", L"KeyboardSpeed", L"20")
            .RegString(L"HKCU\\Control Panel\\Keyboard", L"KeyboardDelay", L"3")
            .RegString(L"HKCU\\Control Panel\\Desktop", L"CursorBlinkRate", L"-1");
    }
};

TEST_F(MouseKeyboard, RoundTripCarriesEveryValueToTheNewPc) {
    Mouse mouse;
    KeyBoard keyboard;
    std::string mouseXml = Collect(mouse);
    std::string keyboardXml = Collect(keyboard);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_NONE);
    EXPECT_EQ(keyboard.GetResultType(), SETTING_RESULT_NONE);
    // A caret that does not blink travels as -1.
    EXPECT_EQ(AttributeOf(keyboardXml, "keyboard", "blinkSpeed"), "-1");

    UseNew();
    Mouse newMouse;
    KeyBoard newKeyboard;
    EXPECT_TRUE(Apply(newMouse, mouseXml));
    EXPECT_TRUE(Apply(newKeyboard, keyboardXml));
    EXPECT_EQ(newMouse.GetResultType(), SETTING_RESULT_SUCCESS);
    EXPECT_EQ(newKeyboard.GetResultType(), SETTING_RESULT_SUCCESS);

    EXPECT_EQ(Spi(SPI_GETMOUSESPEED), 15);
    EXPECT_EQ(Spi(SPI_GETMOUSETRAILS), 7);
    EXPECT_EQ(Spi(SPI_GETMOUSEWHEELROUTING), 1);
    EXPECT_EQ(Spi(SPI_GETWHEELSCROLLCHARS), 5);
    EXPECT_EQ(Spi(SPI_GETWHEELSCROLLLINES), 9);
    EXPECT_EQ(Spi(SPI_GETSNAPTODEFBUTTON), 1);
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);
    EXPECT_EQ(Spi(SPI_GETKEYBOARDSPEED), 20);
    EXPECT_EQ(Spi(SPI_GETKEYBOARDDELAY), 3);
    EXPECT_EQ(GetCaretBlinkTime(), INFINITE);
    // Written into the profile, where the next logon reads them.
    EXPECT_EQ(Registry(L"Control Panel\\Mouse", L"MouseSensitivity"), L"15");
    EXPECT_EQ(Registry(L"Control Panel\\Keyboard", L"KeyboardDelay"), L"3");
    EXPECT_EQ(Registry(L"Control Panel\\Desktop", L"CursorBlinkRate"), L"-1");
}

TEST_F(MouseKeyboard, RefusedSpeedFailsTheSettingButTheOtherSixAreApplied) {
    UseNew();
    Mouse mouse;
    EXPECT_FALSE(Apply(mouse, "<settings><mouse speed=\"0\" trails=\"2\" routing=\"0\" scroll_chars=\"4\" "
                              "scroll_lines=\"6\" snap_to_default=\"1\" swap=\"1\"/></settings>"));
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_TRUE(
        Logged(L"set mouse speed failed, ret=0, lastError=87 (Model::Setting::Mouse::SetMouseSpeed)"));
    EXPECT_EQ(Spi(SPI_GETMOUSESPEED), 10); // the new PC's own value stays
    EXPECT_EQ(Spi(SPI_GETMOUSETRAILS), 2);
    EXPECT_EQ(Spi(SPI_GETMOUSEWHEELROUTING), 0);
    EXPECT_EQ(Spi(SPI_GETWHEELSCROLLCHARS), 4);
    EXPECT_EQ(Spi(SPI_GETWHEELSCROLLLINES), 6);
    EXPECT_EQ(Spi(SPI_GETSNAPTODEFBUTTON), 1);
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);
}

TEST_F(MouseKeyboard, ValuesTheOldPcCouldNotReadAreLeftOutAndTheNewPcKeepsItsOwn) {
    platform::testing::FailNext("SystemParametersInfoW", ERROR_ACCESS_DENIED); // the mouse speed
    Mouse mouse;
    std::string xml = Collect(mouse);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_GET_FAILED);
    EXPECT_EQ(AttributeOf(xml, "mouse", "speed"), std::nullopt);
    EXPECT_EQ(AttributeOf(xml, "mouse", "scroll_lines"), "9");
    EXPECT_TRUE(Logged(L"get mouse speed failed, ret=0, lastError=5"));

    UseNew();
    ASSERT_TRUE(SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<PVOID>(12), SPIF_UPDATEINIFILE));
    Mouse newMouse;
    EXPECT_TRUE(Apply(newMouse, xml));
    EXPECT_EQ(newMouse.GetResultType(), SETTING_RESULT_SUCCESS);
    EXPECT_EQ(Spi(SPI_GETMOUSESPEED), 12);
    EXPECT_EQ(Spi(SPI_GETWHEELSCROLLLINES), 9);

    // A keyboard element without attributes changes nothing.
    KeyBoard keyboard;
    EXPECT_TRUE(Apply(keyboard, "<settings><keyboard/></settings>"));
    EXPECT_EQ(Spi(SPI_GETKEYBOARDSPEED), 31);
    EXPECT_EQ(GetCaretBlinkTime(), 530u);
}

TEST_F(MouseKeyboard, KeyboardFailuresAndTheCaret) {
    UseNew();
    {
        // Delay 4 is outside Windows' range; the caret is still set and kept in the profile.
        KeyBoard keyboard;
        EXPECT_FALSE(
            Apply(keyboard, "<settings><keyboard speed=\"10\" blinkSpeed=\"400\" delay=\"4\"/></settings>"));
        EXPECT_EQ(keyboard.GetResultType(), SETTING_RESULT_SET_FAILED);
        EXPECT_EQ(Spi(SPI_GETKEYBOARDSPEED), 10);
        EXPECT_EQ(GetCaretBlinkTime(), 400u);
        EXPECT_EQ(Registry(L"Control Panel\\Desktop", L"CursorBlinkRate"), L"400");
    }
    {
        // A failing SetCaretBlinkTime leaves the profile's value alone.
        platform::testing::FailNext("SetCaretBlinkTime", ERROR_ACCESS_DENIED);
        KeyBoard keyboard;
        EXPECT_FALSE(Apply(keyboard, "<settings><keyboard blinkSpeed=\"800\"/></settings>"));
        EXPECT_EQ(keyboard.GetResultType(), SETTING_RESULT_SET_FAILED);
        EXPECT_TRUE(Logged(L"SetCaretBlinkTime failed, error = 5"));
        EXPECT_EQ(Registry(L"Control Panel\\Desktop", L"CursorBlinkRate"), L"400");
    }
    {
        // The caret gets the number; the profile keeps the text as the old PC sent it.
        KeyBoard keyboard;
        EXPECT_TRUE(Apply(keyboard, "<settings><keyboard blinkSpeed=\"0700ms\"/></settings>"));
        EXPECT_EQ(GetCaretBlinkTime(), 700u);
        EXPECT_EQ(Registry(L"Control Panel\\Desktop", L"CursorBlinkRate"), L"0700ms");
    }
}

TEST_F(MouseKeyboard, IntegerRuleFollowsStollS) {
    UseNew();
    struct Case {
        const char* text;
        int applied;
        const wchar_t* log; // the parser's complaint, or nullptr for none
    };
    const Case cases[] = {
        {" 42", 42, nullptr},
        {"42x", 42, nullptr},
        {"-7", -7, nullptr}, // taken as unsigned by the setter, read back as the same 32 bits
        {"x42", 0, L"stoll exception: invalid stoll argument(DE::StollS)"},
        {"", 0, L"stoll exception: invalid stoll argument(DE::StollS)"},
        {"99999999999", 0, nullptr}, // fits 64 bits, not 32
        {"99999999999999999999", 0, L"stoll exception: stoll argument out of range(DE::StollS)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 3, nullptr, SPIF_UPDATEINIFILE));
        platform::testing::ClearCaptured("logger");
        Mouse mouse;
        EXPECT_TRUE(
            Apply(mouse, std::string("<settings><mouse scroll_lines=\"") + c.text + "\"/></settings>"));
        EXPECT_EQ(Spi(SPI_GETWHEELSCROLLLINES), c.applied);
        bool complained = Logged(L"stoll exception: ");
        EXPECT_EQ(complained, c.log != nullptr);
        if (c.log) {
            EXPECT_TRUE(Logged(c.log));
        }
    }
}

TEST(SettingResult, OnlyEverRises) {
    Mouse mouse;
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_NONE);
    mouse.SetResultType(SETTING_RESULT_SET_FAILED);
    mouse.SetResultType(SETTING_RESULT_SUCCESS);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_SET_FAILED);
    mouse.SetResultType(SETTING_RESULT_NONE);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_SET_FAILED);
    mouse.SetResultType(SETTING_RESULT_GET_FAILED);
    mouse.SetResultType(SETTING_RESULT_SUCCESS);
    mouse.SetResultType(SETTING_RESULT_SET_FAILED);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_GET_FAILED);
    mouse.SetResultType(SETTING_RESULT_CANCELED);
    EXPECT_EQ(mouse.GetResultType(), SETTING_RESULT_CANCELED);

    // Names and files are replaced; assigning the list to itself keeps it.
    mouse.SetName(L"mouse");
    mouse.SetTransferFiles({L"C:\\a.jpg", L"C:\\b.jpg"});
    auto files = mouse.GetTransferFiles();
    mouse.SetTransferFiles(files);
    EXPECT_EQ(mouse.GetTransferFiles().size(), 2u);
    EXPECT_EQ(mouse.GetName(), L"mouse");
    Mouse copy(mouse);
    EXPECT_EQ(copy.GetResultType(), SETTING_RESULT_CANCELED);
    EXPECT_EQ(copy.GetTransferFiles(), files);
}

} // namespace

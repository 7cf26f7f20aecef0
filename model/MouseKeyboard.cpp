// The mouse and keyboard models over SystemParametersInfoW. Reads pass uiParam 0 and a zeroed 32-bit
// integer; writes pass SPIF_UPDATEINIFILE alone, so the value lands in the user's profile without a
// setting-change broadcast.
#include <cstdint>
#include <string>

#include "DERegistry.h"
#include "DEConversions.h"
#include "DEString.h"
#include "KeyBoard.h"
#include "ModelLog.h"
#include "Mouse.h"
#include "SettingAttributes.h"
#include "errhandlingapi.h"
#include "synchapi.h"
#include "winreg.h"
#include "winuser_params.h"
#include "sysinfo_version.h"

namespace Model::Setting {

namespace {

std::wstring FailureText(const wchar_t* text, long long ret) {
    return text + std::to_wstring(ret) + L", lastError=" + std::to_wstring(GetLastError());
}

std::pair<bool, int32_t> Read(UINT action, const wchar_t* failure, const wchar_t* function) {
    int32_t value = 0;
    BOOL ret = SystemParametersInfoW(action, 0, &value, 0);
    if (!ret) {
        model_log::Log(LOG_LEVEL_ERROR, FailureText(failure, ret), function);
        return {false, 0};
    }
    return {true, value};
}

bool Write(UINT action, UINT uiParam, PVOID pvParam, const wchar_t* failure, const wchar_t* function) {
    BOOL ret = SystemParametersInfoW(action, uiParam, pvParam, SPIF_UPDATEINIFILE);
    if (!ret) {
        model_log::Log(LOG_LEVEL_ERROR, FailureText(failure, ret), function);
        return false;
    }
    return true;
}

PVOID AsPointer(uint32_t value) {
    return reinterpret_cast<PVOID>(static_cast<uintptr_t>(value));
}

// Adds the attribute when the read succeeded, else raises the model to SETTING_RESULT_GET_FAILED.
void Add(SettingBase& model, QrXmlElement& element, const char* name, std::pair<bool, int32_t> read) {
    if (read.first)
        element.AppendAttribute(name, std::to_string(read.second));
    else
        model.SetResultType(SETTING_RESULT_GET_FAILED);
}

} // namespace

// ---- Mouse ----

Mouse::Mouse() = default;
Mouse::Mouse(const Mouse& other) = default;
Mouse& Mouse::operator=(const Mouse& other) = default;
Mouse::~Mouse() = default;

std::pair<bool, int32_t> Mouse::GetMouseSpeed() {
    return Read(SPI_GETMOUSESPEED, L"get mouse speed failed, ret=", L"Model::Setting::Mouse::GetMouseSpeed");
}
std::pair<bool, int32_t> Mouse::GetMouseTrails() {
    return Read(SPI_GETMOUSETRAILS, L"get mouse trail failed, ret=",
                L"Model::Setting::Mouse::GetMouseTrails");
}
std::pair<bool, int32_t> Mouse::GetMouseWheelRouting() {
    return Read(SPI_GETMOUSEWHEELROUTING, L"get mouse routing failed, ret=",
                L"Model::Setting::Mouse::GetMouseWheelRouting");
}
std::pair<bool, int32_t> Mouse::GetMouseWheelScrollChars() {
    return Read(SPI_GETWHEELSCROLLCHARS, L"get mouse scrollChars failed, ret=",
                L"Model::Setting::Mouse::GetMouseWheelScrollChars");
}
std::pair<bool, int32_t> Mouse::GetMouseWheelScrollLines() {
    return Read(SPI_GETWHEELSCROLLLINES, L"get mouse scrollLines failed, ret=",
                L"Model::Setting::Mouse::GetMouseWheelScrollLines");
}
std::pair<bool, int32_t> Mouse::GetSnapToDefaultButton() {
    return Read(SPI_GETSNAPTODEFBUTTON, L"get mouse snapToDefault failed, ret=",
                L"Model::Setting::Mouse::GetSnapToDefaultButton");
}
std::pair<bool, int32_t> Mouse::GetSwapMouseButtons() {
    int value = GetSystemMetrics(SM_SWAPBUTTON);
    if (value != 0 && value != 1) {
        model_log::Log(LOG_LEVEL_ERROR, FailureText(L"get mouse swap failed, ret=", value),
                       L"Model::Setting::Mouse::GetSwapMouseButtons");
        return {false, 0};
    }
    return {true, value};
}

bool Mouse::SetMouseSpeed(uint32_t value) {
    bool ok = Write(SPI_SETMOUSESPEED, 0, AsPointer(value), L"set mouse speed failed, ret=",
                    L"Model::Setting::Mouse::SetMouseSpeed");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetMouseTrails(uint32_t value) {
    bool ok = Write(SPI_SETMOUSETRAILS, value, nullptr, L"set mouse trails failed, ret=",
                    L"Model::Setting::Mouse::SetMouseTrails");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetMouseWheelRouting(uint32_t value) {
    bool ok = Write(SPI_SETMOUSEWHEELROUTING, 0, AsPointer(value), L"set mouse routing failed, ret=",
                    L"Model::Setting::Mouse::SetMouseWheelRouting");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetMouseWheelScrollChars(uint32_t value) {
    bool ok = Write(SPI_SETWHEELSCROLLCHARS, value, nullptr, L"set mouse scrollChars failed, ret=",
                    L"Model::Setting::Mouse::SetMouseWheelScrollChars");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetMouseWheelScrollLines(uint32_t value) {
    bool ok = Write(SPI_SETWHEELSCROLLLINES, value, nullptr, L"set mouse scrollLines failed, ret=",
                    L"Model::Setting::Mouse::SetMouseWheelScrollLines");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetSnapToDefaultButton(uint32_t value) {
    bool ok = Write(SPI_SETSNAPTODEFBUTTON, value, nullptr, L"set mouse snapToDefault failed, ret=",
                    L"Model::Setting::Mouse::SetSnapToDefaultButton");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}
bool Mouse::SetSwapMouseButtons(uint32_t value) {
    bool ok = Write(SPI_SETMOUSEBUTTONSWAP, value, nullptr, L"set mouse swap failed, ret=",
                    L"Model::Setting::Mouse::SetSwapMouseButtons");
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    return ok;
}

void Mouse::GetSettings(QrXMLDocument& document, QrXmlElement parent) {
    QrXmlElement element = document.NewElement("mouse");
    parent.AppendNode(&element);
    Add(*this, element, "speed", GetMouseSpeed());
    Add(*this, element, "trails", GetMouseTrails());
    Add(*this, element, "routing", GetMouseWheelRouting());
    Add(*this, element, "scroll_chars", GetMouseWheelScrollChars());
    Add(*this, element, "scroll_lines", GetMouseWheelScrollLines());
    Add(*this, element, "snap_to_default", GetSnapToDefaultButton());
    Add(*this, element, "swap", GetSwapMouseButtons());
}

bool Mouse::SetSettings(QrXmlElement parent) {
    QrXmlElement element = parent.FirstNode("mouse");
    if (element.IsElementNull()) {
        model_log::Log(LOG_LEVEL_ERROR, L"mouseNode is empty", L"Model::Setting::Mouse::SetSettings");
        return false;
    }
    struct Row {
        const char* name;
        bool (Mouse::*set)(uint32_t);
    };
    static const Row rows[] = {{"speed", &Mouse::SetMouseSpeed},
                               {"trails", &Mouse::SetMouseTrails},
                               {"routing", &Mouse::SetMouseWheelRouting},
                               {"scroll_chars", &Mouse::SetMouseWheelScrollChars},
                               {"scroll_lines", &Mouse::SetMouseWheelScrollLines},
                               {"snap_to_default", &Mouse::SetSnapToDefaultButton},
                               {"swap", &Mouse::SetSwapMouseButtons}};
    bool all = true;
    for (const Row& row : rows) {
        // A value the old PC could not read is not in the element: the new PC keeps its own.
        if (!detail::HasAttribute(element, row.name))
            continue;
        uint32_t value = static_cast<uint32_t>(detail::IntegerValue(element.Attribute(row.name)));
        if (!(this->*row.set)(value))
            all = false;
    }
    SetResultType(SETTING_RESULT_SUCCESS);
    return all;
}

// ---- KeyBoard ----

KeyBoard::KeyBoard() = default;
KeyBoard::KeyBoard(const KeyBoard& other) = default;
KeyBoard& KeyBoard::operator=(const KeyBoard& other) = default;
KeyBoard::~KeyBoard() = default;

std::pair<bool, int32_t> KeyBoard::GetKeyboardSpeed() {
    return Read(SPI_GETKEYBOARDSPEED, L"get keyboard speed failed, ret=",
                L"Model::Setting::KeyBoard::GetKeyboardSpeed");
}
std::pair<bool, int32_t> KeyBoard::GetKeyboardDelay() {
    return Read(SPI_GETKEYBOARDDELAY, L"get keyboard delay failed, ret=",
                L"Model::Setting::KeyBoard::GetKeyboardDelay");
}
std::pair<bool, int32_t> KeyBoard::GetCaretBlinkSpeed() {
    UINT time = GetCaretBlinkTime();
    // 0 is GetCaretBlinkTime's failure, not a blink time: sending it would make the new PC's caret
    // blink as fast as it can.
    if (time == 0) {
        model_log::Log(LOG_LEVEL_ERROR,
                       L"GetCaretBlinkTime failed, error = " + std::to_wstring(GetLastError()),
                       L"Model::Setting::KeyBoard::GetCaretBlinkSpeed");
        return {false, 0};
    }
    return {true, static_cast<int32_t>(time)};
}
bool KeyBoard::SetKeyboardSpeed(int32_t value) {
    return Write(SPI_SETKEYBOARDSPEED, static_cast<UINT>(value), nullptr, L"set keyboard speed failed, ret=",
                 L"Model::Setting::KeyBoard::SetKeyboardSpeed");
}
bool KeyBoard::SetKeyboardDelay(int32_t value) {
    return Write(SPI_SETKEYBOARDDELAY, static_cast<UINT>(value), nullptr, L"set keyboard delay failed, ret=",
                 L"Model::Setting::KeyBoard::SetKeyboardDelay");
}

bool KeyBoard::SetCaretBlinkSpeed(const std::string& text) {
    int32_t milliseconds = detail::IntegerValue(text);
    if (!SetCaretBlinkTime(static_cast<UINT>(milliseconds))) {
        model_log::Log(LOG_LEVEL_ERROR,
                       L"SetCaretBlinkTime failed, error = " + std::to_wstring(GetLastError()),
                       L"Model::Setting::KeyBoard::SetCaretBlinkSpeed");
        return false;
    }
    // The profile keeps the text as the old PC wrote it.
    std::wstring value = DE::AnsiToWide(text);
    if (!DE::Registry::SetValue(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"CursorBlinkRate", value,
                                KEY_ALL_ACCESS)) {
        model_log::Log(LOG_LEVEL_ERROR, L"Set regedit CaretBlinkRate value failed",
                       L"Model::Setting::KeyBoard::SetCaretBlinkSpeed");
        return false;
    }
    return true;
}

void KeyBoard::GetSettings(QrXMLDocument& document, QrXmlElement parent) {
    QrXmlElement element = document.NewElement("keyboard");
    parent.AppendNode(&element);
    Add(*this, element, "speed", GetKeyboardSpeed());
    Add(*this, element, "blinkSpeed", GetCaretBlinkSpeed());
    Add(*this, element, "delay", GetKeyboardDelay());
}

bool KeyBoard::SetSettings(QrXmlElement parent) {
    QrXmlElement element = parent.FirstNode("keyboard");
    if (element.IsElementNull()) {
        model_log::Log(LOG_LEVEL_ERROR, L"keyboardNode is empty", L"Model::Setting::KeyBoard::SetSettings");
        return false;
    }
    bool speed = true, blink = true, delay = true;
    if (detail::HasAttribute(element, "speed")) {
        speed = SetKeyboardSpeed(detail::IntegerValue(element.Attribute("speed")));
        if (!speed)
            SetResultType(SETTING_RESULT_SET_FAILED);
    }
    if (detail::HasAttribute(element, "blinkSpeed"))
        blink = SetCaretBlinkSpeed(element.Attribute("blinkSpeed"));
    if (detail::HasAttribute(element, "delay"))
        delay = SetKeyboardDelay(detail::IntegerValue(element.Attribute("delay")));
    if (!speed || !blink || !delay)
        SetResultType(SETTING_RESULT_SET_FAILED);
    SetResultType(SETTING_RESULT_SUCCESS);
    return speed && blink && delay;
}

} // namespace Model::Setting

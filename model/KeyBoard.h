// The keyboard setting: repeat speed, repeat delay and the caret's blink time.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "SettingBase.h"

namespace Model::Setting {

class MODEL_EXPORT KeyBoard : public SettingBase {
  public:
    KeyBoard();
    KeyBoard(const KeyBoard& other);
    KeyBoard& operator=(const KeyBoard& other);
    ~KeyBoard() override;

    void GetSettings(QrXMLDocument& document, QrXmlElement parent) override;
    bool SetSettings(QrXmlElement parent) override;

    std::pair<bool, int32_t> GetKeyboardSpeed();
    std::pair<bool, int32_t> GetKeyboardDelay();
    // The blink time as a signed value, so a caret that does not blink (INFINITE) reads -1.
    std::pair<bool, int32_t> GetCaretBlinkSpeed();
    // These two log a failure but leave the result type to the caller.
    bool SetKeyboardSpeed(int32_t value);
    bool SetKeyboardDelay(int32_t value);
    // Sets the caret's blink time and keeps it in the user's profile ("CursorBlinkRate").
    bool SetCaretBlinkSpeed(const std::string& text);
};

} // namespace Model::Setting

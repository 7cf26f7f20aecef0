// The mouse setting: speed, trails, wheel routing and scrolling, snap-to-default and swapped buttons,
// read and applied through the user's system parameters.
#pragma once

#include <cstdint>
#include <utility>

#include "SettingBase.h"

namespace Model::Setting {

class MODEL_EXPORT Mouse : public SettingBase {
  public:
    Mouse();
    Mouse(const Mouse& other);
    Mouse& operator=(const Mouse& other);
    ~Mouse() override;

    void GetSettings(QrXMLDocument& document, QrXmlElement parent) override;
    bool SetSettings(QrXmlElement parent) override;

    std::pair<bool, int32_t> GetMouseSpeed();
    std::pair<bool, int32_t> GetMouseTrails();
    std::pair<bool, int32_t> GetMouseWheelRouting();
    std::pair<bool, int32_t> GetMouseWheelScrollChars();
    std::pair<bool, int32_t> GetMouseWheelScrollLines();
    std::pair<bool, int32_t> GetSnapToDefaultButton();
    // True only when the metric is 0 or 1.
    std::pair<bool, int32_t> GetSwapMouseButtons();

    // Each raises the result type to SETTING_RESULT_SET_FAILED itself when the write fails.
    bool SetMouseSpeed(uint32_t value);
    bool SetMouseTrails(uint32_t value);
    bool SetMouseWheelRouting(uint32_t value);
    bool SetMouseWheelScrollChars(uint32_t value);
    bool SetMouseWheelScrollLines(uint32_t value);
    bool SetSnapToDefaultButton(uint32_t value);
    bool SetSwapMouseButtons(uint32_t value);
};

} // namespace Model::Setting

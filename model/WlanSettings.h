// The Wi-Fi profile setting: the old PC's saved WLAN profiles (keys in plain text) travel inside the
// settings XML; the new PC adds those whose names it does not know yet. Profile texts hold keys, so
// they are never logged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "SettingBase.h"

namespace Model::Setting {

class MODEL_EXPORT WlanSettings : public SettingBase {
  public:
    // (profile name, profile XML).
    using ProfileList = std::vector<std::pair<std::wstring, std::wstring>>;

    WlanSettings();
    WlanSettings(const WlanSettings& other);
    WlanSettings& operator=(const WlanSettings& other);
    ~WlanSettings() override;

    void GetSettings(QrXMLDocument& document, QrXmlElement parent) override;
    bool SetSettings(QrXmlElement parent) override;

    // Appends the profiles of the first WLAN interface, last profile first.
    bool GetProfileList(ProfileList& profiles);
    // Adds every entry of profiles_ to the first WLAN interface; false at the first failure.
    bool SetProfileList();

  private:
    ProfileList profiles_;
};

} // namespace Model::Setting

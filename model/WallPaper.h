// The desktop wallpaper setting: a single picture with its position, or a slideshow with its folder,
// shuffle switch and interval, and in both cases the background colour. The only setting whose
// pictures travel as files.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "SettingBase.h"
#include "shobjidl.h"

namespace Model::Setting {

class MODEL_EXPORT WallPaper : public SettingBase {
  public:
    WallPaper();
    WallPaper(const WallPaper& other);
    WallPaper& operator=(const WallPaper& other);
    ~WallPaper() override;

    void GetSettings(QrXMLDocument& document, QrXmlElement parent) override;
    bool SetSettings(QrXmlElement parent) override;

    // Creates the shell's desktop-wallpaper object on this thread when there is none yet.
    void CreateWallpaperInstance();
    void GetWallPaperAttribute(QrXmlElement& element);
    void GetSlideAttribute(QrXmlElement& element);
    void GetColorAttribute(QrXmlElement& element);
    bool SetWallPaperAttribute(QrXmlElement& element);
    bool SetSlideAttribute(QrXmlElement& element);

    bool GetWallpaperFilePath(std::wstring& path);
    bool SetWallpaper(const std::wstring& path);
    std::pair<bool, uint32_t> GetBkState();
    std::set<std::wstring> GetSlideShowDir();
    bool SetSlideShowDir();
    std::pair<bool, std::pair<int32_t, uint32_t>> GetSlideShowOptions();
    bool SetSlideShowOptions(int32_t options, uint32_t interval);
    std::pair<bool, int32_t> GetWallpaperPosition();
    bool SetWallpaperPosition(int32_t position);
    std::pair<bool, uint32_t> GetDesktopBkColor();
    bool SetDesktopBkColor(uint32_t color);
    std::wstring GetUserPicturesPath();
    std::wstring GetSettingsFolder();

  private:
    // Applies "fit" when present; false (logged, result type raised) when it fails.
    bool ApplyFit(QrXmlElement& element, bool result);

    IDesktopWallpaper* desktopWallpaper_;
};

} // namespace Model::Setting

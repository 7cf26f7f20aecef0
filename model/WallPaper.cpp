#include "WallPaper.h"

#include <string>
#include <vector>

#include "BasicApi.h"
#include "DEConversions.h"
#include "DEString.h"
#include "ModelLog.h"
#include "SettingAttributes.h"
#include "combaseapi.h"
#include "fileapi.h"
#include "shlobj.h"

namespace Model::Setting {

namespace {

const wchar_t kNoInterface[] = L"IDesktopWallpaper is nullptr";

void Failure(const std::wstring& text, const wchar_t* function) {
    model_log::Log(LOG_LEVEL_ERROR, text, function);
}

std::wstring Hr(HRESULT hr) {
    return std::to_wstring(static_cast<long>(hr));
}

// A file or a folder.
bool PathExists(const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

WallPaper::WallPaper() : desktopWallpaper_(nullptr) {
    CreateWallpaperInstance();
}

WallPaper::WallPaper(const WallPaper& other)
    : SettingBase(other), desktopWallpaper_(other.desktopWallpaper_) {
    if (desktopWallpaper_)
        desktopWallpaper_->AddRef();
}

WallPaper& WallPaper::operator=(const WallPaper& other) {
    if (this != &other) {
        SettingBase::operator=(other);
        if (other.desktopWallpaper_)
            other.desktopWallpaper_->AddRef();
        if (desktopWallpaper_)
            desktopWallpaper_->Release();
        desktopWallpaper_ = other.desktopWallpaper_;
    }
    return *this;
}

WallPaper::~WallPaper() {
    if (desktopWallpaper_)
        desktopWallpaper_->Release();
}

void WallPaper::CreateWallpaperInstance() {
    if (desktopWallpaper_)
        return;
    HRESULT hr = CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                                  reinterpret_cast<void**>(&desktopWallpaper_));
    if (FAILED(hr)) {
        desktopWallpaper_ = nullptr;
        Failure(L"CoCreateInstance of IDesktopWallpaper failed, createRet=" + Hr(hr),
                L"Model::Setting::WallPaper::CreateWallpaperInstance");
    }
}

// ---- Reading ----

bool WallPaper::GetWallpaperFilePath(std::wstring& path) {
    const wchar_t* function = L"Model::Setting::WallPaper::GetWallpaperFilePath";
    path.clear();
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    LPWSTR text = nullptr;
    HRESULT hr = desktopWallpaper_->GetWallpaper(nullptr, &text);
    if (FAILED(hr) || !text) {
        Failure(L"GetWallpaper failed, getRet=" + Hr(hr), function);
        CoTaskMemFree(text);
        return false;
    }
    path = text;
    CoTaskMemFree(text);
    return true;
}

std::pair<bool, uint32_t> WallPaper::GetBkState() {
    const wchar_t* function = L"Model::Setting::WallPaper::GetBkState";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        SetResultType(SETTING_RESULT_GET_FAILED);
        return {false, 0};
    }
    DESKTOP_SLIDESHOW_STATE state{};
    HRESULT hr = desktopWallpaper_->GetStatus(&state);
    if (FAILED(hr)) {
        Failure(L"GetStatus failed, getStateRet=" + Hr(hr), function);
        SetResultType(SETTING_RESULT_GET_FAILED);
        return {false, 0};
    }
    return {true, static_cast<uint32_t>(state)};
}

std::set<std::wstring> WallPaper::GetSlideShowDir() {
    const wchar_t* function = L"Model::Setting::WallPaper::GetSlideShowDir";
    std::set<std::wstring> dirs;
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return dirs;
    }
    IShellItemArray* items = nullptr;
    HRESULT hr = desktopWallpaper_->GetSlideshow(&items);
    if (FAILED(hr) || !items) {
        Failure(L"GetSlideshow failed, getDirRet=" + Hr(hr), function);
        return dirs;
    }
    DWORD count = 0;
    hr = items->GetCount(&count);
    if (FAILED(hr)) {
        Failure(L"GetCount failed, getCntRet=" + Hr(hr), function);
        items->Release();
        return dirs;
    }
    for (DWORD i = 0; i < count; ++i) {
        IShellItem* item = nullptr;
        hr = items->GetItemAt(i, &item);
        if (FAILED(hr) || !item) {
            Failure(L"GetItemAt failed, getItemRet=" + Hr(hr), function);
            continue;
        }
        LPWSTR name = nullptr;
        hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
        if (SUCCEEDED(hr) && name) {
            dirs.insert(name);
        } else {
            Failure(L"GetDisplayName failed, getNameRet=" + Hr(hr), function);
            std::wstring pictures = GetUserPicturesPath();
            if (!pictures.empty())
                dirs.insert(pictures);
        }
        CoTaskMemFree(name);
        item->Release();
    }
    items->Release();
    return dirs;
}

std::pair<bool, std::pair<int32_t, uint32_t>> WallPaper::GetSlideShowOptions() {
    const wchar_t* function = L"Model::Setting::WallPaper::GetSlideShowOptions";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return {false, {0, 0}};
    }
    DESKTOP_SLIDESHOW_OPTIONS options{};
    UINT interval = 0;
    HRESULT hr = desktopWallpaper_->GetSlideshowOptions(&options, &interval);
    if (FAILED(hr)) {
        Failure(L"GetSlideshowOptions failed, getOptRet=" + Hr(hr), function);
        return {false, {0, 0}};
    }
    return {true, {static_cast<int32_t>(options), interval}};
}

std::pair<bool, int32_t> WallPaper::GetWallpaperPosition() {
    const wchar_t* function = L"Model::Setting::WallPaper::GetWallpaperPosition";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return {false, 0};
    }
    DESKTOP_WALLPAPER_POSITION position{};
    HRESULT hr = desktopWallpaper_->GetPosition(&position);
    if (FAILED(hr)) {
        Failure(L"GetPosition failed, getPosRet=" + Hr(hr), function);
        return {false, 0};
    }
    return {true, static_cast<int32_t>(position)};
}

std::pair<bool, uint32_t> WallPaper::GetDesktopBkColor() {
    if (!desktopWallpaper_) {
        Failure(kNoInterface, L"Model::Setting::WallPaper::GetDesktopBkColor");
        return {false, 0};
    }
    COLORREF color = 0;
    if (FAILED(desktopWallpaper_->GetBackgroundColor(&color)))
        return {false, 0};
    return {true, color};
}

std::wstring WallPaper::GetUserPicturesPath() {
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = SHGetFolderLocation(nullptr, CSIDL_PROFILE, nullptr, 0, &list);
    if (FAILED(hr) || !list) {
        Failure(L"SHGetFolderLocation for CSIDL_PROFILE failed, getRet=" + Hr(hr),
                L"Model::Setting::WallPaper::GetUserPicturesPath");
        return L"";
    }
    WCHAR path[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListW(list, path);
    ILFree(list);
    if (!ok)
        return L"";
    return std::wstring(path) + L"\\Pictures";
}

std::wstring WallPaper::GetSettingsFolder() {
    return GetUserPicturesPath() + L"\\Relocra_Settings";
}

void WallPaper::GetWallPaperAttribute(QrXmlElement& element) {
    const wchar_t* function = L"Model::Setting::WallPaper::GetWallPaperAttribute";
    std::wstring path;
    if (!GetWallpaperFilePath(path)) {
        Failure(L"get wallpaper path fail", function);
        SetResultType(SETTING_RESULT_GET_FAILED);
    } else {
        if (!PathExists(path)) {
            SetResultType(SETTING_RESULT_GET_FAILED);
            return;
        }
        element.AppendAttribute("wallpaper", DE::WideToUtf8(path));
        transferFiles_.push_back(path);
    }
    auto position = GetWallpaperPosition();
    if (position.first) {
        element.AppendAttribute("fit", std::to_string(position.second));
    } else {
        Failure(L"get wallpaper fit fail", function);
        SetResultType(SETTING_RESULT_GET_FAILED);
    }
}

void WallPaper::GetSlideAttribute(QrXmlElement& element) {
    const wchar_t* function = L"Model::Setting::WallPaper::GetSlideAttribute";
    std::set<std::wstring> dirs = GetSlideShowDir();
    if (!dirs.empty()) {
        std::string joined;
        for (const auto& dir : dirs) {
            if (!PathExists(dir)) {
                SetResultType(SETTING_RESULT_GET_FAILED);
                return;
            }
            joined += DE::WideToUtf8(dir) + "|";
        }
        joined.pop_back();
        element.AppendAttribute("slide_show_dirs", joined);
        BasicApi::GetFilesByPath(transferFiles_, joined, "*");
        auto options = GetSlideShowOptions();
        if (options.first) {
            element.AppendAttribute("disorder_play_switch", std::to_string(options.second.first));
            element.AppendAttribute("frequency", std::to_string(options.second.second));
        } else {
            Failure(L"GetSlideAttribute fail", function);
            SetResultType(SETTING_RESULT_GET_FAILED);
        }
    }
    auto position = GetWallpaperPosition();
    if (position.first) {
        element.AppendAttribute("fit", std::to_string(position.second));
    } else {
        Failure(L"GetWallpaperPosition fail", function);
        SetResultType(SETTING_RESULT_GET_FAILED);
    }
}

void WallPaper::GetColorAttribute(QrXmlElement& element) {
    auto color = GetDesktopBkColor();
    if (color.first) {
        element.AppendAttribute("desktop_bkcolor", std::to_string(color.second));
    } else {
        Failure(L"GetColorAttribute fail", L"Model::Setting::WallPaper::GetColorAttribute");
        SetResultType(SETTING_RESULT_GET_FAILED);
    }
}

void WallPaper::GetSettings(QrXMLDocument& document, QrXmlElement parent) {
    QrXmlElement element = document.NewElement("wallpaper");
    parent.AppendNode(&element);
    auto state = GetBkState();
    if (state.first)
        element.AppendAttribute("state", std::to_string(static_cast<int32_t>(state.second)));
    // Without a state the new PC applies the slideshow branch, so that is the one read here too.
    if (state.first && state.second == DSS_ENABLED)
        GetWallPaperAttribute(element);
    else
        GetSlideAttribute(element);
    GetColorAttribute(element);
}

// ---- Applying ----

bool WallPaper::SetWallpaper(const std::wstring& path) {
    const wchar_t* function = L"Model::Setting::WallPaper::SetWallpaper";
    if (path.empty()) {
        Failure(L"filePath is empty", function);
        return false;
    }
    if (!PathExists(path)) {
        Failure(L"filePath doesn't exist, " + path, function);
        return false;
    }
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    HRESULT hr = desktopWallpaper_->SetWallpaper(nullptr, path.c_str());
    if (FAILED(hr)) {
        Failure(L"SetWallpaper failed, setRet=" + Hr(hr), function);
        return false;
    }
    return true;
}

bool WallPaper::SetSlideShowDir() {
    const wchar_t* function = L"Model::Setting::WallPaper::SetSlideShowDir";
    std::wstring folder;
    if (!transferFiles_.empty()) {
        size_t slash = transferFiles_.front().find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            Failure(L"slideDirs set path error", function);
            return false;
        }
        folder = transferFiles_.front().substr(0, slash);
    }
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    // No picture arrived (an empty folder, or a slideshow over several folders): there is no folder
    // to show, and the shell must not be pointed at an empty path.
    if (folder.empty()) {
        Failure(L"failed to parse dir, " + folder, function);
        return false;
    }
    PIDLIST_ABSOLUTE list = nullptr;
    HRESULT hr = SHParseDisplayName(folder.c_str(), nullptr, &list, 0, nullptr);
    if (FAILED(hr) || !list) {
        Failure(L"failed to parse dir, " + folder, function);
        return false;
    }
    IShellItemArray* items = nullptr;
    PCIDLIST_ABSOLUTE lists[] = {list};
    hr = SHCreateShellItemArrayFromIDLists(1, lists, &items);
    ILFree(list);
    if (FAILED(hr) || !items) {
        Failure(L"failed to SHCreateShellItemArrayFromIDLists, createArrRet=" + Hr(hr), function);
        return false;
    }
    hr = desktopWallpaper_->SetSlideshow(items);
    items->Release();
    if (FAILED(hr)) {
        Failure(L"SetSlideshow failed, setRet=" + Hr(hr), function);
        return false;
    }
    return true;
}

bool WallPaper::SetSlideShowOptions(int32_t options, uint32_t interval) {
    const wchar_t* function = L"Model::Setting::WallPaper::SetSlideShowOptions";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    HRESULT hr =
        desktopWallpaper_->SetSlideshowOptions(static_cast<DESKTOP_SLIDESHOW_OPTIONS>(options), interval);
    if (FAILED(hr)) {
        Failure(L"SetSlideshowOptions failed, setOptRet=" + Hr(hr), function);
        return false;
    }
    return true;
}

bool WallPaper::SetWallpaperPosition(int32_t position) {
    const wchar_t* function = L"Model::Setting::WallPaper::SetWallpaperPosition";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    HRESULT hr = desktopWallpaper_->SetPosition(static_cast<DESKTOP_WALLPAPER_POSITION>(position));
    if (FAILED(hr)) {
        Failure(L"SetPosition failed, setPosRet=" + Hr(hr), function);
        return false;
    }
    return true;
}

bool WallPaper::SetDesktopBkColor(uint32_t color) {
    const wchar_t* function = L"Model::Setting::WallPaper::SetDesktopBkColor";
    if (!desktopWallpaper_) {
        Failure(kNoInterface, function);
        return false;
    }
    HRESULT hr = desktopWallpaper_->SetBackgroundColor(color);
    if (FAILED(hr)) {
        Failure(L"SetBackgroundColor failed, setBkRet=" + Hr(hr), function);
        return false;
    }
    return true;
}

bool WallPaper::ApplyFit(QrXmlElement& element, bool result) {
    if (detail::HasAttribute(element, "fit") && !element.Attribute("fit").empty()) {
        auto fit = detail::UnsignedValue(element.Attribute("fit"));
        result = (fit && SetWallpaperPosition(static_cast<int32_t>(*fit))) && result;
        if (!result) {
            Failure(L"SetWallpaperPosition fail", L"Model::Setting::WallPaper::ApplyFit");
            SetResultType(SETTING_RESULT_SET_FAILED);
        }
    }
    return result;
}

bool WallPaper::SetWallPaperAttribute(QrXmlElement& element) {
    bool result = true;
    if (!element.Attribute("wallpaper").empty()) {
        // No received copy is an apply failure like a copy that is missing.
        std::wstring picture = transferFiles_.empty() ? std::wstring() : transferFiles_.front();
        if (!SetWallpaper(picture)) {
            result = false;
            SetResultType(SETTING_RESULT_SET_FAILED);
        }
    } else {
        Failure(L"SetWallPaperAttribute fail", L"Model::Setting::WallPaper::SetWallPaperAttribute");
        SetResultType(SETTING_RESULT_SET_FAILED);
    }
    result = ApplyFit(element, result);
    if (desktopWallpaper_)
        desktopWallpaper_->Enable(TRUE);
    return result;
}

bool WallPaper::SetSlideAttribute(QrXmlElement& element) {
    bool result = true;
    if (!element.Attribute("slide_show_dirs").empty()) {
        bool r = SetSlideShowDir();
        if (!r)
            SetResultType(SETTING_RESULT_SET_FAILED);
        result = r;
        if (!element.Attribute("disorder_play_switch").empty()) {
            int32_t options = detail::IntegerValue(element.Attribute("disorder_play_switch"));
            // The interval is not applied when the old PC could not send it.
            bool set = detail::HasAttribute(element, "frequency")
                           ? SetSlideShowOptions(options, static_cast<uint32_t>(detail::IntegerValue(
                                                              element.Attribute("frequency"))))
                           : true;
            result = r && set;
            if (!result) {
                Failure(L"SetSlideShowOptions fail", L"Model::Setting::WallPaper::SetSlideAttribute");
                SetResultType(SETTING_RESULT_SET_FAILED);
            }
        }
    } else {
        Failure(L"SetSlideAttribute fail", L"Model::Setting::WallPaper::SetSlideAttribute");
        SetResultType(SETTING_RESULT_GET_FAILED);
    }
    result = ApplyFit(element, result);
    if (desktopWallpaper_)
        desktopWallpaper_->Enable(TRUE);
    return result;
}

bool WallPaper::SetSettings(QrXmlElement parent) {
    QrXmlElement element = parent.FirstNode("wallpaper");
    if (element.IsElementNull()) {
        Failure(L"wallpaper node is nullptr", L"Model::Setting::WallPaper::SetSettings");
        return false;
    }
    bool colour = true;
    if (!element.Attribute("desktop_bkcolor").empty()) {
        auto value = detail::UnsignedValue(element.Attribute("desktop_bkcolor"));
        colour = value && SetDesktopBkColor(*value);
        if (!colour)
            SetResultType(SETTING_RESULT_SET_FAILED);
    }
    std::string state = element.Attribute("state");
    bool result;
    if (state == "0") {
        if (desktopWallpaper_)
            desktopWallpaper_->Enable(FALSE);
        result = colour;
    } else if (state == "1") {
        result = SetWallPaperAttribute(element);
    } else {
        result = SetSlideAttribute(element);
    }
    SetResultType(SETTING_RESULT_SUCCESS);
    return result;
}

} // namespace Model::Setting

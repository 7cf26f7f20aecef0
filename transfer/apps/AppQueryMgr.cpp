#include "AppQueryMgr.h"

#include <cstdio>
#include <vector>

#include "AppLog.h"
#include "AppManager.h"
#include "TransferHelpers.h"
#include "DERegistry.h"
#include "crt_wide.h"
#include "errhandlingapi.h"
#include "shlobj.h"
#include "stringapiset.h"
#include "winerror.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {

const std::wstring kMyDocumentMarker = L"MyDocument:";
const std::wstring kWeChatFilesFolder = L"WeChat Files";
constexpr DWORD kValueBufferSize = 260;

// A string value read into the fixed 260-byte buffer, up to its terminator; false when it is missing
// or does not fit.
bool ReadAnsiValue(HKEY key, const std::string& name, std::string& out) {
    char buffer[kValueBufferSize] = {};
    DWORD size = sizeof(buffer);
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    size_t length = 0;
    while (length < size && buffer[length] != '\0')
        ++length;
    out.assign(buffer, length);
    return true;
}

// The user's Documents folder, or an empty text.
std::wstring DocumentsFolder() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path)))
        return std::wstring();
    return path;
}

std::wstring WithWeChatFiles(const std::wstring& folder) {
    return folder.empty() ? folder : folder + L"\\" + kWeChatFilesFolder;
}

} // namespace

AppQueryMgr::AppQueryMgr()
    : userUninstallKey_("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"),
      machineUninstallKey_("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"),
      machineWow64UninstallKey_("SOFTWARE\\Wow6432Node\\MicroSoft\\Windows\\CurrentVersion\\Uninstall\\"),
      displayNameValue_("DisplayName"), displayVersionValue_("DisplayVersion"),
      displayIconValue_("DisplayIcon"), weChatKey_(L"SOFTWARE\\Tencent\\Wechat\\"),
      weChatConfigFile_(L"Tencent\\WeChat\\All Users\\config\\3ebffe94.ini"),
      fileSavePathValue_(L"FileSavePath"), installerProductsKey_(L"Installer\\Products\\"),
      productIconValue_(L"ProductIcon"), productNameValue_(L"ProductName") {}

AppQueryMgr::AppQueryMgr(const AppQueryMgr& other) = default;

AppQueryMgr::AppQueryMgr(AppQueryMgr&& other) : AppQueryMgr(static_cast<const AppQueryMgr&>(other)) {}

AppQueryMgr::~AppQueryMgr() = default;

AppQueryMgr& AppQueryMgr::GetInstance() {
    static AppQueryMgr instance;
    return instance;
}

bool AppQueryMgr::SearchInstallApp(const std::wstring& appName) {
    return SearchInstallAppFromReg(HKEY_LOCAL_MACHINE, machineWow64UninstallKey_, appName, KEY_WOW64_32KEY) ||
           SearchInstallAppFromReg(HKEY_LOCAL_MACHINE, machineUninstallKey_, appName, KEY_WOW64_64KEY) ||
           SearchInstallAppFromReg(HKEY_CURRENT_USER, userUninstallKey_, appName, KEY_WOW64_64KEY);
}

bool AppQueryMgr::SearchInstallAppFromReg(HKEY root, const std::string& uninstallKey,
                                          const std::wstring& appName, unsigned long viewFlags) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, uninstallKey.c_str(), 0, KEY_READ | static_cast<REGSAM>(viewFlags), &key) !=
        ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR,
            L"SearchInstallAppFromReg, failed to open, errcode : " + std::to_wstring(GetLastError()),
            L"AppQueryMgr::SearchInstallAppFromReg");
        return false;
    }
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        char name[kValueBufferSize] = {};
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        found = SearchDisplayName(key, std::string(name, length), appName, viewFlags);
    }
    RegCloseKey(key);
    return found;
}

bool AppQueryMgr::SearchDisplayName(HKEY parentKey, const std::string& subKeyName,
                                    const std::wstring& appName, unsigned long viewFlags) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parentKey, subKeyName.c_str(), 0, KEY_READ | static_cast<REGSAM>(viewFlags), &key) !=
        ERROR_SUCCESS)
        return false;
    std::string displayName;
    if (!ReadAnsiValue(key, displayNameValue_, displayName) || platform::AnsiToWide(displayName) != appName) {
        RegCloseKey(key);
        return false;
    }
    std::string unused;
    ReadAnsiValue(key, displayVersionValue_, unused);
    std::string icon;
    std::wstring iconPath;
    if (ReadAnsiValue(key, displayIconValue_, icon)) {
        iconPath = platform::AnsiToWide(icon);
        AppManager::GetInstance()->UpdateAppIconPath(appName, iconPath);
    }
    UpdateProductIcon(appName, iconPath);
    RegCloseKey(key);
    return true;
}

void AppQueryMgr::CloseKey(HKEY key) {
    if (RegCloseKey(key) != ERROR_SUCCESS)
        Log(LOG_LEVEL_ERROR, L"RegCloseKey, close key failed.", L"AppQueryMgr::CloseKey");
}

void AppQueryMgr::UpdateProductIcon(const std::wstring& name, const std::wstring& iconPath) {
    if (!iconPath.empty())
        return;
    std::vector<std::wstring> products;
    if (!DE::Registry::GetKeys(HKEY_CLASSES_ROOT, installerProductsKey_, products, KEY_ALL_ACCESS) ||
        products.empty()) {
        Log(LOG_LEVEL_ERROR, L"UpdateProductIcon, status is error.", L"AppQueryMgr::UpdateProductIcon");
        return;
    }
    // Every product is looked at, so the last one of that name gives the icon.
    for (const auto& product : products) {
        if (product.empty())
            continue;
        std::wstring productName;
        if (!DE::Registry::GetValue(HKEY_CLASSES_ROOT, installerProductsKey_ + product, productNameValue_,
                                    productName, KEY_ALL_ACCESS) ||
            productName != name)
            continue;
        std::wstring icon;
        if (!DE::Registry::GetValue(HKEY_CLASSES_ROOT, installerProductsKey_ + product, productIconValue_,
                                    icon, KEY_ALL_ACCESS))
            icon.clear();
        AppManager::GetInstance()->UpdateAppIconPath(productName, icon);
    }
}

bool AppQueryMgr::ReadConfigFileValue(std::string& value) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData)))
        return false;
    std::wstring path = std::wstring(appData) + L"\\" + weChatConfigFile_;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    std::string content;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        content.append(chunk, n);
    std::fclose(file);
    // Read line by line until a read fails, the value is what the last read left: the last line, or an
    // empty text when the file ends with a line break (WeChat writes the folder without one).
    size_t lastBreak = content.rfind('\n');
    value = lastBreak == std::string::npos ? content : content.substr(lastBreak + 1);
    return true;
}

void AppQueryMgr::GetConfigFileSavePath(std::wstring& path) {
    std::string value;
    if (!ReadConfigFileValue(value) || value.empty())
        return;
    std::wstring folder = platform::Utf8ToWide(value);
    if (folder == kMyDocumentMarker)
        folder = DocumentsFolder();
    if (!folder.empty())
        path = WithWeChatFiles(folder);
}

std::wstring AppQueryMgr::GetFileSavePath() {
    std::wstring value;
    if (!DE::Registry::GetValue(HKEY_CURRENT_USER, weChatKey_, fileSavePathValue_, value, KEY_ALL_ACCESS) ||
        value.empty()) {
        std::wstring fromFile;
        GetConfigFileSavePath(fromFile);
        return fromFile;
    }
    if (value == kMyDocumentMarker)
        value = DocumentsFolder();
    return WithWeChatFiles(value);
}

void AppQueryMgr::GetDefaultFileSavePath(std::wstring& path) {
    GetConfigFileSavePath(path);
    if (path.empty() || path == kMyDocumentMarker)
        path = WithWeChatFiles(DocumentsFolder());
}

bool AppQueryMgr::IsFileSavePathExist() {
    std::wstring value;
    if (DE::Registry::GetValue(HKEY_CURRENT_USER, weChatKey_, fileSavePathValue_, value, KEY_ALL_ACCESS) &&
        !value.empty())
        return true;
    std::string fromFile;
    if (!ReadConfigFileValue(fromFile)) {
        Log(LOG_LEVEL_ERROR, L"IsFileSavePathExist, configPath not exist.",
            L"AppQueryMgr::IsFileSavePathExist");
        return false;
    }
    return !fromFile.empty();
}

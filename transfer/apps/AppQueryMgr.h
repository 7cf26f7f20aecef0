// What application migration asks of this PC: is an application of a given display name installed
// (the uninstall keys of both machine views and of the user), where is WeChat's data folder, and which
// icon belongs to an installed product. It keeps only constant texts; every operation opens and closes
// its own registry keys and files.
#pragma once

#include <string>

#include "Cargoline_export.h"
#include "windows.h"

class CARGOLINE_EXPORT AppQueryMgr {
  public:
    AppQueryMgr();
    AppQueryMgr(const AppQueryMgr& other);
    AppQueryMgr(AppQueryMgr&& other);
    ~AppQueryMgr();

    static AppQueryMgr& GetInstance();

    // An uninstall entry with exactly this display name (case-sensitive, whole text) exists in the
    // 32-bit or 64-bit machine view or the user's key; a match also records the application's icon.
    bool SearchInstallApp(const std::wstring& appName);
    // A WeChat data folder is configured (registry value or configuration file); the disk is not asked.
    bool IsFileSavePathExist();
    // WeChat's data folder, or an empty text.
    std::wstring GetFileSavePath();
    // The configuration file's folder when it names one; else an empty text or "MyDocument:" becomes
    // the default folder in Documents, and any other text is kept.
    void GetDefaultFileSavePath(std::wstring& path);
    // The configuration file's folder when it names one; the caller's text otherwise.
    void GetConfigFileSavePath(std::wstring& path);
    // With no icon from the uninstall entry, the icon of the Windows Installer product of that name.
    void UpdateProductIcon(const std::wstring& name, const std::wstring& iconPath);

  private:
    friend class AppManager;

    bool SearchInstallAppFromReg(HKEY root, const std::string& uninstallKey, const std::wstring& appName,
                                 unsigned long viewFlags);
    bool SearchDisplayName(HKEY parentKey, const std::string& subKeyName, const std::wstring& appName,
                           unsigned long viewFlags);
    void CloseKey(HKEY key);
    // The value the configuration file leaves, as read line by line; false when it cannot be opened.
    bool ReadConfigFileValue(std::string& value);

    std::string userUninstallKey_;
    std::string machineUninstallKey_;
    std::string machineWow64UninstallKey_;
    std::string displayNameValue_;
    std::string displayVersionValue_;
    std::string displayIconValue_;
    std::wstring weChatKey_;
    std::wstring weChatConfigFile_;
    std::wstring fileSavePathValue_;
    std::wstring installerProductsKey_;
    std::wstring productIconValue_;
    std::wstring productNameValue_;
};

// One installation of the product: the old version removed with its own uninstaller, running
// instances stopped, the files copied into the product folder with progress, the links, the
// uninstall entry and the product's registry key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace RelocraSetUp {

using ProgressCallback = std::function<void(int, std::wstring)>;
using FinishCallback = std::function<void()>;

// The fixed places of the product.
inline constexpr const wchar_t* kInstallRoot = L"C:\\Program Files\\Quarion";
inline constexpr const wchar_t* kProductFolderName = L"Relocra";
inline constexpr const wchar_t* kMainProgram = L"Relocra.exe";

class IRelocraClientInstaller {
  public:
    virtual ~IRelocraClientInstaller() = default;
    virtual std::wstring GetInstallPath() = 0;
    virtual void SetInstallPath(std::wstring path) = 0;
    virtual bool Reserved1() { return false; }
    virtual void Reserved2() {}
    virtual void Install(std::wstring version, std::wstring sourceDir, std::wstring installRoot,
                         ProgressCallback progress, FinishCallback finish, bool isImageInstall) = 0;
    virtual bool Reserved3() { return false; }
    virtual bool IsAlreadyInstalled(std::wstring& oldPath, std::wstring& oldVersion) = 0;
};

class RelocraClientInstaller : public IRelocraClientInstaller {
  public:
    // The process's installer object, made on first use.
    static RelocraClientInstaller* GetInstance();

    std::wstring GetInstallPath() override;
    void SetInstallPath(std::wstring path) override;
    void Install(std::wstring version, std::wstring sourceDir, std::wstring installRoot,
                 ProgressCallback progress, FinishCallback finish, bool isImageInstall) override;
    bool IsAlreadyInstalled(std::wstring& oldPath, std::wstring& oldVersion) override;

    // An installation over an installed version (oldVersion, found at oldPath).
    void Upgrade(const std::wstring& version, const std::wstring& sourceDir, const std::wstring& installRoot,
                 const std::wstring& oldPath, const std::wstring& oldVersion, ProgressCallback progress,
                 FinishCallback finish, bool isImageInstall);
    void ReportRegistering(const ProgressCallback& progress);
    void UninstallBeforeInstall(std::wstring oldPath, bool deleteRootPath);
    void InstallForFiles(std::wstring sourceDir, int span, std::wstring destDir, ProgressCallback progress);
    void MoveFolder(std::wstring sourceDir, std::wstring destDir, ProgressCallback progress, int span);
    void InstallForRegistry(std::wstring version, FinishCallback finish, bool isAlreadyInstalled,
                            bool isExistDeskLink, bool isImageInstall);
    void CreateDesktopShortCut(bool isAlreadyInstalled, bool isExistDeskLink, bool isImageInstall);
    void CreateStartMenuShortCut();
    void CreateUninstallEntry(std::wstring version);
    void CreateShortCut(const std::wstring& target, const std::wstring& arguments,
                        const std::wstring& linkPath, const std::wstring& iconPath);
    std::wstring GetDesktopLinkPath();
    bool IsExistDeskLink();

    // The source folder holds the product's main program; an installation from any other folder would
    // only remove what is installed.
    static bool HoldsPayload(const std::wstring& sourceDir);
    // The installation into installRoot would neither remove nor overwrite any of the payload: it lies
    // in no folder the installation clears before it copies, holds none of them, and does not hold the
    // folder the files go to. Judged on every spelling that reaches the folders.
    bool IsPayloadApart(const std::wstring& sourceDir, const std::wstring& installRoot);
    // Starts the command line hidden and waits for its end without a time limit.
    static bool StartProcessWithWaitFinish(const std::wstring& commandLine);
    // The folder a full path really names: every name without its trailing dots and blanks, 8.3
    // aliases replaced by the long names; false for a relative path, a "." or ".." name, or a link on
    // the way.
    static bool CanonicalFolder(const std::wstring& folder, std::wstring& canonical);
    // Whether a folder may be deleted with everything in it, judged on its canonical form: no drive
    // root, no system or shared folder, not the install root. The form judged goes to canonical.
    static bool IsDeletableFolder(const std::wstring& folder, std::wstring* canonical = nullptr);

    // Whether the last installation ran, put every file of the payload in place and registered the
    // product; set before the finish callback is called.
    bool IsInstallComplete() const { return installComplete_; }

    int64_t copiedSize = 0;
    int64_t totalFileSizeSum = 0;

  private:
    bool installComplete_ = false;
    bool copyFailed_ = false;
    bool registerFailed_ = false;
};

// The UI language is Chinese ("zh-cn" or "zh_cn" in any letter case).
bool ChineseUiLanguage();

} // namespace RelocraSetUp

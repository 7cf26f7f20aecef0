#include "RelocraSetup.h"

#include <cwchar>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "InstallMainWnd.h"
#include "ProcessHelpers.h"
#include "RelocraClientInstaller.h"
#include "SetupLog.h"
#include "UIlib.h"
#include "shellapi.h"
#include "windows.h"

using RelocraSetUp::kInstallRoot;
using RelocraSetUp::kMainProgram;
using RelocraSetUp::kProductFolderName;

namespace {

std::wstring g_resourceFolder;

void InitResourcePath(const std::wstring& programFolder) {
    std::wstring resources = programFolder + L"\\res\\";
    DuiLib::CPaintManagerUI::SetResourcePath(resources.c_str());
    DuiLib::UICulture::GetInstance()->SetResourceFolder(DuiLib::CPaintManagerUI::GetResourcePath() +
                                                        L"values\\");
}

bool HasInstallPath(const wchar_t* key) {
    std::wstring path;
    return DE::Registry::GetValue(HKEY_LOCAL_MACHINE, key, L"InstallPath", path, KEY_ALL_ACCESS);
}

bool IsMode(int argc, LPWSTR* argv, const wchar_t* mode) {
    return argc == 5 && argv && argv[4] && std::wcscmp(argv[4], mode) == 0;
}

// One installer at a time on the machine: two would each clear and fill the same folders, and the
// product would be left with the files of both versions.
const wchar_t* kInstallerMutex = L"Global\\RelocraSetup.Installing";
// How long a second installer waits for the first to end.
constexpr DWORD kInstallerWaitMs = 5 * 60 * 1000;

class InstallerTurn {
  public:
    InstallerTurn() : mutex_(CreateMutexW(nullptr, FALSE, kInstallerMutex)) {
        if (!mutex_)
            return;
        // An installer that ended in the middle leaves the mutex abandoned: the turn is this one's, and the
        // installation clears what it left.
        DWORD waited = WaitForSingleObject(mutex_, kInstallerWaitMs);
        owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~InstallerTurn() {
        if (owned_)
            ReleaseMutex(mutex_);
        if (mutex_)
            CloseHandle(mutex_);
    }
    InstallerTurn(const InstallerTurn&) = delete;
    InstallerTurn& operator=(const InstallerTurn&) = delete;
    bool Owned() const { return owned_; }

  private:
    HANDLE mutex_;
    bool owned_ = false;
};

} // namespace

bool IsITVersion() {
    static const wchar_t* keys64[] = {L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo",
                                      L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Kestra",
                                      L"SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Framework"};
    static const wchar_t* keys32[] = {L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\vireo",
                                      L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Kestra",
                                      L"SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Framework"};
    const wchar_t** keys = SystemEnvironmentInfo::IsWin64OS() ? keys64 : keys32;
    for (int i = 0; i < 3; ++i)
        if (HasInstallPath(keys[i]))
            return true;
    return false;
}

bool IsStartRelocra(int argc, LPWSTR* argv) {
    return IsMode(argc, argv, L"1");
}

bool IsImageInstall(int argc, LPWSTR* argv) {
    return IsMode(argc, argv, L"2");
}

bool SilentInstall(int argc, LPWSTR* argv) {
    bool startAfter = IsStartRelocra(argc, argv);
    bool imageInstall = IsImageInstall(argc, argv);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"silent install with isStartRelocra = " << startAfter);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"silent install with isImageInstall = " << imageInstall);
    auto* installer = RelocraSetUp::RelocraClientInstaller::GetInstance();
    installer->SetInstallPath(kInstallRoot);
    // Like the window, the silent run makes the install root (one level) so the copy has a place.
    if (GetFileAttributesW(kInstallRoot) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryW(kInstallRoot, nullptr);
    installer->Install(argv[2], argv[1], kInstallRoot, nullptr, nullptr, imageInstall);
    // Nothing is started that was not installed.
    if (startAfter && installer->IsInstallComplete()) {
        std::wstring productFolder = std::wstring(kInstallRoot) + L"\\" + kProductFolderName;
        std::wstring program = productFolder + L"\\" + kMainProgram;
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"start exeFullName=" << program);
        RunElevated(program, FolderOutsideProduct());
    }
    return installer->IsInstallComplete();
}

int IsInstallRelocra() {
    RelocraSetUp::InstallMainWnd* window = RelocraSetUp::GetInstallMainWnd();
    if (!window) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"InstallMainWnd is nullptr");
        return SETUP_EXIT_NOT_INSTALLED;
    }
    bool notStarted = window->IsInstallNotStarted();
    // Installed only after a complete copy and registration: an installation that could not start, was
    // refused (the payload gone after the window opened) or left files out did not install the product.
    bool installed = window->IsInstalled();
    RelocraSetUp::DestroyInstallMainWnd();
    return notStarted || !installed ? SETUP_EXIT_NOT_INSTALLED : SETUP_EXIT_INSTALLED;
}

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    QrLogger::GetInstance()->InitProcessLogger();
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"main start");
    // Started from a prompt in the product folder, or by the product with its own folder as the current
    // one, the installer would hold a folder that the upgrade has to remove.
    if (!SetCurrentDirectoryW(FolderOutsideProduct().c_str()))
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to leave the current folder. error=" << GetLastError());
    WCHAR modulePath[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    std::wstring programPath(modulePath, length);
    size_t slash = programPath.find_last_of(L"\\/");
    if (length == 0 || length >= MAX_PATH || slash == std::wstring::npos) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to get cur module path. error=" << GetLastError());
        return SETUP_EXIT_BAD_START;
    }
    std::wstring programFolder = programPath.substr(0, slash);
    EnableDpiAwareness();
    DuiLib::CPaintManagerUI::SetInstance(instance);
    InitResourcePath(programFolder);
    DuiLib::UICulture::GetInstance()->SetLanguage(DE::AnsiToWide(SystemInfo().GetCurrentUserLanguage()),
                                                  true);

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
    if (!argv || argc < 4) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"RelocraSetup argvc is invalid, value is " << argc);
        if (argv)
            LocalFree(argv);
        return SETUP_EXIT_BAD_START;
    }
    int exitCode = SETUP_EXIT_INSTALLED;
    InstallerTurn turn;
    if (!turn.Owned()) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"another installation is running; this one ends without installing");
        exitCode = SETUP_EXIT_NOT_INSTALLED;
    } else if (IsITVersion()) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"IsITVersion, not support");
        exitCode = SETUP_EXIT_IT_VERSION;
    } else {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"RelocraSetup version is " << argv[2]);
        if (!RelocraSetUp::RelocraClientInstaller::HoldsPayload(argv[1])) {
            // The old version would be removed and nothing put in its place.
            SETUP_LOG(LOG_LEVEL_ERROR, L"no product files in " << argv[1]);
            exitCode = SETUP_EXIT_BAD_START;
        } else if (!RelocraSetUp::RelocraClientInstaller::GetInstance()->IsPayloadApart(argv[1],
                                                                                        kInstallRoot)) {
            // Clearing the old folders would delete the files that were to be installed.
            SETUP_LOG(LOG_LEVEL_ERROR, L"the payload lies in a folder the installation clears: " << argv[1]);
            exitCode = SETUP_EXIT_BAD_START;
        } else if (std::wcscmp(argv[3], L"silent") == 0) {
            SETUP_LOG(LOG_LEVEL_PROGRESS, L"silent install");
            exitCode = SilentInstall(argc, argv) ? SETUP_EXIT_INSTALLED : SETUP_EXIT_NOT_INSTALLED;
        } else {
            SETUP_LOG(LOG_LEVEL_PROGRESS, L"unsilent install");
            if (!RelocraSetUp::ShowInstallMainWnd(argc, argv)) {
                exitCode = SETUP_EXIT_BAD_START;
            } else {
                DuiLib::CPaintManagerUI::MessageLoop();
                exitCode = IsInstallRelocra();
            }
        }
    }
    LocalFree(argv);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"main end, exit code " << exitCode);
    return exitCode;
}

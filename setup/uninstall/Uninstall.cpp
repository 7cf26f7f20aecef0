#include "Uninstall.h"

#include <cwchar>
#include <string>

#include "Chassislink.h"
#include "DEStringHelpers.h"
#include "ProcessHelpers.h"
#include "SetupLog.h"
#include "UIlib.h"
#include "UninstallMainWnd.h"
#include "UninstallUtils.h"
#include "shellapi.h"
#include "shlwapi.h"
#include "windows.h"

using RelocraUninstall::UninstallUtils;

namespace {

constexpr const wchar_t* kCommonDataFolder = L"C:\\ProgramData\\Vaved\\Relocra";

void InitResourcePath(const std::wstring& moduleFolder) {
    std::wstring resources = moduleFolder + L"\\res\\";
    DuiLib::CPaintManagerUI::SetResourcePath(resources.c_str());
    if (auto* culture = DuiLib::UICulture::GetInstance())
        culture->SetResourceFolder(resources + L"values\\");
}

} // namespace

bool SilentUninstall(const bool& beforeInstall, const bool& deleteRootPath) {
    if (!UninstallUtils::MayRemoveProduct())
        return false;
    // Read before anything goes: the folder whose copies a cut upgrade left, also when it is gone itself.
    const std::wstring recorded = UninstallUtils::RecordedAppPath();
    RelocraSetUp::KillRelocraProcess();
    std::wstring appPath =
        UninstallUtils::RenameAndDelete(deleteRootPath, std::wstring(), false, beforeInstall);
    UninstallUtils::DeleteTaskbarPin();
    // The uninstall entry stays while files of the product do: it is what runs this program again.
    bool filesGone = appPath.empty() || UninstallUtils::ProductFilesGone(appPath, std::wstring());
    // The installer that runs this program before it installs deals with its own copies.
    const std::wstring copiesBeside = appPath.empty() ? recorded : appPath;
    if (!beforeInstall && !copiesBeside.empty() && !UninstallUtils::RemoveUpgradeCopies(copiesBeside))
        filesGone = false;
    // The registry keys go after every step that reads AppPath from them.
    if (!beforeInstall && filesGone)
        UninstallUtils::DeleteAllReg();
    UninstallUtils::DeleteDesktopLink();
    UninstallUtils::DeleteStartMenuLink();
    if (!beforeInstall)
        UninstallUtils::DeleteAllFiles(kCommonDataFolder, std::wstring(), true, false);
    if (appPath.empty())
        return filesGone;
    if (!filesGone)
        return false; // nor the batch file: this program stays to be run again
    // The batch file removes this program with the folder: only once nothing else of the product is left,
    // so that a run cut short before can be finished by running this program again.
    if (beforeInstall)
        UninstallUtils::ForgetRecord(appPath);
    else
        UninstallUtils::StartBatch(appPath);
    return true;
}

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    QrLogger::GetInstance()->InitProcessLogger();
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return UNINSTALL_EXIT_BAD_COMMAND_LINE;
    // Whole, case-sensitive matches only: "\s" or "-S" is no switch.
    bool silent = false;
    bool beforeInstall = false;
    bool deleteRootPath = false;
    for (int i = 0; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"\\S") == 0 || std::wcscmp(argv[i], L"/S") == 0)
            silent = true;
        else if (std::wcscmp(argv[i], L"uninstallBeforeInstall") == 0)
            beforeInstall = true;
        else if (std::wcscmp(argv[i], L"deleteRootPath") == 0)
            deleteRootPath = true;
    }
    LocalFree(argv);
    if (silent) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"silent uninstall with beforeInstall = "
                                          << beforeInstall << L", deleteRootPath = " << deleteRootPath);
        return SilentUninstall(beforeInstall, deleteRootPath) ? UNINSTALL_EXIT_DONE
                                                              : UNINSTALL_EXIT_NOT_REMOVED;
    }

    WCHAR moduleFolder[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, moduleFolder, MAX_PATH) == 0 || !PathRemoveFileSpecW(moduleFolder)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to get cur module path. error=" << GetLastError());
        return UNINSTALL_EXIT_DONE;
    }
    EnableDpiAwareness();
    DuiLib::CPaintManagerUI::SetInstance(instance);
    InitResourcePath(moduleFolder);
    if (auto* culture = DuiLib::UICulture::GetInstance())
        culture->SetLanguage(DE::AnsiToWide(SystemInfo().GetCurrentUserLanguage()), true);
    return RelocraUninstall::RunUninstallMainWnd() ? UNINSTALL_EXIT_DONE : UNINSTALL_EXIT_NOT_REMOVED;
}

#include "RelocraClientInstaller.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <vector>

#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "ProcessHelpers.h"
#include "SetupLog.h"
#include "UIlib.h"
#include "Chassislink.h"
#include "combaseapi.h"
#include "processes.h"
#include "securec.h"
#include "shlobj.h"
#include "shobjidl.h"
#include "windows.h"

namespace RelocraSetUp {
namespace {

const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra";
const wchar_t* kProductKey = L"SOFTWARE\\Relocra";
const wchar_t* kDataFolder = L"C:\\ProgramData\\Vaved\\Relocra";
const wchar_t* kChineseName = L"\u6cf0\u8428\u745e";          // 泰萨瑞
const wchar_t* kChineseLinkName = L"\u6cf0\u8428 \u745e.lnk"; // 泰萨 瑞.lnk
const wchar_t* kEnglishName = L"Tessary Desk";
const wchar_t* kPublisher = L"Quarion Co., Ltd.";

// The install path is one per process, shared by every installer object.
std::mutex g_pathMutex;
std::wstring g_installPath;

void Report(const ProgressCallback& progress, int value, const wchar_t* textId) {
    if (!progress)
        return;
    DuiLib::UICulture* culture = DuiLib::UICulture::GetInstance();
    progress(value, culture ? culture->GetString(textId) : std::wstring());
}

// A narrow (ANSI) path that names the same file as the wide one; false when the code page cannot
// carry every character (the narrow call would then reach another name).
bool NarrowPath(const std::wstring& wide, std::string& narrow) {
    narrow = DE::WideToAnsi(wide);
    return !narrow.empty() && DE::AnsiToWide(narrow) == wide;
}

std::wstring Upper(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Removes a folder with everything in it, when the guard allows it.
void DeleteFolderTree(const std::wstring& folder) {
    if (!RelocraClientInstaller::IsDeletableFolder(folder)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"refuse to delete folder " << folder);
        return;
    }
    std::string narrow;
    if (NarrowPath(folder, narrow))
        DE::DeleteDeepDirectory(narrow.c_str());
    else
        DE::DeleteDeepDirectoryW(folder);
}

bool WriteString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    return DE::Registry::SetValue(HKEY_LOCAL_MACHINE, key, name, value, KEY_ALL_ACCESS);
}

std::wstring LinkName() {
    return ChineseUiLanguage() ? kChineseLinkName : std::wstring(kEnglishName) + L".lnk";
}

std::wstring SpecialFolder(int csidl) {
    WCHAR folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE))
        return L"";
    return folder;
}

} // namespace

bool ChineseUiLanguage() {
    std::string language = ToLowerAnsi(SystemInfo().GetCurrentUserLanguage());
    return language == "zh-cn" || language == "zh_cn";
}

RelocraClientInstaller* RelocraClientInstaller::GetInstance() {
    static auto* installer = new RelocraClientInstaller();
    return installer;
}

std::wstring RelocraClientInstaller::GetInstallPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_installPath;
}

void RelocraClientInstaller::SetInstallPath(std::wstring path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_installPath = std::move(path);
}

bool RelocraClientInstaller::IsDeletableFolder(const std::wstring& folder) {
    std::wstring path = folder;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    // Only a full path on a drive: anything relative would resolve against the current folder.
    if (path.size() < 4 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    std::vector<std::wstring> parts;
    for (size_t start = 3; start <= path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring part = Upper(path.substr(start, end - start));
        // Empty, "." or ".." components could climb out of what the path seems to name.
        if (part.empty() || part.find_first_not_of(L". ") == std::wstring::npos)
            return false;
        parts.push_back(part);
        start = end + 1;
    }
    const std::wstring& top = parts[0];
    if (top == L"WINDOWS")
        return false; // the system folder and everything in it
    if (parts.size() == 1 && (top == L"PROGRAM FILES" || top == L"PROGRAM FILES (X86)" ||
                              top == L"PROGRAMDATA" || top == L"USERS"))
        return false;
    if (parts.size() == 2 && top == L"USERS")
        return false; // a profile, or the shared Public folder
    if (Upper(path) == Upper(kInstallRoot))
        return false;
    return true;
}

bool RelocraClientInstaller::IsAlreadyInstalled(std::wstring& oldPath, std::wstring& oldVersion) {
    if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kProductKey, L"AppPath", oldPath, KEY_ALL_ACCESS) &&
        !oldPath.empty()) {
        DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kProductKey, L"ProductVersion", oldVersion,
                               KEY_ALL_ACCESS);
        return true;
    }
    return false;
}

void RelocraClientInstaller::Install(std::wstring version, std::wstring sourceDir, std::wstring installRoot,
                                     ProgressCallback progress, FinishCallback finish, bool isImageInstall) {
    installRoot = DE::ExcludeTrailingPathDelimiter(installRoot);
    std::wstring oldPath, oldVersion;
    bool isAlreadyInstalled = IsAlreadyInstalled(oldPath, oldVersion);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"isAlreadyInstalled " << isAlreadyInstalled);
    bool isExistDeskLink = false;
    if (isAlreadyInstalled) {
        // Whether the old folder is the product's is decided now: the old uninstaller removes the
        // files that tell.
        bool holdsProduct =
            DE::FileExists(oldPath + L"\\" + kMainProgram) || DE::FileExists(oldPath + L"\\Uninstall.exe");
        if (progress) {
            Report(progress, 30, L"IDS_RELOCRA_INSTALL_UI_INSTALL_UNINSTALLOLD");
            Sleep(500);
        }
        isExistDeskLink = IsExistDeskLink();
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"isExistDeskLinkBeforeUnInstall " << isExistDeskLink);
        UninstallBeforeInstall(oldPath, installRoot != oldPath);
        if (holdsProduct)
            DeleteFolderTree(oldPath);
        else
            SETUP_LOG(LOG_LEVEL_ERROR, L"old AppPath holds no product files, not deleted: " << oldPath);
    } else {
        DeleteFolderTree(std::wstring(kInstallRoot) + L"\\" + kProductFolderName);
        DeleteFolderTree(kDataFolder);
    }
    KillRelocraProcess();
    if (!(isAlreadyInstalled && installRoot == oldPath)) {
        installRoot += std::wstring(L"\\") + kProductFolderName;
        CreateDirectoryW(installRoot.c_str(), nullptr);
        SetInstallPath(installRoot);
    }
    InstallForFiles(sourceDir, isAlreadyInstalled ? 40 : 70, installRoot, progress);
    InstallForRegistry(version, finish, isAlreadyInstalled, isExistDeskLink, isImageInstall);
}

void RelocraClientInstaller::UninstallBeforeInstall(std::wstring oldPath, bool deleteRootPath) {
    std::wstring commandLine = L"\"" + oldPath + L"\\Uninstall.exe\" \\S uninstallBeforeInstall";
    if (deleteRootPath)
        commandLine += L" deleteRootPath";
    if (!StartProcessWithWaitFinish(commandLine))
        SETUP_LOG(LOG_LEVEL_ERROR, L"Call Uninstall failed.");
}

bool RelocraClientInstaller::StartProcessWithWaitFinish(const std::wstring& commandLine) {
    WCHAR buffer[MAX_PATH] = {};
    errno_t copied = wcscpy_s(buffer, MAX_PATH, commandLine.c_str());
    if (copied != 0) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"wcscpy_s ret = " << copied);
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, buffer, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"CreateProcess failed. getLastError:" << GetLastError());
        return false;
    }
    bool ok = true;
    if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_FAILED) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"WaitForSingleObject failed. getLastError:" << GetLastError());
        ok = false;
    }
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return ok;
}

void RelocraClientInstaller::InstallForFiles(std::wstring sourceDir, int span, std::wstring destDir,
                                             ProgressCallback progress) {
    std::vector<std::wstring> files;
    DE::GetFolderAllFile(sourceDir, files);
    for (const auto& file : files) {
        int64_t size = DE::FileSize(file);
        if (size > 0)
            totalFileSizeSum += size;
    }
    if (totalFileSizeSum == 0) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"totalFileSizeSum is 0");
        return;
    }
    MoveFolder(sourceDir, destDir, progress, span);
    if (progress) {
        Report(progress, 90, L"IDS_RELOCRA_INSTALL_UI_INSTALL_UPDATEREGISTER");
        Sleep(500);
    }
}

void RelocraClientInstaller::MoveFolder(std::wstring sourceDir, std::wstring destDir,
                                        ProgressCallback progress, int span) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((sourceDir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name == L"." || name == L"..")
                continue;
            std::wstring sub = destDir + L"\\" + name;
            CreateDirectoryW(sub.c_str(), nullptr);
            MoveFolder(sourceDir + L"\\" + name, sub, progress, span);
            continue;
        }
        std::wstring source = sourceDir + L"\\" + name;
        std::wstring dest = destDir + L"\\" + name;
        std::string narrowSource, narrowDest;
        bool copied = NarrowPath(source, narrowSource) && NarrowPath(dest, narrowDest) &&
                      DE::CopyFileWithSecurityAttr(narrowSource.c_str(), narrowDest.c_str(), nullptr) == 1;
        // The fall-back copies by the wide path; the payload stays as it is.
        if (!copied && !CopyFileW(source.c_str(), dest.c_str(), FALSE))
            SETUP_LOG(LOG_LEVEL_ERROR, L"fail to move file " << name << L", error:" << GetLastError());
        copiedSize += DE::FileSize(dest);
        int64_t value = 90 - span;
        if (copiedSize <= totalFileSizeSum && totalFileSizeSum != 0)
            value = copiedSize * span / totalFileSizeSum - span + 90;
        Report(progress, static_cast<int>(value), L"IDS_RELOCRA_INSTALL_COPY_FILE");
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void RelocraClientInstaller::InstallForRegistry(std::wstring version, FinishCallback finish,
                                                bool isAlreadyInstalled, bool isExistDeskLink,
                                                bool isImageInstall) {
    CreateDesktopShortCut(isAlreadyInstalled, isExistDeskLink, isImageInstall);
    CreateStartMenuShortCut();
    CreateUninstallEntry(version);
    WriteString(kProductKey, L"AppPath", GetInstallPath());
    WriteString(kProductKey, L"ProductVersion", version);
    WriteString(kProductKey, L"InstallBy", L"2");
    if (finish)
        finish();
}

void RelocraClientInstaller::CreateDesktopShortCut(bool isAlreadyInstalled, bool isExistDeskLink,
                                                   bool isImageInstall) {
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"begin create desktop shortcut");
    std::wstring exePath = GetInstallPath() + L"\\" + kMainProgram;
    if (!DE::FileExists(exePath)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"exePath is not a valid file");
        return;
    }
    if (isImageInstall) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"ImageInstall, can not link in desktop");
        return;
    }
    std::wstring linkPath = GetDesktopLinkPath();
    if (!isAlreadyInstalled || isExistDeskLink)
        CreateShortCut(exePath, L"", linkPath, L"");
}

void RelocraClientInstaller::CreateStartMenuShortCut() {
    std::wstring exePath = GetInstallPath() + L"\\" + kMainProgram;
    if (!DE::FileExists(exePath)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"exePath is not a valid file");
        return;
    }
    CreateShortCut(exePath, L"", SpecialFolder(CSIDL_PROGRAMS) + L"\\" + LinkName(), L"");
}

void RelocraClientInstaller::CreateUninstallEntry(std::wstring version) {
    if (!WriteString(kUninstallKey, L"DisplayName", ChineseUiLanguage() ? kChineseName : kEnglishName)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"RegistryUtils SetValue failed.");
        return;
    }
    std::wstring path = GetInstallPath();
    // Quoted, so that Windows cannot take a prefix of a path with blanks for the program.
    WriteString(kUninstallKey, L"UninstallString", L"\"" + path + L"\\Uninstall.exe\"");
    WriteString(kUninstallKey, L"DisplayIcon", path + L"\\res\\drawable\\Relocra.ico");
    WriteString(kUninstallKey, L"DisplayVersion", version);
    WriteString(kUninstallKey, L"Publisher", kPublisher);
}

void RelocraClientInstaller::CreateShortCut(const std::wstring& target, const std::wstring& arguments,
                                            const std::wstring& linkPath, const std::wstring& iconPath) {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        link->SetPath(target.c_str());
        size_t slash = target.find_last_of(L"/\\");
        link->SetWorkingDirectory(slash == std::wstring::npos ? L"" : target.substr(0, slash).c_str());
        link->SetArguments(arguments.c_str());
        if (!iconPath.empty())
            link->SetIconLocation(iconPath.c_str(), 0);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (FAILED(file->Save(linkPath.c_str(), FALSE)))
                SETUP_LOG(LOG_LEVEL_ERROR, L"fail to save link " << linkPath);
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
}

std::wstring RelocraClientInstaller::GetDesktopLinkPath() {
    return SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + LinkName();
}

bool RelocraClientInstaller::IsExistDeskLink() {
    std::wstring desktop = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    for (const wchar_t* name :
         {L"Relocra.lnk", L"\u6cf0\u8428\u745e.lnk", L"\u6cf0\u8428 \u745e.lnk", L"Tessary Desk.lnk"})
        if (DE::FileExists(desktop + L"\\" + name))
            return true;
    return false;
}

} // namespace RelocraSetUp

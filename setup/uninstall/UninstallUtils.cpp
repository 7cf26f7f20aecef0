#include "UninstallUtils.h"

#include <thread>

#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "ProcessHelpers.h"
#include "ProductFolder.h"
#include "RelocraClientInstaller.h"
#include "RestartSchedule.h"
#include "SetupLog.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "shobjidl.h"
#include "windows.h"

namespace RelocraUninstall {
namespace {

constexpr const wchar_t* kProductKey = L"SOFTWARE\\Relocra";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra";
constexpr const wchar_t* kOrvaneUserKey = L"SOFTWARE\\Quarion\\Orvane\\Relocra";
constexpr const wchar_t* kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr const wchar_t* kBatchFile = L"uninstalleddeldir.bat";
constexpr const wchar_t* kAllowList = L"qr_pc_app_migration_config.xml";
constexpr const wchar_t* kOldSuffix = L".old";
constexpr const wchar_t* kLinkNames[] = {L"Relocra.lnk", L"\x6CF0\x8428\x745E.lnk",
                                         L"\x6CF0\x8428 \x745E.lnk", L"Tessary Desk.lnk"};
constexpr DWORD kNameChars = 260;

bool IsLinkedFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsKeptName(const std::wstring& name) {
    return name == kBatchFile || name == kAllowList;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The running program's own path; empty when it cannot be had.
std::wstring OwnProgram() {
    WCHAR module[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(module, length);
}

// The folder the running program lies in, as the walkers judge it; empty when it cannot be told.
std::wstring OwnFolder() {
    std::wstring path = OwnProgram();
    size_t slash = path.find_last_of(L"\\/");
    std::wstring own;
    if (slash == std::wstring::npos ||
        !RelocraSetUp::RelocraClientInstaller::CanonicalFolder(path.substr(0, slash), own))
        return std::wstring();
    return own;
}

// What the walkers leave in place until nothing else of the product is left: the uninstaller that runs
// (so that it can be run again when it is cut short) and its record (so that the folder is still known
// for the product's).
bool IsLeftForLast(const std::wstring& dir, const std::wstring& name) {
    if (name == RelocraSetUp::kUninstallRecord)
        return true;
    static const std::wstring own = OwnProgram();
    return !own.empty() && SamePath(dir + L"\\" + name, own);
}

void DeleteLinksIn(int csidl) {
    wchar_t folder[MAX_PATH] = {};
    LPITEMIDLIST list = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) && list) {
        SHGetPathFromIDListW(list, folder);
        CoTaskMemFree(list);
    }
    for (const wchar_t* name : kLinkNames) {
        std::wstring link = std::wstring(folder) + L"\\" + name;
        if (!DeleteFileW(link.c_str()))
            SETUP_LOG(LOG_LEVEL_ERROR, L"DeleteFile fail.");
    }
}

// Removes the folder's own item (not the program in it) from the pinned list.
void UnpinFolder(const std::wstring& appPath) {
    IShellItem* item = nullptr;
    if (FAILED(SHCreateItemFromParsingName(appPath.c_str(), nullptr, IID_IShellItem,
                                           reinterpret_cast<void**>(&item))))
        return;
    IStartMenuPinnedList* pinned = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_StartMenuPin, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IStartMenuPinnedList, reinterpret_cast<void**>(&pinned)))) {
        pinned->RemoveFromList(item);
        pinned->Release();
    }
    item->Release();
}

// This program runs from the folder (as the walkers judge it): the uninstaller removes only the folder
// it was installed into.
bool RunsFrom(const std::wstring& folder) {
    std::wstring own = OwnFolder();
    return !own.empty() && SamePath(own, folder);
}

// The record goes in before the first file is renamed; a record that was there already stays as it is.
void WriteRecord(const std::wstring& appPath) {
    std::wstring record = appPath + L"\\" + RelocraSetUp::kUninstallRecord;
    HANDLE file =
        CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS)
            SETUP_LOG(LOG_LEVEL_ERROR, L"fail to write the uninstall record, error:" << GetLastError());
        return;
    }
    std::string text = "Relocra is being removed from " + DE::WideToUtf8(appPath) + "\r\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// AppPath as the registry holds it; false when it is missing or empty.
bool ReadAppPath(std::wstring& appPath) {
    return DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kProductKey, L"AppPath", appPath, KEY_ALL_ACCESS) &&
           !appPath.empty();
}

// The folder of the program the uninstall entry lists (quoted or bare), as the walkers judge it; empty
// without one.
std::wstring EntryFolder() {
    std::wstring listed;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", listed,
                                KEY_ALL_ACCESS))
        return std::wstring();
    if (listed.size() >= 2 && listed.front() == L'"') {
        size_t close = listed.find(L'"', 1);
        listed = listed.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    size_t slash = listed.find_last_of(L"\\/");
    std::wstring folder;
    if (slash == std::wstring::npos ||
        !RelocraSetUp::RelocraClientInstaller::CanonicalFolder(listed.substr(0, slash), folder))
        return std::wstring();
    return folder;
}

// Where the installer puts the product, as the walkers judge it.
std::wstring InstalledFolder() {
    std::wstring installed;
    RelocraSetUp::RelocraClientInstaller::CanonicalFolder(
        std::wstring(RelocraSetUp::kInstallRoot) + L"\\" + RelocraSetUp::kProductFolderName, installed);
    return installed;
}

// Without AppPath (an installation cut before it wrote it, or an uninstall cut after the registry keys went):
// the folder this program runs from, when it is the product's and known for it: the uninstall entry names
// it, it keeps the uninstaller's record, or it is where the installer puts the product. An uninstaller of an
// unpacked copy of the product elsewhere finds none.
std::wstring OwnProductFolder() {
    std::wstring own = OwnFolder();
    if (own.empty() || !RelocraSetUp::IsProductFolder(own))
        return std::wstring();
    if (!DE::FileExists(own + L"\\" + RelocraSetUp::kUninstallRecord) && !SamePath(own, EntryFolder()) &&
        !SamePath(own, InstalledFolder()))
        return std::wstring();
    return UninstallUtils::ValidAppPath(own);
}

// The install folder the pin and the walk act on: AppPath's, or without it the product folder this program
// runs from; empty (logged) when there is none.
std::wstring InstallFolder() {
    std::wstring appPath;
    if (!ReadAppPath(appPath)) {
        std::wstring own = OwnProductFolder();
        if (!own.empty())
            return own;
    }
    return UninstallUtils::GetAppPath();
}

// Calls visit(folder, name) for each file below dir that the uninstall deals with: the names it keeps and
// the files it leaves for last are passed over, folders named exclude are not looked into, nor are links,
// whose files belong to the folder they point at.
template <typename Visit>
void ForEachOwnFile(const std::wstring& dir, const std::wstring& exclude, const Visit& visit) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L".." || IsKeptName(name))
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if ((exclude.empty() || name != exclude) && !IsLinkedFolder(data.dwFileAttributes))
                ForEachOwnFile(dir + L"\\" + name, exclude, visit);
            continue;
        }
        if (!IsLeftForLast(dir, name))
            visit(dir, name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Deletes a folder tree whole, the kept names too (no batch file runs there); what cannot go now goes at the
// restart. A linked folder goes, not what it points at.
void DeleteTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring path = dir + L"\\" + name;
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                if (!DeleteFileW(path.c_str()) && DE::FileExists(path))
                    MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
            } else if (IsLinkedFolder(data.dwFileAttributes)) {
                RemoveDirectoryW(path.c_str());
            } else {
                DeleteTree(path);
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (!RemoveDirectoryW(dir.c_str()) && PathFileExistsW(dir.c_str()))
        MoveFileExW(dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Every file below dir (not through linked folders), by its path below root.
void CollectFiles(const std::wstring& root, const std::wstring& dir, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back((dir + L"\\" + name).substr(root.size() + 1));
        else if (!IsLinkedFolder(data.dwFileAttributes))
            CollectFiles(root, dir + L"\\" + name, files);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// The files named for the log: the first ten and how many more.
std::wstring Listed(const std::vector<std::wstring>& left) {
    std::wstring names;
    for (size_t i = 0; i < left.size() && i < 10; ++i)
        names += (i ? L", " : L"") + left[i];
    if (left.size() > 10)
        names += L" and " + std::to_wstring(left.size() - 10) + L" more";
    return names;
}

// The files below root that are still there and go neither with the batch file nor at the restart, by their
// path below root.
void CollectLeft(const std::wstring& root, const std::wstring& exclude,
                 const std::vector<std::wstring>& atRestart, std::vector<std::wstring>& left) {
    ForEachOwnFile(root, exclude, [&](const std::wstring& dir, const std::wstring& name) {
        std::wstring relative = (dir + L"\\" + name).substr(root.size() + 1);
        bool deletedAtRestart = false;
        for (const auto& scheduled : atRestart)
            deletedAtRestart = deletedAtRestart || SamePath(scheduled, relative);
        if (!deletedAtRestart)
            left.push_back(relative);
    });
}

} // namespace

std::wstring UninstallUtils::GetAppPath() {
    std::wstring appPath;
    if (!DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kProductKey, L"AppPath", appPath, KEY_ALL_ACCESS)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"Registry::GetValue failed");
        return std::wstring();
    }
    return ValidAppPath(appPath);
}

std::wstring UninstallUtils::ValidAppPath(std::wstring appPath) {
    if (!appPath.empty() && appPath.back() == L'\\')
        appPath.pop_back();
    // The walkers delete everything below the folder: a drive root or a system or shared folder that
    // a damaged value names, in whatever spelling, is left alone, and the walk goes through the
    // folder that was judged.
    std::wstring canonical;
    if (!RelocraSetUp::RelocraClientInstaller::IsDeletableFolder(appPath, &canonical) ||
        !PathFileExistsW(canonical.c_str())) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"appPath is not a valid folder");
        return std::wstring();
    }
    return canonical;
}

std::wstring UninstallUtils::RecordedAppPath() {
    std::wstring value;
    if (!ReadAppPath(value))
        return std::wstring();
    if (value.back() == L'\\')
        value.pop_back();
    std::wstring canonical;
    if (!RelocraSetUp::RelocraClientInstaller::IsDeletableFolder(value, &canonical))
        return std::wstring();
    return canonical;
}

bool UninstallUtils::RemoveUpgradeCopies(const std::wstring& productFolder) {
    bool gone = true;
    for (const std::wstring& copy : RelocraSetUp::UpgradeCopies(productFolder)) {
        if (!PathFileExistsW(copy.c_str()))
            continue;
        std::wstring canonical;
        if (!RelocraSetUp::RelocraClientInstaller::IsDeletableFolder(copy, &canonical)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"refuse to delete folder " << copy);
            gone = false;
            continue;
        }
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"an interrupted upgrade left " << canonical << L", it goes too");
        DeleteTree(canonical);
        std::vector<std::wstring> files, left;
        CollectFiles(canonical, canonical, files);
        const std::vector<std::wstring> atRestart = RelocraSetUp::RestartDeletionsUnder(canonical);
        for (const auto& file : files) {
            bool deletedAtRestart = false;
            for (const auto& scheduled : atRestart)
                deletedAtRestart = deletedAtRestart || SamePath(scheduled, file);
            if (!deletedAtRestart)
                left.push_back(file);
        }
        if (!left.empty()) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"the product's files are left in " << canonical << L": "
                                                                           << Listed(left)
                                                                           << L"; its uninstall entry stays");
            gone = false;
        }
    }
    return gone;
}

std::wstring UninstallUtils::GetProductAppPath() {
    std::wstring value;
    if (!ReadAppPath(value))
        return InstallFolder();
    std::wstring appPath = GetAppPath();
    if (appPath.empty())
        return appPath;
    // A folder with nothing of the product is someone else's, whatever AppPath says; and an uninstaller
    // started from elsewhere is not the one of the product in that folder.
    if (!RelocraSetUp::IsProductFolder(appPath) || !RunsFrom(appPath)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"appPath is not a valid folder");
        return std::wstring();
    }
    return appPath;
}

bool UninstallUtils::MayRemoveProduct() {
    std::wstring appPath;
    if (!ReadAppPath(appPath)) {
        // The uninstall entry then tells where the product is, and without it (an installation cut before
        // it wrote either) the place the installer puts it: its own uninstaller removes it. One from
        // elsewhere would take the user's data, links and keys and leave the product whole.
        for (const std::wstring& folder : {EntryFolder(), InstalledFolder()}) {
            if (!folder.empty() && RelocraSetUp::IsProductFolder(folder) && !RunsFrom(folder)) {
                SETUP_LOG(LOG_LEVEL_ERROR,
                          L"this uninstaller does not run from the product folder, nothing is removed: "
                              << folder);
                return false;
            }
        }
        return true;
    }
    if (appPath.back() == L'\\')
        appPath.pop_back();
    std::wstring canonical;
    if (!RelocraSetUp::RelocraClientInstaller::IsDeletableFolder(appPath, &canonical) ||
        !PathFileExistsW(canonical.c_str()))
        return true;
    if (!RelocraSetUp::IsProductFolder(canonical)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"AppPath holds no product files, nothing is removed: " << appPath);
        return false;
    }
    if (!RunsFrom(canonical)) {
        SETUP_LOG(LOG_LEVEL_ERROR,
                  L"this uninstaller does not run from the product folder, nothing is removed: " << appPath);
        return false;
    }
    return true;
}

std::wstring UninstallUtils::RenameAndDelete(bool deleteRoot, const std::wstring& exclude, bool startBatch,
                                             bool beforeInstall) {
    std::wstring appPath = GetProductAppPath();
    if (appPath.empty())
        return appPath;
    WriteRecord(appPath);
    RenameAllFiles(appPath, exclude);
    DeleteAllFiles(appPath, exclude, deleteRoot, true);
    if (startBatch && !beforeInstall)
        StartBatch(appPath);
    return appPath;
}

void UninstallUtils::ForgetRecord(const std::wstring& appPath) {
    DeleteFileW((appPath + L"\\" + RelocraSetUp::kUninstallRecord).c_str());
}

void UninstallUtils::LeaveLastFilesToRestart(const std::wstring& appPath) {
    std::wstring own = OwnProgram();
    size_t slash = own.find_last_of(L"\\/");
    if (slash != std::wstring::npos && SamePath(own.substr(0, slash), appPath))
        MoveFileExW(own.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    std::wstring record = appPath + L"\\" + RelocraSetUp::kUninstallRecord;
    if (DE::FileExists(record))
        MoveFileExW(record.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void UninstallUtils::RenameAllFiles(const std::wstring& dir, const std::wstring& exclude) {
    ForEachOwnFile(dir, exclude,
                   [](const std::wstring& folder, const std::wstring& name) { RenameOneFile(folder, name); });
}

void UninstallUtils::RenameOneFile(const std::wstring& dir, const std::wstring& name) {
    std::wstring path = dir + L"\\" + name;
    if (path.find(kOldSuffix) != std::wstring::npos)
        return;
    std::wstring renamed = path + kOldSuffix;
    if (!MoveFileExW(path.c_str(), renamed.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to rename file, error:" << GetLastError());
}

void UninstallUtils::DeleteAllFiles(const std::wstring& dir, const std::wstring& exclude, bool removeDirs,
                                    bool logFailures) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((dir + L"\\*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L".." || IsKeptName(name))
                continue;
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                if (!IsLeftForLast(dir, name))
                    DeleteOneFile(dir, name, logFailures);
                continue;
            }
            if (!exclude.empty() && name == exclude)
                continue;
            if (IsLinkedFolder(data.dwFileAttributes)) {
                // The link goes with the folders; what it points at stays.
                if (removeDirs)
                    RemoveDirectoryW((dir + L"\\" + name).c_str());
                continue;
            }
            DeleteAllFiles(dir + L"\\" + name, exclude, removeDirs, true);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (!removeDirs)
        return;
    RemoveDirectoryW(dir.c_str());
    if (PathFileExistsW(dir.c_str()))
        MoveFileExW(dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void UninstallUtils::DeleteOneFile(const std::wstring& dir, const std::wstring& name, bool logFailure) {
    std::wstring path = dir + L"\\" + name;
    if (!DeleteFileW(path.c_str()) && logFailure)
        SETUP_LOG(LOG_LEVEL_ERROR, L"DeleteFile fail.");
    if (DE::FileExists(path))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void UninstallUtils::StartBatch(const std::wstring& appPath) {
    std::wstring source = appPath + L"\\" + kBatchFile;
    std::wstring parent = appPath;
    size_t slash = parent.find_last_of(L'\\');
    parent = slash == std::wstring::npos ? std::wstring() : parent.substr(0, slash);
    if (parent.size() == 2 && parent[1] == L':')
        parent += L'\\';
    std::wstring target = DE::ExcludeTrailingPathDelimiter(parent) + L"\\" + kBatchFile;
    // Copied by the wide names, in one call: the narrow copy goes through a file of its own name beside the
    // target, which a cut would leave in the install root where no run knows it.
    CopyFileW(source.c_str(), target.c_str(), FALSE);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"start exeFullName=" << target);
    // The batch file removes the folder it is named, whatever the folder is called.
    RunElevated(target, parent, appPath);
}

void UninstallUtils::DeleteAllReg() {
    if (!RegDeleteAllUser(kProductKey))
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"RegDeleteAllUser failed.");
    if (!RegDeleteAll(HKEY_LOCAL_MACHINE, kProductKey))
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"RegDeleteAll RELOCRA_APP_INSTALL_PATH_REG_ROOT_KEY failed.");
    if (!RegDeleteAll(HKEY_LOCAL_MACHINE, kUninstallKey))
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"RegDeleteAll RELOCRA_APP_UNINSTALL_REG_ROOT_KEY failed.");
    if (!RegDeleteAllUser(kOrvaneUserKey))
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"RegDeleteAllUser for Orvane failed.");
}

bool UninstallUtils::RegDeleteAll(HKEY root, std::wstring subKey) {
    if (RegDeleteKeyW(root, subKey.c_str()) == ERROR_SUCCESS)
        return true;
    HKEY key = nullptr;
    LSTATUS opened = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    // Index 0 every time: each deleted subkey leaves the list.
    while (true) {
        wchar_t name[kNameChars] = {};
        DWORD chars = kNameChars;
        if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (!RegDeleteAll(root, subKey + L"\\" + name))
            break;
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, subKey.c_str()) == ERROR_SUCCESS;
}

bool UninstallUtils::RegDeleteAllUser(std::wstring subKey) {
    HKEY profiles = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, &profiles) != ERROR_SUCCESS) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to open ProfileList key");
        return false;
    }
    bool all = true;
    for (DWORD index = 0;; ++index) {
        wchar_t sid[kNameChars] = {};
        DWORD chars = kNameChars;
        if (RegEnumKeyExW(profiles, index, sid, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (!RegDeleteAll(HKEY_USERS, std::wstring(sid) + L"\\" + subKey)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"delete fail.");
            all = false;
        }
    }
    RegCloseKey(profiles);
    return all;
}

void UninstallUtils::DeleteDesktopLink() {
    DeleteLinksIn(CSIDL_COMMON_DESKTOPDIRECTORY);
}

void UninstallUtils::DeleteStartMenuLink() {
    DeleteLinksIn(CSIDL_PROGRAMS);
}

bool UninstallUtils::ProductFilesGone(const std::wstring& appPath, const std::wstring& exclude) {
    std::vector<std::wstring> left;
    CollectLeft(appPath, exclude, RelocraSetUp::RestartDeletionsUnder(appPath), left);
    if (left.empty())
        return true;
    SETUP_LOG(LOG_LEVEL_ERROR, L"the product's files are left in " << appPath << L": " << Listed(left)
                                                                   << L"; its uninstall entry stays");
    return false;
}

void UninstallUtils::DeleteTaskbarPin() {
    std::wstring appPath = InstallFolder();
    if (appPath.empty())
        return;
    // COM stays initialised on this thread: the shell's objects may still be in use by the caller.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (init == RPC_E_CHANGED_MODE) {
        // The thread is in the multithreaded apartment already; the pinned list is used from a
        // single-threaded one of its own.
        std::thread([&appPath] {
            if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                UnpinFolder(appPath);
                CoUninitialize();
            }
        }).join();
        return;
    }
    if (FAILED(init))
        return;
    UnpinFolder(appPath);
}

} // namespace RelocraUninstall

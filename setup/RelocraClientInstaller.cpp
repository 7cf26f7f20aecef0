#include "RelocraClientInstaller.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <vector>

#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "ProcessHelpers.h"
#include "ProductFolder.h"
#include "RestartSchedule.h"
#include "SetupLog.h"
#include "UIlib.h"
#include "Chassislink.h"
#include "combaseapi.h"
#include "platform/text.h"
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

// Removes a folder with everything in it, when the guard allows it.
void DeleteFolderTree(const std::wstring& given) {
    std::wstring folder;
    if (!RelocraClientInstaller::IsDeletableFolder(given, &folder)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"refuse to delete folder " << given);
        return;
    }
    std::string narrow;
    if (NarrowPath(folder, narrow))
        DE::DeleteDeepDirectory(narrow.c_str());
    else
        DE::DeleteDeepDirectoryW(folder);
}

// A path with an 8.3 alias in it as the long names of what exists; the path itself otherwise.
std::wstring LongForm(const std::wstring& path) {
    std::vector<WCHAR> buffer(MAX_PATH);
    DWORD length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : path;
}

// A full path on a drive as Windows reads its text: no \\?\ prefix, "." and ".." resolved, the trailing
// dots and blanks of every name dropped, aliases expanded. Empty for anything else. It may name more than
// Windows would (a \\?\ path keeps such names), which only makes the comparisons more careful.
std::wstring TextForm(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    if (path.size() < 3 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\')
        return std::wstring();
    std::vector<std::wstring> names;
    for (size_t start = 3; start <= path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring name = path.substr(start, end - start);
        start = end + 1;
        if (name == L"..") {
            if (!names.empty())
                names.pop_back();
            continue;
        }
        size_t keep = name.find_last_not_of(L". ");
        if (keep != std::wstring::npos)
            names.push_back(name.substr(0, keep + 1));
    }
    std::wstring text = path.substr(0, 3);
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? L"\\" : L"") + names[i];
    return LongForm(text);
}

// The folder the disk reaches for a path that exists, every link on the way followed; empty when it
// cannot be opened.
std::wstring FinalForm(const std::wstring& path) {
    HANDLE folder =
        CreateFileW(LongForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::vector<WCHAR> buffer(MAX_PATH);
    DWORD length = GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(folder);
    if (length == 0 || length >= buffer.size())
        return std::wstring();
    return TextForm(std::wstring(buffer.data(), length));
}

// Every spelling under which a path reaches its folder: its text and, when it exists, the folder itself.
std::vector<std::wstring> PathForms(const std::wstring& path) {
    std::vector<std::wstring> forms;
    for (std::wstring form : {TextForm(path), FinalForm(path)})
        if (!form.empty())
            forms.push_back(form);
    return forms;
}

// inner is outer or lies below it, compared as Windows compares names (without regard to case) and only
// at a whole name: C:\ab is not below C:\a.
bool AtOrUnder(const std::wstring& inner, const std::wstring& outer) {
    if (outer.empty() || inner.size() < outer.size())
        return false;
    int length = static_cast<int>(outer.size());
    if (CompareStringOrdinal(inner.c_str(), length, outer.c_str(), length, TRUE) != CSTR_EQUAL)
        return false;
    return inner.size() == outer.size() || outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

bool AnyAtOrUnder(const std::vector<std::wstring>& inner, const std::vector<std::wstring>& outer) {
    for (const auto& i : inner)
        for (const auto& o : outer)
            if (AtOrUnder(i, o))
                return true;
    return false;
}

// Where an upgrade puts the new version until it is whole: beside the folder it will take.
std::wstring StagingFolder(const std::wstring& destination) {
    return destination + kStagingSuffix;
}

// Where an upgrade keeps a copy of the installed version until the new one has taken its place: beside
// the folder it really names, for a folder the installation may delete; empty for any other.
std::wstring PreviousFolder(const std::wstring& oldPath) {
    std::wstring canonical;
    if (!RelocraClientInstaller::IsDeletableFolder(oldPath, &canonical))
        return std::wstring();
    return canonical + kPreviousSuffix;
}

// The copy of the old version while it is made, and again once it is let go: never one to restore from. A
// copy under the name of PreviousFolder is whole and the only whole old version until the swap is done.
std::wstring UnfinishedCopy(const std::wstring& previous) {
    return previous + kUnfinishedSuffix;
}

// Calls visit(name, isFolder) for every entry of a folder but "." and ".."; false when the folder cannot
// be listed whole (an empty one can).
template <class Visit> bool ForEachEntry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            visit(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(find, &found));
    bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return whole;
}

// Copies a folder tree (which must not exist yet at to); false when anything of it is missing from the
// copy.
bool CopyTree(const std::wstring& from, const std::wstring& to) {
    if (!CreateDirectoryW(to.c_str(), nullptr))
        return false;
    bool all = true;
    bool listed = ForEachEntry(from, [&](const std::wstring& name, bool isFolder) {
        std::wstring source = from + L"\\" + name;
        std::wstring target = to + L"\\" + name;
        all = (isFolder ? CopyTree(source, target)
                        : CopyFileW(source.c_str(), target.c_str(), TRUE) != FALSE) &&
              all;
    });
    return listed && all;
}

// Puts the copy of the old version back: as a whole where its folder is gone, else file by file beside
// what stayed (files that something held, which are the old version's own).
bool RestorePrevious(const std::wstring& previous, const std::wstring& oldPath) {
    if (GetFileAttributesW(oldPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        return MoveFileExW(previous.c_str(), oldPath.c_str(), 0) != FALSE;
    CreateDirectoryW(oldPath.c_str(), nullptr);
    bool all = true;
    bool listed = ForEachEntry(previous, [&](const std::wstring& name, bool isFolder) {
        std::wstring source = previous + L"\\" + name;
        std::wstring target = oldPath + L"\\" + name;
        if (isFolder)
            all = RestorePrevious(source, target) && all;
        else if (!CopyFileW(source.c_str(), target.c_str(), FALSE) && !DE::FileExists(target))
            all = false;
    });
    return listed && all;
}

// Every name below a folder, files and folders, by its path relative to the folder.
void CollectNames(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& names) {
    ForEachEntry(folder, [&](const std::wstring& name, bool isFolder) {
        names.push_back(prefix + name);
        if (isFolder)
            CollectNames(folder + L"\\" + name, prefix + name + L"\\", names);
    });
}

std::vector<std::wstring> TreeNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    CollectNames(folder, std::wstring(), names);
    return names;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The version now in the folder (its names) is not to be removed at the restart: what the old version's
// uninstaller scheduled for the folder and for those names is taken back.
void KeepAtRestart(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::wstring canonical;
    if (!RelocraClientInstaller::CanonicalFolder(folder, canonical))
        canonical = folder;
    ForgetRestartOperations(canonical, names);
}

// Lets a copy of the old version go: first under the name no run restores from, so that a cut in the
// middle of its deletion leaves no part of it to be taken for the old version. It stays whole when it
// cannot be renamed.
void DiscardCopy(const std::wstring& previous) {
    std::wstring discarded = UnfinishedCopy(previous);
    DeleteFolderTree(discarded);
    if (!MoveFileExW(previous.c_str(), discarded.c_str(), 0)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to let go of " << previous << L", error:" << GetLastError());
        return;
    }
    DeleteFolderTree(discarded);
}

// Moves every file of a staged tree into the destination, replacing what is there; false when any stays
// behind.
bool MoveStagedFiles(const std::wstring& staged, const std::wstring& destination) {
    CreateDirectoryW(destination.c_str(), nullptr);
    bool all = true;
    bool listed = ForEachEntry(staged, [&](const std::wstring& name, bool isFolder) {
        std::wstring from = staged + L"\\" + name;
        std::wstring to = destination + L"\\" + name;
        if (isFolder) {
            all = MoveStagedFiles(from, to) && all;
        } else if (!MoveFileExW(from.c_str(), to.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"fail to move file " << name << L", error:" << GetLastError());
            all = false;
        }
    });
    return listed && all;
}

// Brings the old version back from its whole copy: what its uninstaller left of the folder goes, the copy
// takes the folder's place (or is copied over what stays there, files something holds), and the restart
// removes nothing of it. The copy goes once the old version is whole again; it stays for the next run
// otherwise.
bool RestoreOldVersion(const std::wstring& previous, const std::wstring& oldPath) {
    std::vector<std::wstring> names = TreeNames(previous);
    DeleteFolderTree(oldPath);
    bool restored = RestorePrevious(previous, oldPath);
    KeepAtRestart(oldPath, names);
    if (!restored) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to restore " << oldPath << L" from " << previous);
        return false;
    }
    if (Exists(previous))
        DiscardCopy(previous);
    return true;
}

// The folder holds the product and every name of the old version's copy: nothing of the version in it was
// renamed or removed by the old uninstaller, whether it is the copy's own version or a newer one that took
// its place.
bool HoldsWholeVersion(const std::wstring& folder, const std::wstring& copy) {
    if (!HoldsProductFiles(folder))
        return false;
    for (const auto& name : TreeNames(copy))
        if (!Exists(folder + L"\\" + name))
            return false;
    return true;
}

// What a cut upgrade left beside the product folder: the old version's whole copy is put back where the
// cut came while its uninstaller or the swap changed the folder, and let go where the folder holds a whole
// version; an unfinished copy and the new version's staged one go.
void RecoverInterruptedUpgrade(const std::wstring& oldPath, const std::wstring& staging) {
    std::wstring previous = PreviousFolder(oldPath);
    if (!previous.empty()) {
        // Unfinished, the old folder was not touched yet; let go, the swap was done.
        DeleteFolderTree(UnfinishedCopy(previous));
        if (Exists(previous) && HoldsWholeVersion(oldPath, previous)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"an interrupted upgrade left a whole version in " << oldPath);
            DiscardCopy(previous);
            KeepAtRestart(oldPath, TreeNames(oldPath));
        } else if (Exists(previous)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"an interrupted upgrade is undone: " << oldPath);
            RestoreOldVersion(previous, oldPath);
        }
    }
    DeleteFolderTree(staging);
}

bool WriteString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    return DE::Registry::SetValue(HKEY_LOCAL_MACHINE, key, name, value, KEY_ALL_ACCESS);
}

// The old version's uninstaller removes the user's desktop link, and the upgrade makes it again where the
// user had one. Whether they had is kept in the product's key (which the uninstall before an install keeps)
// from before the uninstaller runs until the new link is made: a run cut in between, which the next run
// finishes, would otherwise leave the next run to find no link and make none.
const wchar_t* kDeskLinkKept = L"DesktopLinkBeforeUpgrade";

bool IsDeskLinkKept() {
    std::wstring value;
    return DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kProductKey, kDeskLinkKept, value, KEY_ALL_ACCESS) &&
           value == L"1";
}

void KeepDeskLink() {
    if (!WriteString(kProductKey, kDeskLinkKept, L"1"))
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to keep that the desktop link existed");
}

void ForgetDeskLink() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    LSTATUS deleted = RegDeleteValueW(key, kDeskLinkKept);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to forget that the desktop link existed, error:" << deleted);
    RegCloseKey(key);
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

bool RelocraClientInstaller::CanonicalFolder(const std::wstring& folder, std::wstring& canonical) {
    std::wstring path = folder;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    // Only a full path on a drive: anything relative would resolve against the current folder, and a
    // \\?\ path keeps names that the checks below would read differently.
    if (path.size() < 4 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    // Windows drops the trailing dots and blanks of a name, so "C:\Windows." is C:\Windows: judge the
    // name without them.
    std::wstring stripped = path.substr(0, 3);
    for (size_t start = 3; start <= path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring part = path.substr(start, end - start);
        size_t keep = part.find_last_not_of(L". ");
        // Empty, "." or ".." components could climb out of what the path seems to name.
        if (keep == std::wstring::npos)
            return false;
        if (stripped.size() > 3)
            stripped += L'\\';
        stripped += part.substr(0, keep + 1);
        start = end + 1;
    }
    // An 8.3 alias (PROGRA~1) stands for the long name of an existing folder.
    std::vector<WCHAR> buffer(MAX_PATH);
    DWORD length = GetLongPathNameW(stripped.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetLongPathNameW(stripped.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (length > 0 && length < buffer.size()) {
        stripped.assign(buffer.data(), length);
        while (stripped.size() > 3 && stripped.back() == L'\\')
            stripped.pop_back();
        if (stripped.size() < 4 || stripped[1] != L':' || stripped[2] != L'\\')
            return false;
    } else {
        DWORD error = GetLastError();
        // Nothing there yet: no alias can stand in it and nothing would be deleted.
        if (length != 0 || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND))
            return false;
    }
    // A link anywhere on the way makes the path name another folder than its text says.
    for (size_t end = stripped.find(L'\\', 3);; end = stripped.find(L'\\', end + 1)) {
        DWORD attributes = GetFileAttributesW(stripped.substr(0, end).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            break;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return false;
        if (end == std::wstring::npos)
            break;
    }
    canonical = stripped;
    return true;
}

bool RelocraClientInstaller::IsDeletableFolder(const std::wstring& folder, std::wstring* canonical) {
    std::wstring path;
    if (!CanonicalFolder(folder, path))
        return false;
    std::vector<std::wstring> parts;
    for (size_t start = 3; start <= path.size();) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos)
            end = path.size();
        parts.push_back(platform::Upcase(path.substr(start, end - start)));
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
    if (platform::Upcase(path) == platform::Upcase(kInstallRoot))
        return false;
    if (canonical)
        *canonical = path;
    return true;
}

bool RelocraClientInstaller::HoldsPayload(const std::wstring& sourceDir) {
    return !sourceDir.empty() &&
           DE::FileExists(DE::ExcludeTrailingPathDelimiter(sourceDir) + L"\\" + kMainProgram);
}

bool RelocraClientInstaller::IsPayloadApart(const std::wstring& sourceDir, const std::wstring& installRoot) {
    std::wstring root = DE::ExcludeTrailingPathDelimiter(installRoot);
    std::wstring oldPath, oldVersion;
    bool isAlreadyInstalled = IsAlreadyInstalled(oldPath, oldVersion);
    // What Install clears: the old version's folder (its uninstaller walks it, then it is deleted), or on
    // a fresh install the leftovers of an earlier one; each only where the deep-delete guard allows it.
    std::vector<std::wstring> cleared;
    std::wstring destination =
        isAlreadyInstalled && root == oldPath ? root : root + L"\\" + kProductFolderName;
    if (isAlreadyInstalled) {
        cleared.push_back(StagingFolder(destination));
        std::wstring previous = PreviousFolder(oldPath);
        if (!previous.empty()) {
            cleared.push_back(previous);
            cleared.push_back(UnfinishedCopy(previous));
        }
        // An old version put back from its copy replaces what is in its folder.
        if (IsProductFolder(oldPath) || (!previous.empty() && Exists(previous)))
            cleared.push_back(oldPath);
    } else {
        std::wstring product = std::wstring(kInstallRoot) + L"\\" + kProductFolderName;
        cleared = {product, kDataFolder, StagingFolder(product)};
        std::wstring previous = PreviousFolder(product);
        if (!previous.empty()) {
            cleared.push_back(previous);
            cleared.push_back(UnfinishedCopy(previous));
        }
    }
    std::vector<std::wstring> payload = PathForms(sourceDir);
    if (payload.empty())
        return false; // where it lies cannot be told
    for (const auto& folder : cleared) {
        std::wstring canonical;
        if (!IsDeletableFolder(folder, &canonical))
            continue;
        std::vector<std::wstring> forms = PathForms(canonical);
        if (AnyAtOrUnder(payload, forms) || AnyAtOrUnder(forms, payload))
            return false;
    }
    // Copying into the payload itself would copy the copies again.
    return !AnyAtOrUnder(PathForms(destination), payload);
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
    installComplete_ = false;
    copyFailed_ = false;
    if (!HoldsPayload(sourceDir)) {
        // Removing the old version first would leave the machine without the product.
        SETUP_LOG(LOG_LEVEL_ERROR, L"no product files in " << sourceDir);
        if (finish)
            finish();
        return;
    }
    if (!IsPayloadApart(sourceDir, installRoot)) {
        // Clearing the old folders first would delete the files that were to be installed.
        SETUP_LOG(LOG_LEVEL_ERROR, L"the payload lies in a folder the installation clears: " << sourceDir);
        if (finish)
            finish();
        return;
    }
    // The data folder is the product's again from here on, whichever version ends up installed: what an
    // uninstaller could not delete in it and left to the restart would take the records the product writes
    // there (its task database) at the next start of Windows.
    ForgetRestartDeletions(kDataFolder);
    installRoot = DE::ExcludeTrailingPathDelimiter(installRoot);
    std::wstring oldPath, oldVersion;
    bool isAlreadyInstalled = IsAlreadyInstalled(oldPath, oldVersion);
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"isAlreadyInstalled " << isAlreadyInstalled);
    if (isAlreadyInstalled) {
        Upgrade(version, sourceDir, installRoot, oldPath, oldVersion, progress, finish, isImageInstall);
        return;
    }
    std::wstring product = std::wstring(kInstallRoot) + L"\\" + kProductFolderName;
    DeleteFolderTree(product);
    DeleteFolderTree(kDataFolder);
    // What an interrupted upgrade left beside the product folder names no installed version any more.
    DeleteFolderTree(StagingFolder(product));
    if (!PreviousFolder(product).empty()) {
        DeleteFolderTree(UnfinishedCopy(PreviousFolder(product)));
        DeleteFolderTree(PreviousFolder(product));
    }
    KillRelocraProcess();
    installRoot += std::wstring(L"\\") + kProductFolderName;
    CreateDirectoryW(installRoot.c_str(), nullptr);
    SetInstallPath(installRoot);
    InstallForFiles(sourceDir, 70, installRoot, progress);
    KeepAtRestart(installRoot, TreeNames(sourceDir));
    if (copyFailed_)
        SETUP_LOG(LOG_LEVEL_ERROR, L"the product's files are not all in place");
    ReportRegistering(progress);
    InstallForRegistry(version, finish, false, false, isImageInstall);
}

// The new version is copied beside the old one and takes its place only when it is whole; the old version
// is copied aside before its uninstaller runs, so that a swap that cannot complete (a file of the old
// version that something holds stays, and the new version cannot take the folder) brings the old version
// back whole and registered. Either way the registry names the version whose files are in place.
void RelocraClientInstaller::Upgrade(const std::wstring& version, const std::wstring& sourceDir,
                                     const std::wstring& installRoot, const std::wstring& oldPath,
                                     const std::wstring& oldVersion, ProgressCallback progress,
                                     FinishCallback finish, bool isImageInstall) {
    bool intoRoot = installRoot == oldPath;
    std::wstring destination = intoRoot ? installRoot : installRoot + L"\\" + kProductFolderName;
    std::wstring staging = StagingFolder(destination);
    // What a cut run left goes first, the old version back in its folder where the cut had taken it.
    RecoverInterruptedUpgrade(oldPath, staging);
    // Whether the old folder is the product's is decided now: the old uninstaller removes the files
    // that tell. What an uninstall cut short left of the product counts: it goes like the rest.
    bool holdsProduct = IsProductFolder(oldPath);
    // The old version's copy, of a folder the installation may delete: the install root, a drive root or a
    // shared folder that AppPath names holds more than the product and is never deleted, nor copied.
    std::wstring previous = holdsProduct && !intoRoot ? PreviousFolder(oldPath) : std::wstring();
    bool keepsPrevious = !previous.empty();
    // A place that cannot be had is not used.
    if (!CreateDirectoryW(staging.c_str(), nullptr)) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to create " << staging << L", error:" << GetLastError());
        copyFailed_ = true;
    } else {
        InstallForFiles(sourceDir, 40, staging, progress);
    }
    if (!copyFailed_ && keepsPrevious) {
        // The copy takes its name only when it is whole: a copy by that name is one to restore from.
        std::wstring unfinished = UnfinishedCopy(previous);
        DeleteFolderTree(unfinished);
        if (!CopyTree(oldPath, unfinished) || !MoveFileExW(unfinished.c_str(), previous.c_str(), 0)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"the installed version cannot be copied aside: " << oldPath);
            copyFailed_ = true;
            DeleteFolderTree(unfinished);
        }
    }
    if (copyFailed_) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"the new version is not all in place; the installed one stays");
        DeleteFolderTree(staging);
        if (keepsPrevious && Exists(previous))
            DiscardCopy(previous);
        if (finish)
            finish();
        return;
    }
    if (progress) {
        Report(progress, 90, L"IDS_RELOCRA_INSTALL_UI_INSTALL_UNINSTALLOLD");
        Sleep(500);
    }
    // A run cut after the old uninstaller removed the link kept that the user had one.
    bool isExistDeskLink = IsExistDeskLink() || IsDeskLinkKept();
    SETUP_LOG(LOG_LEVEL_PROGRESS, L"isExistDeskLinkBeforeUnInstall " << isExistDeskLink);
    if (isExistDeskLink)
        KeepDeskLink();
    if (holdsProduct) {
        UninstallBeforeInstall(oldPath, installRoot != oldPath);
        DeleteFolderTree(oldPath);
    } else {
        // Another product's folder, or nothing of ours: neither its uninstaller nor its files are touched.
        SETUP_LOG(LOG_LEVEL_ERROR, L"old AppPath holds no product files, left alone: " << oldPath);
    }
    KillRelocraProcess();
    bool free = GetFileAttributesW(destination.c_str()) == INVALID_FILE_ATTRIBUTES;
    std::vector<std::wstring> names = TreeNames(staging);
    // The whole staged folder takes a free place at once. A product folder that could not be removed
    // holds files of the old version that something keeps: the new version would only mix with them.
    bool placed = false;
    if (free)
        placed = MoveFileExW(staging.c_str(), destination.c_str(), 0) != FALSE;
    else if (intoRoot || !keepsPrevious || destination != oldPath)
        placed = MoveStagedFiles(staging, destination);
    else
        SETUP_LOG(LOG_LEVEL_ERROR, L"the old version's folder stays in use: " << oldPath);
    DeleteFolderTree(staging);
    if (!placed && keepsPrevious) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"the new version cannot take its place; the installed one is restored");
        copyFailed_ = true;
        RestoreOldVersion(previous, oldPath);
        // The old version's links and uninstall entry, which its uninstaller removed, come back.
        SetInstallPath(oldPath);
        InstallForRegistry(oldVersion, finish, true, isExistDeskLink, isImageInstall);
        return;
    }
    if (keepsPrevious && placed)
        DiscardCopy(previous);
    if (!placed) {
        // No whole version to name: the registry keeps the one it had.
        SETUP_LOG(LOG_LEVEL_ERROR, L"the product's files are not all in place");
        copyFailed_ = true;
        if (finish)
            finish();
        return;
    }
    KeepAtRestart(destination, names);
    if (!intoRoot)
        SetInstallPath(destination);
    ReportRegistering(progress);
    InstallForRegistry(version, finish, true, isExistDeskLink, isImageInstall);
}

void RelocraClientInstaller::ReportRegistering(const ProgressCallback& progress) {
    if (progress) {
        Report(progress, 90, L"IDS_RELOCRA_INSTALL_UI_INSTALL_UPDATEREGISTER");
        Sleep(500);
    }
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
    // Not the caller's current folder: the uninstaller it starts removes the folder it stands in.
    std::wstring folder = FolderOutsideProduct();
    if (!CreateProcessW(nullptr, buffer, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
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
        copyFailed_ = true;
        return;
    }
    MoveFolder(sourceDir, destDir, progress, span);
}

void RelocraClientInstaller::MoveFolder(std::wstring sourceDir, std::wstring destDir,
                                        ProgressCallback progress, int span) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((sourceDir + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        // The files of a folder that cannot be listed are missing from the product.
        if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"fail to list " << sourceDir << L", error:" << GetLastError());
            copyFailed_ = true;
        }
        return;
    }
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
        if (!copied && !CopyFileW(source.c_str(), dest.c_str(), FALSE)) {
            SETUP_LOG(LOG_LEVEL_ERROR, L"fail to move file " << name << L", error:" << GetLastError());
            copyFailed_ = true;
        }
        copiedSize += DE::FileSize(dest);
        int64_t value = 90 - span;
        if (copiedSize <= totalFileSizeSum && totalFileSizeSum != 0)
            value = copiedSize * span / totalFileSizeSum - span + 90;
        Report(progress, static_cast<int>(value), L"IDS_RELOCRA_INSTALL_COPY_FILE");
    } while (FindNextFileW(find, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to list " << sourceDir << L", error:" << GetLastError());
        copyFailed_ = true;
    }
    FindClose(find);
}

void RelocraClientInstaller::InstallForRegistry(std::wstring version, FinishCallback finish,
                                                bool isAlreadyInstalled, bool isExistDeskLink,
                                                bool isImageInstall) {
    registerFailed_ = false;
    CreateDesktopShortCut(isAlreadyInstalled, isExistDeskLink, isImageInstall);
    // The link is made, or is not to be made: the next run finds it as it is.
    if (isAlreadyInstalled && (!isExistDeskLink || isImageInstall || IsExistDeskLink()))
        ForgetDeskLink();
    CreateStartMenuShortCut();
    // AppPath goes first: an uninstall entry that a cut run leaves lists an uninstaller that finds the
    // folder.
    bool written = WriteString(kProductKey, L"AppPath", GetInstallPath());
    written = WriteString(kProductKey, L"ProductVersion", version) && written;
    written = WriteString(kProductKey, L"InstallBy", L"2") && written;
    if (!written) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"the product's registry key is not written");
        registerFailed_ = true;
    }
    CreateUninstallEntry(version);
    // Decided before the finish callback, which reads it.
    installComplete_ = !copyFailed_ && !registerFailed_;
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
        registerFailed_ = true;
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

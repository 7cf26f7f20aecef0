#include "DirectoryTreeManager.h"

#include <cstring>
#include <new>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "BasicApi.h"
#include "ElapsedTime.h"
#include "ModelLog.h"
#include "platform/ordinals.h"
#include "platform/text.h"
#include "winioctl.h"

namespace {

constexpr const wchar_t* kRootPath = L"/";
constexpr DWORD kEnvBufferSize = MAX_PATH;
constexpr DWORD kDriveBufferSize = 500;
constexpr DWORD kStorageBufferSize = 1024;
constexpr DWORD kShortcutSizeLimit = 4096;
constexpr const wchar_t* kUsersFolder = L"C:\\Users";

const wchar_t* const kSysDirVariables[] = {L"PROGRAMFILES", L"PROGRAMFILES(X86)", L"PROGRAMFILES(ARM)",
                                           L"WINDIR", L"PROGRAMDATA"};
const wchar_t* const kRootEntries[] = {
    L"RECYCLER",     L"$Recycle.Bin", L"$RECYCLE.BIN", L"System Volume Information",
    L"pagefile.sys", L"swapfile.sys", L"hiberfil.sys", L"DumpStack.log.tmp"};
const wchar_t* const kFixedDirs[] = {
    L"\\Config.Msi", L"\\Documents and Settings", L"\\Intel", L"\\PerfLogs", L"\\Recovery", L"\\Windows.old"};

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    model_log::Log(level, message, function);
}

bool IsDotEntry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// The text after the last dot of a file name; none without a dot. Compared as it stands.
std::wstring Extension(const std::wstring& name) {
    size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

// Built in place: one allocation per path, which the tree makes for every entry.
std::wstring JoinPath(const std::wstring& folder, std::wstring_view name) {
    bool separated = !folder.empty() && folder.back() == L'\\';
    std::wstring path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!separated)
        path += L'\\';
    path += name;
    return path;
}

// Calls visit for every entry of a folder listing except "." and ".."; the Win32 error of a folder that
// cannot be listed (no entries at all, as a drive's empty root lists, is no error), else 0.
template <class Visit> DWORD ForEachEntry(const std::wstring& search, Visit visit) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : (error ? error : ERROR_ACCESS_DENIED);
    }
    do {
        if (!IsDotEntry(data.cFileName))
            visit(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
}

// The environment variable's value, or empty when it is unset or does not fit the buffer.
std::wstring Environment(const wchar_t* name) {
    WCHAR buffer[kEnvBufferSize] = {};
    DWORD length = GetEnvironmentVariableW(name, buffer, kEnvBufferSize);
    if (length == 0 || length >= kEnvBufferSize)
        return {};
    return std::wstring(buffer, length);
}

// The importer's view of the two ordinal exports: the member called on the importer's manager.
void OrdinalReplaceSubtreeTargetPath(DirectoryTreeManager* self, DirTreeNode* node, std::wstring from,
                                     std::wstring to) {
    self->ReplaceSubtreeTargetPath(node, std::move(from), std::move(to));
}

void OrdinalSumSelectedSizeByDrive(DirectoryTreeManager* self, std::map<std::wstring, int64_t>& sizes,
                                   DirTreeNode* node) {
    self->SumSelectedSizeByDrive(sizes, node);
}

static_assert(std::is_same_v<decltype(&OrdinalReplaceSubtreeTargetPath), ReplaceSubtreeTargetPathProc>);
static_assert(std::is_same_v<decltype(&OrdinalSumSelectedSizeByDrive), SumSelectedSizeByDriveProc>);

} // namespace

PLATFORM_ORDINAL_EXPORTS(Model,
                         {kOrdinalReplaceSubtreeTargetPath,
                          reinterpret_cast<platform::OrdinalProc>(&OrdinalReplaceSubtreeTargetPath)},
                         {kOrdinalSumSelectedSizeByDrive,
                          reinterpret_cast<platform::OrdinalProc>(&OrdinalSumSelectedSizeByDrive)});

DirectoryTreeManager::DirectoryTreeManager()
    : root_(nullptr), stopBuild_(false), diskFinishNum_(0),
      buildFinishEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DirectoryTreeManager::~DirectoryTreeManager() {
    stopBuild_ = true;
    if (threadPool_)
        threadPool_->Stop();
    if (root_) {
        DestroyDirTree(root_);
        root_ = nullptr;
    }
    if (buildFinishEvent_)
        CloseHandle(buildFinishEvent_);
}

DirTreeNode* DirectoryTreeManager::InitDirTree() {
    const wchar_t* function = L"DirectoryTreeManager::InitDirTree";
    std::lock_guard<std::mutex> lock(treeLock_);
    ElapsedTime elapsed("InitDirTree");
    BasicApi::GetUserFolders(userFolders_);
    std::vector<std::wstring> userFolderPaths;
    BasicApi::GetPairsSecondDatas(userFolders_, userFolderPaths);
    GetDrivers();
    // Each build filters by what the PC holds now: a shortcut that has grown past the limit, or a
    // folder that is no longer a user folder, shows again in a rebuilt tree.
    filterPaths_.clear();
    userFolderPaths_.clear();
    filterUserFiles_.clear();
    InitFilterSysDir();
    InitFilterRootDir();
    InitFilterFixDir();
    InitFilterUserData();
    InitFilterAllUserDesktopLnk();
    std::wstringstream start;
    start << L"Start init build dir tree, drivers size is: " << drivers_.size() << L" user folders size: "
          << userFolders_.size();
    Log(LOG_LEVEL_PROGRESS, start.str(), function);
    stopBuild_ = false;
    // A waiter must not take the end of an earlier build for the end of this one.
    ResetEvent(buildFinishEvent_);
    root_ = new (std::nothrow) DirTreeNode(kRootPath, kRootPath, true, 0);
    if (!root_) {
        Log(LOG_LEVEL_ERROR, L"malloc DirTreeNode failed!", function);
        return nullptr;
    }
    threadPool_ = std::make_shared<FileTreeThreadPool>(drivers_.size());
    std::vector<DirTreeNode*> topNodes;
    ThreadPoolBuildTree(topNodes, drivers_, DIR_DATA_DRIVE);
    ThreadPoolBuildTree(topNodes, userFolderPaths, DIR_DATA_USER_FOLDER);
    return root_;
}

void DirectoryTreeManager::GetDrivers() {
    drivers_.clear();
    WCHAR buffer[kDriveBufferSize] = {};
    DWORD length = GetLogicalDriveStringsW(kDriveBufferSize, buffer);
    if (length == 0 || length > kDriveBufferSize - 1)
        return;
    for (const WCHAR* root = buffer; *root; root += wcslen(root) + 1) {
        std::wstring drive(root);
        drive.pop_back(); // C:\ -> C:
        drive = platform::Upcase(drive);
        if (GetDriveTypeW(drive.c_str()) == DRIVE_FIXED && !IsMobileHardDriver(drive))
            drivers_.push_back(drive);
    }
}

void DirectoryTreeManager::ThreadPoolBuildTree(std::vector<DirTreeNode*>& topNodes,
                                               const std::vector<std::wstring>& paths, DirDataType type) {
    for (const auto& path : paths) {
        auto* node = new (std::nothrow) DirTreeNode(path, path, true, 0);
        if (!node) {
            Log(LOG_LEVEL_ERROR, L"malloc DirTreeNode failed!", L"DirectoryTreeManager::ThreadPoolBuildTree");
            continue;
        }
        topNodes.push_back(node);
        // Attached before its walk is queued: the walk adds below it and up to the root at once.
        root_->AddTreeNode(node);
        threadPool_->enqueue([this, node, type] { BuildDirTree(node, type); });
    }
}

void DirectoryTreeManager::BuildDirTree(DirTreeNode* node, DirDataType type) {
    const wchar_t* function = L"DirectoryTreeManager::BuildDirTree";
    if (!node) {
        Log(LOG_LEVEL_ERROR, L"node is nullptr!", function);
        return;
    }
    if (!node->isDir) {
        Log(LOG_LEVEL_ERROR, L"path:" + node->path + L" is not a directory", function);
        return;
    }
    ElapsedTime elapsed("BuildDirTree:" + platform::WideToAnsi(node->path));
    std::vector<DirTreeNode*> stack{node};
    while (!stack.empty() && !stopBuild_) {
        DirTreeNode* folder = stack.back();
        stack.pop_back();
        BuildOneDir(folder, stack, type);
    }
    int32_t finished = ++diskFinishNum_;
    // The last walk of a build that was not stopped tells the waiters itself, so a thread waiting on
    // the event does not depend on someone polling IsAllDiskBuildFinish.
    if (!stopBuild_ && static_cast<size_t>(finished) == drivers_.size() + userFolders_.size() &&
        !drivers_.empty())
        SetEvent(buildFinishEvent_);
}

void DirectoryTreeManager::BuildOneDir(DirTreeNode* folder, std::vector<DirTreeNode*>& stack,
                                       DirDataType type) {
    // The filtered paths are few and lie in few folders: the entries of a folder that holds none of them
    // need no look-up each.
    const std::wstring prefix = JoinPath(folder->path, L"");
    auto holdsOne = [&prefix](const std::set<std::wstring>& paths) {
        auto it = paths.lower_bound(prefix);
        return it != paths.end() && it->compare(0, prefix.size(), prefix) == 0;
    };
    const bool mayFilter =
        holdsOne(filterPaths_) || holdsOne(type == DIR_DATA_DRIVE ? userFolderPaths_ : filterUserFiles_);
    // The prefix goes on the whole search text: a folder path just under the limit would otherwise
    // not be listed once "\*" is added.
    DWORD listError = ForEachEntry(
        BasicApi::AddLongPathPrefix(JoinPath(folder->path, L"*")), [&](const WIN32_FIND_DATAW& data) {
            std::wstring name = data.cFileName;
            std::wstring childPath = JoinPath(folder->path, name);
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                (mayFilter && IsFilterDir(childPath, name, type)))
                return;
            bool isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            int64_t size = isDir ? 0
                                 : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                                        data.nFileSizeLow);
            auto* node = new (std::nothrow) DirTreeNode(std::move(childPath), std::move(name), isDir, size);
            if (!node) {
                Log(LOG_LEVEL_ERROR,
                    L"create dir tree node:" + JoinPath(folder->path, data.cFileName) + L" failed!",
                    L"DirectoryTreeManager::BuildOneDir");
                return;
            }
            folder->AddTreeNode(node);
            if (isDir)
                stack.push_back(node);
        });
    // A folder that cannot be listed (no right to read it, a path past what the file system takes) is not
    // an empty one: it is kept with its reason, and goes as a failed item when selected.
    if (listError != 0) {
        folder->listError = listError;
        Log(LOG_LEVEL_ERROR, L"list dir:" + folder->path + L" failed, err: " + std::to_wstring(listError),
            L"DirectoryTreeManager::BuildOneDir");
    }
}

void DirectoryTreeManager::DestroyDirTree(DirTreeNode* root) {
    std::vector<DirTreeNode*> stack{root};
    while (!stack.empty()) {
        DirTreeNode* node = stack.back();
        stack.pop_back();
        for (const auto& child : node->children)
            stack.push_back(child.second);
        delete node;
    }
}

void DirectoryTreeManager::InitFilterInfo() {
    InitFilterSysDir();
    InitFilterRootDir();
    InitFilterFixDir();
    InitFilterUserData();
    InitFilterAllUserDesktopLnk();
}

void DirectoryTreeManager::InitFilterSysDir() {
    for (const wchar_t* variable : kSysDirVariables) {
        std::wstring value = Environment(variable);
        if (value.empty())
            continue;
        WCHAR longPath[MAX_PATH] = {};
        DWORD length = GetLongPathNameW(value.c_str(), longPath, MAX_PATH);
        // A folder that does not exist has no long form; its value still names what to skip, where an
        // empty entry would make every path a filtered one.
        filterPaths_.insert(length > 0 && length < MAX_PATH ? std::wstring(longPath, length) : value);
    }
    std::wstring profile = Environment(L"USERPROFILE");
    if (!profile.empty())
        filterPaths_.insert(profile + L"\\AppData");
}

void DirectoryTreeManager::InitFilterRootDir() {
    for (const auto& drive : drivers_)
        for (const wchar_t* name : kRootEntries)
            filterPaths_.insert(drive + L"\\" + name);
}

void DirectoryTreeManager::InitFilterFixDir() {
    std::wstring homeDrive = Environment(L"HOMEDRIVE");
    if (homeDrive.empty())
        return; // the entries would be paths without a drive
    for (const wchar_t* dir : kFixedDirs)
        filterPaths_.insert(homeDrive + dir);
}

void DirectoryTreeManager::InitFilterUserData() {
    for (const auto& folder : userFolders_)
        userFolderPaths_.insert(folder.second);
    static const std::set<std::wstring> types{L"ini", L"lnk"};
    for (const auto& folder : userFolders_)
        FilterFilesByType(folder.second, types, filterUserFiles_);
}

void DirectoryTreeManager::FilterFilesByType(const std::wstring& folder, const std::set<std::wstring>& types,
                                             std::set<std::wstring>& into) {
    ForEachEntry(JoinPath(folder, L"*"), [&](const WIN32_FIND_DATAW& data) {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return;
        std::wstring name = data.cFileName;
        if (types.count(Extension(name)))
            into.insert(folder + L"\\" + name);
    });
}

void DirectoryTreeManager::InitFilterAllUserDesktopLnk() {
    std::set<std::wstring> users;
    GetAllUser(users);
    for (const auto& profile : users)
        FilterDesktopShortcuts(profile);
}

void DirectoryTreeManager::GetAllUser(std::set<std::wstring>& users) {
    ForEachEntry(std::wstring(kUsersFolder) + L"\\*", [&](const WIN32_FIND_DATAW& data) {
        users.insert(std::wstring(kUsersFolder) + L"\\" + data.cFileName);
    });
}

void DirectoryTreeManager::FilterDesktopShortcuts(const std::wstring& profile) {
    std::wstring desktop = profile + L"\\Desktop";
    ForEachEntry(desktop + L"\\*", [&](const WIN32_FIND_DATAW& data) {
        if (IsDesktopShortcuts(data))
            filterPaths_.insert(desktop + L"\\" + data.cFileName);
    });
}

bool DirectoryTreeManager::IsDesktopShortcuts(const WIN32_FIND_DATAW& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    std::wstring extension = Extension(entry.cFileName);
    return (extension == L"lnk" || extension == L"url") && entry.nFileSizeLow < kShortcutSizeLimit;
}

bool DirectoryTreeManager::IsFilterDir(const std::wstring& path, const std::wstring& name, DirDataType type) {
    if (name == L"." || name == L".." || filterPaths_.count(path))
        return true;
    switch (type) {
    case DIR_DATA_DRIVE:
        return userFolderPaths_.count(path) != 0;
    case DIR_DATA_USER_FOLDER:
        return filterUserFiles_.count(path) != 0;
    }
    return false;
}

bool DirectoryTreeManager::IsFilterPath(const std::wstring& path) {
    if (path.empty())
        return false;
    std::lock_guard<std::mutex> lock(treeLock_);
    for (const auto& entry : filterPaths_)
        if (path.size() >= entry.size() && path.compare(0, entry.size(), entry) == 0)
            return true;
    return false;
}

bool DirectoryTreeManager::IsAllDiskBuildFinish() {
    const wchar_t* function = L"DirectoryTreeManager::IsAllDiskBuildFinish";
    size_t drives = 0;
    size_t folders = 0;
    int32_t finished = 0;
    {
        std::lock_guard<std::mutex> lock(treeLock_);
        drives = drivers_.size();
        folders = userFolders_.size();
        finished = diskFinishNum_;
    }
    if (drives == 0) {
        Log(LOG_LEVEL_PROGRESS, L"drivers size is empty.", function);
        return false;
    }
    std::wstringstream line;
    line << L"drivers size: " << drives << L" userFolders size: " << folders << L" diskFinishNum_: "
         << finished;
    Log(LOG_LEVEL_PROGRESS, line.str(), function);
    bool done = drives + folders == static_cast<size_t>(finished);
    if (done)
        SetEvent(buildFinishEvent_);
    return done;
}

bool DirectoryTreeManager::IsMobileHardDriver(const std::wstring& drive) {
    const wchar_t* function = L"DirectoryTreeManager::IsMobileHardDriver";
    Log(LOG_LEVEL_PROGRESS, L"Start check mobile is hard driver : " + drive, function);
    HANDLE device =
        CreateFileW((L"\\\\.\\" + drive).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_ERROR, L"Device handle is invalid.err: " + std::to_wstring(GetLastError()), function);
        return false;
    }
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    BYTE buffer[kStorageBufferSize] = {};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), buffer,
                              sizeof(buffer), &returned, nullptr);
    CloseHandle(device);
    bool result = true; // a drive whose bus cannot be asked stays out of the tree
    if (ok) {
        STORAGE_DEVICE_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, buffer, sizeof(descriptor));
        result = descriptor.BusType == BusTypeUsb;
    }
    std::wstringstream line;
    line << L"Finish check mobile is hard driver : " << drive << L" ,result: " << result;
    Log(LOG_LEVEL_PROGRESS, line.str(), function);
    return result;
}

void DirectoryTreeManager::StopBuildTree() {
    stopBuild_ = true;
    if (!threadPool_)
        return;
    threadPool_->Stop();
    DirTreeNode* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(treeLock_);
        old = std::exchange(root_, nullptr);
        if (old)
            diskFinishNum_ = 0;
    }
    // Freed once no look-up can reach it any more.
    if (old)
        DestroyDirTree(old);
}

#include "FileInfo.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "DEFile.h"
#include "DEConversions.h"
#include "DEString.h"
#include "DERegistry.h"
#include "platform/text.h"
#include "securec.h"
#include "windows.h"

namespace FileInfo {

namespace {

const wchar_t* const kShareRoot[] = {L"C:\\Quarion Share", L"C:\\AURIC Brightway"};
const wchar_t* const kReceiveSub[] = {L"Tapflow", L"Brightway"};
const wchar_t* const kZoShareKey = L"\\SOFTWARE\\Quarion\\Orvane\\ZoShare";
const wchar_t* const kReceivePathValue = L"ReceivePath";
const wchar_t* const kDfsKey = L"Drive\\shellex\\ContextMenuHandlers\\DFSDriveMenu";

int Family(QuarionShareName family) {
    return family == AuricBrightway ? 1 : 0;
}

void DebugLine(const std::wstring& message, const wchar_t* function) {
    std::wstring line = message + L"(" + function + L")\n";
    OutputDebugStringW(line.c_str());
}

long ToLong32(long long v) {
    return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

// Unix seconds of a file's last write, opened as the last-modified functions open it.
bool LastWriteSeconds(const char* path, long long& seconds) {
    if (!path || !PathFileExistsA(path))
        return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME lastWrite{};
    BOOL ok = GetFileTime(file, nullptr, nullptr, &lastWrite);
    CloseHandle(file);
    if (!ok)
        return false;
    long long ticks = static_cast<long long>((static_cast<uint64_t>(lastWrite.dwHighDateTime) << 32) |
                                             lastWrite.dwLowDateTime);
    seconds = (ticks - 116444736000000000LL) / 10000000LL;
    return true;
}

// The numeric fields of a version text, each read as atoi reads it.
std::vector<long long> VersionFields(const std::string& version) {
    std::vector<long long> fields;
    size_t start = 0;
    while (true) {
        size_t dot = version.find('.', start);
        std::string field = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        fields.push_back(std::strtoll(field.c_str(), nullptr, 10));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return fields;
}

std::wstring GetQrShareSubPath(QuarionShareName family, const std::wstring& sub, bool create) {
    std::wstring base = GetGlobalQrSharePath(family, false);
    std::wstring path = PathIsRootW(base.c_str()) ? base + sub : base + L"\\" + sub;
    if (create && CreateRecursiveDirectory(path) == 0) {
        DebugLine(L"qrshare: CreateRecursiveDirectory() error ",
                  L"FileInfo::`anonymous-namespace'::GetQrShareSubPath");
        return std::wstring();
    }
    return path;
}

std::string CommonDataFolderAnsi() {
    wchar_t folder[MAX_PATH + 1] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    return DE::WStringToAnsi(folder);
}

std::string EnsureDir(const std::string& dir) {
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        DE::ForceDirectories(dir);
    return dir;
}

} // namespace

// ---- file facts ----

bool GetFileVersion(const std::string& path, std::string& version) {
    if (path.empty())
        return false;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return false;
    auto* block = new (std::nothrow) unsigned char[size + 1];
    if (!block)
        return false;
    bool ok = false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (GetFileVersionInfoA(path.c_str(), 0, size, block) &&
        VerQueryValueW(block, L"\\", reinterpret_cast<LPVOID*>(&info), &length) && info) {
        char text[MAX_PATH] = {};
        int n = sprintf_s(text, sizeof(text), "%u.%u.%u.%u", HIWORD(info->dwFileVersionMS),
                          LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                          LOWORD(info->dwFileVersionLS));
        if (n < 0) {
            DebugLine(L"sprintf_s tempVersion error", L"FileInfo::GetFileVersion");
            version.clear();
        } else {
            version = text;
        }
        ok = true;
    }
    delete[] block;
    return ok;
}

long ConvertVersionToNum(const std::string& version) {
    size_t dots = 0;
    for (char c : version)
        dots += c == '.';
    // A 32-bit sum, as the numbers stored elsewhere were computed.
    uint32_t sum = 0;
    size_t start = 0;
    for (size_t k = 0;; ++k) {
        size_t dot = version.find('.', start);
        std::string field = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value = std::atoi(field.c_str());
        if (k == dots) {
            sum += static_cast<uint32_t>(value);
            break;
        }
        if (value != 0) {
            long long weighted = 0;
            if (k <= 3) {
                long long weight = 1;
                for (size_t i = k; i < 3; ++i)
                    weight *= 10;
                weighted = weight * value;
            } else {
                long long divisor = 1;
                for (size_t i = 3; i < k && divisor < 10000000000LL; ++i)
                    divisor *= 10;
                weighted = value / divisor;
            }
            sum += static_cast<uint32_t>(weighted);
        }
        start = dot + 1;
    }
    return ToLong32(sum);
}

int CompareFileVersion(const std::string& a, const std::string& b) {
    // Field by field as numbers, missing fields counting 0: "1.10" is newer than "1.9", and a weighted
    // sum could never tell 1.10.0.0 from 2.0.0.0.
    std::vector<long long> left = VersionFields(a);
    std::vector<long long> right = VersionFields(b);
    size_t n = std::max(left.size(), right.size());
    left.resize(n, 0);
    right.resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (left[i] != right[i])
            return left[i] > right[i] ? 1 : -1;
    }
    return 0;
}

long GetFileSize(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), FILE_READ_EA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD low = ::GetFileSize(file, nullptr);
    CloseHandle(file);
    return ToLong32(low);
}

int64_t GetFileSizeEx(const std::string& path) {
    if (path.empty())
        return 0;
    if (!DE::FileExists(path))
        return -1;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::string GetFileLastModified(const char* path) {
    long long seconds = 0;
    if (!LastWriteSeconds(path, seconds))
        return std::string();
    __time64_t t = seconds;
    struct tm utc {};
    if (_gmtime64_s(&utc, &t) != 0)
        return std::string();
    char text[MAX_PATH] = {};
    if (std::strftime(text, MAX_PATH - 1, "%a, %d %b %Y %H:%M:%S GMT\r\n", &utc) == 0) {
        DebugLine(L"strftime timeBuf fail", L"FileInfo::GetFileLastModified");
        return std::string();
    }
    return std::string(text);
}

int64_t GetFileLastModifiedEx(const char* path) {
    long long seconds = 0;
    return LastWriteSeconds(path, seconds) ? seconds : 0;
}

bool CopyFileFunc(const std::string& sourceRoot, const std::string& targetRoot,
                  const std::string& relativePath) {
    std::string source = sourceRoot + "\\" + relativePath;
    if (!PathFileExistsA(source.c_str()))
        return false;
    if (!PathFileExistsA(targetRoot.c_str()) && !CreateDirectoryA(targetRoot.c_str(), nullptr))
        return false;
    int offset = 0;
    while (true) {
        int i = FindPathSeparator(relativePath, offset);
        if (i < 0)
            break;
        std::string folder = targetRoot + "\\" + relativePath.substr(0, static_cast<size_t>(i));
        if (!PathFileExistsA(folder.c_str()) && !CreateDirectoryA(folder.c_str(), nullptr))
            return false;
        offset = i + 1;
    }
    std::string target = targetRoot + "\\" + relativePath;
    return CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
}

// ---- path text ----

int FindPathSeparator(const std::string& path, int offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= path.size())
        return -1;
    size_t slash = path.find('/', static_cast<size_t>(offset));
    if (slash != std::string::npos)
        return static_cast<int>(slash);
    size_t backslash = path.find('\\', static_cast<size_t>(offset));
    return backslash == std::string::npos ? -1 : static_cast<int>(backslash);
}

std::string GetFileNameFromPath(const std::string& path) {
    const char* text = path.c_str();
    const char* last = std::strrchr(text, '\\');
    if (!last)
        last = std::strrchr(text, '/');
    if (!last)
        return std::string();
    return std::string(last + 1);
}

bool CanonicalizeFilePath(const std::string& path, std::string& canonical) {
    if (path.empty())
        return false;
    canonical.clear();
    std::wstring wide = DE::AnsiToWString(path);
    wchar_t buffer[MAX_PATH] = {};
    HRESULT hr = PathCchCanonicalize(buffer, MAX_PATH, wide.c_str());
    if (FAILED(hr)) {
        DebugLine(L"PathCchCanonicalize fail srcPath: " + wide + L" error:" + std::to_wstring(hr),
                  L"FileInfo::CanonicalizeFilePath");
        return false;
    }
    canonical = DE::WStringToAnsi(buffer);
    return true;
}

bool FilePathAppend(std::string& path, const std::string& more) {
    if (path.empty() || path.size() + more.size() > MAX_PATH)
        return false;
    wchar_t buffer[MAX_PATH] = {};
    if (wcscpy_s(buffer, MAX_PATH, DE::AnsiToWide(path).c_str()) != 0) {
        DebugLine(L"wcscpy_s fail", L"FileInfo::FilePathAppend");
        return false;
    }
    std::wstring wideMore = DE::AnsiToWide(more);
    HRESULT hr = PathCchAppend(buffer, MAX_PATH, wideMore.c_str());
    if (FAILED(hr)) {
        DebugLine(L"FilePathAppend fail filePath: " + DE::AnsiToWide(path) + L" appendFilePath:" + wideMore +
                      L" error:" + std::to_wstring(hr),
                  L"FileInfo::FilePathAppend");
        return false;
    }
    path = DE::WideToAnsi(buffer);
    return true;
}

bool GetSelfFullFilePath(std::string& out, const std::string& name) {
    char buffer[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, buffer, MAX_PATH) == 0)
        return false;
    PathRemoveFileSpecA(buffer);
    out = buffer;
    return FilePathAppend(out, name);
}

bool GetSelfFullFilePath(std::wstring& out, const std::wstring& name) {
    wchar_t buffer[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0)
        return false;
    if (PathCchRemoveFileSpec(buffer, MAX_PATH) != S_OK)
        return false;
    if (FAILED(PathCchAppend(buffer, MAX_PATH, name.c_str())))
        return false;
    out = buffer;
    return true;
}

bool MakeDirectory(const std::string& path) {
    if (PathFileExistsA(path.c_str()))
        return true;
    return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

int CreateRecursiveDirectory(const std::wstring& path) {
    if (path.empty() || path.size() > MAX_PATH - 1)
        return 0;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 1;
    wchar_t buffer[MAX_PATH] = {};
    if (wcscpy_s(buffer, MAX_PATH, path.c_str()) != 0)
        return 0;
    size_t length = std::wcslen(buffer);
    if (length < 1 || length > MAX_PATH - 1)
        return 0;
    if (buffer[length - 1] == L'\\' || buffer[length - 1] == L'/')
        buffer[length - 1] = L'\0';
    if (!PathRemoveFileSpecW(buffer))
        return 0;
    if (!PathIsDirectoryW(buffer) && CreateRecursiveDirectory(buffer) == 0) {
        DebugLine(L"CreateDirectory failed", L"FileInfo::CreateRecursiveDirectory");
        return 0;
    }
    return CreateDirectoryW(path.c_str(), nullptr) ? 1 : 0;
}

// ---- common-data folders ----

int GetAppDataPath(std::string& out) {
    static const std::string suffix = "\\Vaved\\Orvane\\";
    char folder[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    if (hr < 0) {
        out.clear();
        return static_cast<int>(GetLastError());
    }
    out = std::string(folder) + suffix;
    return ERROR_SUCCESS;
}

std::string GetOrvaneCommDir() {
    std::string folder = CommonDataFolderAnsi();
    if (folder.empty())
        return std::string();
    return EnsureDir(folder + "\\Vaved\\Orvane");
}

std::string GetKeelhouseCommDir() {
    wchar_t folder[MAX_PATH + 1] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    // A folder name that is not valid UTF-16 gives no folder rather than an exception.
    std::string utf8;
    if (!platform::WideToUtf8Strict(folder, utf8) || utf8.empty())
        return std::string();
    return EnsureDir(utf8 + "\\Vaved\\Keelhouse");
}

std::string GetOrvaneLogMonitorDir() {
    return GetOrvaneCommDir() + "\\LogMonitor";
}

std::string GetKeelhouseLogMonitorDir() {
    return GetKeelhouseCommDir() + "\\LogMonitor";
}

// ---- share folders ----

wchar_t GetAvailableSaveDriver() {
    wchar_t system[MAX_PATH] = {};
    if (GetSystemDirectoryW(system, MAX_PATH) == 0)
        return 0;
    wchar_t systemLetter = system[0];
    DWORD size = GetLogicalDriveStringsW(0, nullptr);
    if (static_cast<int>(size) <= 0)
        return systemLetter;
    auto* drives = new (std::nothrow) wchar_t[size + 1]();
    if (!drives)
        return systemLetter;
    std::wstring dfs;
    {
        DE::Registry registry(KEY_ALL_ACCESS);
        registry.SetRootKey(HKEY_CLASSES_ROOT);
        if (registry.OpenKeyReadOnly(kDfsKey) && !registry.ReadString(L"DfsDriveName", dfs))
            dfs.clear();
    }
    wchar_t answer = systemLetter;
    GetLogicalDriveStringsW(size, drives);
    for (DWORD i = 0; i < size / 4; ++i) {
        const wchar_t* entry = drives + 4 * i;
        if (!dfs.empty() && entry[0] == dfs[0]) {
            DebugLine(L"Distribute File Driver Can Not Be DefaultDriver",
                      L"FileInfo::GetAvailableSaveDriver");
            continue;
        }
        if (GetDriveTypeW(entry) == DRIVE_FIXED && entry[0] != systemLetter) {
            answer = entry[0];
            break;
        }
    }
    delete[] drives;
    return answer;
}

bool GetQrSharePath(std::wstring& out, QuarionShareName family) {
    wchar_t letter = GetAvailableSaveDriver();
    if (letter == 0)
        return false;
    out = kShareRoot[Family(family)];
    out[0] = letter;
    return true;
}

std::wstring GetReceiveDefaultSavePath(QuarionShareName family, bool create) {
    std::wstring root;
    if (!GetQrSharePath(root, family)) {
        DebugLine(std::wstring(L"FileInfo::GetReceiveDefaultSavePath") + L" GetQrSharePath failed",
                  L"FileInfo::GetReceiveDefaultSavePath");
        return std::wstring();
    }
    if (create && CreateRecursiveDirectory(root) == 0)
        DebugLine(L"create directory failed", L"FileInfo::GetReceiveDefaultSavePath");
    return root;
}

std::wstring GetConsoleUserSid() {
    HANDLE token = nullptr;
    bool impersonated = false;
    if (WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token))
        impersonated = ImpersonateLoggedOnUser(token) != FALSE;
    wchar_t name[MAX_PATH] = {};
    ULONG nameSize = MAX_PATH;
    BOOLEAN haveName = GetUserNameExW(NameSamCompatible, name, &nameSize);
    if (impersonated)
        RevertToSelf();
    if (token)
        CloseHandle(token);
    if (!haveName)
        return std::wstring();
    DWORD sidSize = MAX_PATH;
    void* sid = std::malloc(sidSize);
    if (!sid)
        return std::wstring();
    wchar_t domain[MAX_PATH] = {};
    DWORD domainSize = MAX_PATH;
    SID_NAME_USE use{};
    std::wstring result;
    if (LookupAccountNameW(nullptr, name, sid, &sidSize, domain, &domainSize, &use)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(sid, &text) && text) {
            result = text;
            LocalFree(text);
        }
    }
    std::free(sid);
    return result;
}

std::wstring ValidateReceivePath(const std::wstring& value, bool create, const std::wstring& key,
                                 QuarionShareName family) {
    DWORD attributes = GetFileAttributesA(DE::WideToAnsi(value).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetDriveTypeW(value.substr(0, 3).c_str()) == DRIVE_FIXED)
            return value;
    } else if (!value.empty() &&
               ((value[0] >= L'A' && value[0] <= L'Z') || (value[0] >= L'a' && value[0] <= L'z'))) {
        return value;
    }
    std::wstring fallback = GetReceiveDefaultSavePath(family, create);
    if (!fallback.empty())
        DE::Registry::SetValue(HKEY_USERS, key, kReceivePathValue, fallback, KEY_ALL_ACCESS);
    return fallback;
}

std::wstring GetGlobalQrSharePath(QuarionShareName family, bool create) {
    std::wstring key = GetConsoleUserSid() + kZoShareKey;
    std::wstring value;
    std::wstring result;
    bool read = false;
    {
        DE::Registry registry(KEY_ALL_ACCESS);
        registry.SetRootKey(HKEY_USERS);
        read = registry.OpenKeyReadOnly(key) && registry.ReadString(kReceivePathValue, value);
    }
    // A missing path passes the folder test (the failure value has every bit set); a file does not.
    if (read && !value.empty() && (GetFileAttributesW(value.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
        result = ValidateReceivePath(value, create, key, family);
    } else {
        result = GetReceiveDefaultSavePath(family, create);
        if (result.empty())
            return std::wstring();
        // A registry object of its own, so that the key path is taken from the root and not from the
        // key the read left open.
        DE::Registry registry(KEY_ALL_ACCESS);
        registry.SetRootKey(HKEY_USERS);
        if (registry.OpenKey(key, true))
            registry.WriteString(kReceivePathValue, result);
        DebugLine(L"qrshare: GetReceiveSavePath() : get current path failed",
                  L"FileInfo::GetGlobalQrSharePath");
    }
    if (result.empty())
        return std::wstring();
    if (create) {
        if (CreateRecursiveDirectory(result) == 1)
            return result;
        DebugLine(L"qrshare: CreateRecursiveDirectory() error ", L"FileInfo::GetGlobalQrSharePath");
        return std::wstring();
    }
    return result;
}

std::wstring GetQrShareBackupPath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, L"Backup", create);
}

std::wstring GetQrShareDocumentPath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, L"Document", create);
}

std::wstring GetQrShareScreenShotPath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, L"Screenshot", create);
}

std::wstring GetQrMirrorPath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, L"QrMirror", create);
}

std::wstring GetQrShareRecvFilePath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, L"Quarion Share", create);
}

std::wstring GetReceiveSavePath(QuarionShareName family, bool create) {
    return GetQrShareSubPath(family, kReceiveSub[Family(family)], create);
}

} // namespace FileInfo

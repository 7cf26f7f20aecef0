#include "DEFile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DEConversions.h"
#include "DEString.h"
#include "securec.h"

namespace DE {

namespace {

void FileDebugLine(const std::wstring& message, const wchar_t* function) {
    std::wstring line = message + L"(" + function + L")\n";
    OutputDebugStringW(line.c_str());
}

bool IsSeparatorByte(char c) {
    auto v = static_cast<unsigned char>(c);
    return v >= 1 && v <= 32;
}

// Characters that end a trimmed system text.
template <class Char> void TrimMessageTail(std::basic_string<Char>& text) {
    while (!text.empty()) {
        auto c = static_cast<std::make_unsigned_t<Char>>(text.back());
        if (c > 32 && text.back() != static_cast<Char>('.'))
            break;
        text.pop_back();
    }
}

template <class Char> int LastDelimiterT(const Char* delimiters, const std::basic_string<Char>& s) {
    if (!delimiters)
        return -1;
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == 0)
            continue;
        for (const Char* d = delimiters; *d; ++d)
            if (*d == s[i])
                return static_cast<int>(i);
    }
    return -1;
}

template <class Char> std::basic_string<Char> Lit(const char* ascii) {
    std::basic_string<Char> out;
    for (const char* p = ascii; *p; ++p)
        out.push_back(static_cast<Char>(*p));
    return out;
}

template <class Char> std::basic_string<Char> IncludeTrailingT(const std::basic_string<Char>& s) {
    if (!s.empty() && s.back() == static_cast<Char>('\\'))
        return s;
    return s + static_cast<Char>('\\');
}

template <class Char> std::basic_string<Char> ExcludeTrailingT(const std::basic_string<Char>& s) {
    if (!s.empty() && s.back() == static_cast<Char>('\\'))
        return s.substr(0, s.size() - 1);
    return s;
}

template <class Char> std::basic_string<Char> ExtractFilePathT(const std::basic_string<Char>& s) {
    int i = LastDelimiterT(Lit<Char>("\\:").c_str(), s);
    return s.substr(0, static_cast<size_t>(i + 1));
}

template <class Char> std::basic_string<Char> ExtractFileNameT(const std::basic_string<Char>& s) {
    int i = LastDelimiterT(Lit<Char>("\\:").c_str(), s);
    return s.substr(static_cast<size_t>(i + 1));
}

template <class Char>
std::basic_string<Char> ChangeFileExtT(const std::basic_string<Char>& s, const std::basic_string<Char>& ext) {
    int i = LastDelimiterT(Lit<Char>(".\\:").c_str(), s);
    if (i < 0 || s[static_cast<size_t>(i)] != static_cast<Char>('.'))
        return s + ext;
    return s.substr(0, static_cast<size_t>(i)) + ext;
}

bool ModeToWin32(unsigned mode, DWORD& access, DWORD& share) {
    switch (mode & 0x3) {
    case 0:
        access = GENERIC_READ;
        break;
    case 1:
        access = GENERIC_WRITE;
        break;
    case 2:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        return false;
    }
    switch ((mode >> 4) & 0xF) {
    case 0:
    case 1:
        share = 0;
        break;
    case 2:
        share = FILE_SHARE_READ;
        break;
    case 3:
        share = FILE_SHARE_WRITE;
        break;
    case 4:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default:
        return false;
    }
    return true;
}

bool AttributesEx(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

bool IsLinkedFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

template <class String> bool ForceDirectoriesT(const String& path) {
    if (path.empty())
        return false;
    String folder = ExcludeTrailingT(path);
    if (folder.size() < 3 || DirectoryExists(folder))
        return true;
    String parent = ExtractFilePathT(folder);
    if (parent == folder)
        return true;
    if (!ForceDirectoriesT(parent))
        return false;
    if constexpr (std::is_same_v<String, std::string>)
        return CreateDirectoryA(folder.c_str(), nullptr) != FALSE;
    else
        return CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
}

} // namespace

// ---- command line and error texts ----

const char* ReadParamToken(const char* position, std::string& token) {
    if (!position)
        return nullptr;
    const char* p = position;
    while (true) {
        while (*p && IsSeparatorByte(*p))
            p = CharNextA(p);
        if (p[0] == '"' && p[1] == '"') {
            p += 2; // an empty quoted argument is no token
            continue;
        }
        break;
    }
    // Two passes under the same rules: count, then copy into a string sized once.
    auto walk = [](const char* s, char* out) {
        size_t length = 0;
        while (*s && !IsSeparatorByte(*s)) {
            if (*s == '"') {
                s = CharNextA(s);
                while (*s && *s != '"') {
                    const char* next = CharNextA(s);
                    for (const char* c = s; c < next; ++c) {
                        if (out)
                            out[length] = *c;
                        ++length;
                    }
                    s = next;
                }
                if (*s)
                    s = CharNextA(s);
            } else {
                const char* next = CharNextA(s);
                for (const char* c = s; c < next; ++c) {
                    if (out)
                        out[length] = *c;
                    ++length;
                }
                s = next;
            }
        }
        return std::make_pair(length, s);
    };
    auto [length, end] = walk(p, nullptr);
    token.assign(length, '\0');
    walk(p, token.data());
    return end;
}

int ParamCount() {
    std::string token;
    const char* p = ReadParamToken(GetCommandLineA(), token);
    int count = 0;
    while (true) {
        p = ReadParamToken(p, token);
        if (token.empty())
            break;
        ++count;
    }
    return count;
}

std::string ParamStr(int index) {
    if (index < 0)
        return std::string();
    if (index == 0) {
        char buffer[MAX_PATH + 1] = {};
        GetModuleFileNameA(nullptr, buffer, MAX_PATH + 1);
        return std::string(buffer);
    }
    std::string token;
    const char* p = ReadParamToken(GetCommandLineA(), token);
    for (int i = 0; i < index; ++i) {
        p = ReadParamToken(p, token);
        if (token.empty())
            break;
    }
    return token;
}

void SysErrorMessage(unsigned code, std::string& out) {
    char buffer[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, buffer, sizeof(buffer), nullptr);
    out.assign(buffer, n < sizeof(buffer) ? n : 0);
    TrimMessageTail(out);
}

std::string SysErrorMessageA(unsigned code) {
    std::string text;
    SysErrorMessage(code, text);
    return text;
}

void SysErrorMessage(unsigned code, std::wstring& out) {
    wchar_t buffer[256] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, buffer, 256, nullptr);
    out.assign(buffer, n < 256 ? n : 0);
    TrimMessageTail(out);
}

std::wstring SysErrorMessageW(unsigned code) {
    std::wstring text;
    SysErrorMessage(code, text);
    return text;
}

// ---- path strings ----

int LastDelimiter(const char* delimiters, const std::string& s) {
    return LastDelimiterT(delimiters, s);
}
int LastDelimiter(const wchar_t* delimiters, const std::wstring& s) {
    return LastDelimiterT(delimiters, s);
}

bool IsPathDelimiter(const std::string& s, int index) {
    return index >= 0 && static_cast<size_t>(index) < s.size() && s[static_cast<size_t>(index)] == '\\';
}

bool IsPathDelimiter(const std::wstring& s, int index) {
    return index >= 0 && static_cast<size_t>(index) < s.size() && s[static_cast<size_t>(index)] == L'\\';
}

std::string IncludeTrailingPathDelimiter(const std::string& s) {
    return IncludeTrailingT(s);
}
std::wstring IncludeTrailingPathDelimiter(const std::wstring& s) {
    return IncludeTrailingT(s);
}
std::string ExcludeTrailingPathDelimiter(const std::string& s) {
    return ExcludeTrailingT(s);
}
std::wstring ExcludeTrailingPathDelimiter(const std::wstring& s) {
    return ExcludeTrailingT(s);
}
std::string ExtractFilePath(const std::string& s) {
    return ExtractFilePathT(s);
}
std::wstring ExtractFilePath(const std::wstring& s) {
    return ExtractFilePathT(s);
}
std::string ExtractFileName(const std::string& s) {
    return ExtractFileNameT(s);
}
std::wstring ExtractFileName(const std::wstring& s) {
    return ExtractFileNameT(s);
}
std::string ChangeFileExt(const std::string& s, const std::string& ext) {
    return ChangeFileExtT(s, ext);
}
std::wstring ChangeFileExt(const std::wstring& s, const std::wstring& ext) {
    return ChangeFileExtT(s, ext);
}

// ---- file handles ----

HANDLE FileCreate(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE FileCreate(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE FileOpen(const std::string& path, unsigned mode) {
    if ((mode & 0xFFFF) == 0xFFFF)
        return FileCreate(path);
    DWORD access = 0, share = 0;
    if (!ModeToWin32(mode, access, share))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE FileOpen(const std::wstring& path, unsigned mode) {
    if ((mode & 0xFFFF) == 0xFFFF)
        return FileCreate(path);
    DWORD access = 0, share = 0;
    if (!ModeToWin32(mode, access, share))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

void FileClose(HANDLE handle) {
    CloseHandle(handle);
}

int64_t FileSeek(HANDLE handle, int64_t offset, int origin) {
    if (!handle)
        return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, distance, &position, static_cast<DWORD>(origin)))
        return -1;
    return position.QuadPart;
}

int FileSeek(HANDLE handle, int offset, int origin) {
    if (!handle)
        return -1;
    return static_cast<int>(SetFilePointer(handle, offset, nullptr, static_cast<DWORD>(origin)));
}

int FileRead(HANDLE handle, void* buffer, unsigned count) {
    if (!handle)
        return -1;
    DWORD read = 0;
    if (!ReadFile(handle, buffer, count, &read, nullptr))
        return -1;
    return static_cast<int>(read);
}

int FileWrite(HANDLE handle, const void* buffer, unsigned count) {
    if (!handle)
        return -1;
    DWORD written = 0;
    if (!WriteFile(handle, buffer, count, &written, nullptr)) {
        Sleep(0);
        return -1;
    }
    return static_cast<int>(written);
}

// ---- queries and simple operations ----

bool FileExists(const std::string& path) {
    return FileExists(AnsiToWString(path));
}

bool FileExists(const char* path) {
    return path ? FileExists(std::string(path)) : false;
}

bool FileExists(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return AttributesEx(path, data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const char* path) {
    return path ? DirectoryExists(std::string(path)) : false;
}

bool DirectoryExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t FileSize(const std::string& path) {
    return FileSize(AnsiToWString(path));
}

int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributesEx(path, data))
        return -1;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool FileDelete(const std::string& path) {
    return DeleteFileA(path.c_str()) != FALSE;
}
bool FileDelete(const char* path) {
    return DeleteFileA(path) != FALSE;
}
bool FileDelete(const std::wstring& path) {
    return DeleteFileW(path.c_str()) != FALSE;
}
bool FileDelete(const wchar_t* path) {
    return DeleteFileW(path) != FALSE;
}

bool FileRename(const std::string& oldPath, const std::string& newPath) {
    return MoveFileA(oldPath.c_str(), newPath.c_str()) != FALSE;
}

bool FileRename(const std::wstring& oldPath, const std::wstring& newPath) {
    return MoveFileW(oldPath.c_str(), newPath.c_str()) != FALSE;
}

bool CreateDir(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}
bool CreateDir(const char* path) {
    return path ? CreateDirectoryA(path, nullptr) != FALSE : false;
}
bool CreateDir(const std::wstring& path) {
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

bool ForceDirectories(const std::string& path) {
    return ForceDirectoriesT(path);
}
bool ForceDirectories(const std::wstring& path) {
    return ForceDirectoriesT(path);
}

int FileSizeOrTimeChanged(const std::wstring& path, int64_t size, FILETIME lastWrite, int& isDirectory) {
    isDirectory = 0;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!AttributesEx(path, data))
        return 1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        isDirectory = 1;
        return 1;
    }
    int64_t current =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    bool same = current == size && data.ftLastWriteTime.dwLowDateTime == lastWrite.dwLowDateTime &&
                data.ftLastWriteTime.dwHighDateTime == lastWrite.dwHighDateTime;
    return same ? 0 : 1;
}

int IsDirectoryJunction(const wchar_t* path) {
    if (!path)
        return 0;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsLinkedFolder(attributes))
        return 0;
    HANDLE handle = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    constexpr DWORD kSize = 16384;
    auto* buffer = new (std::nothrow) unsigned char[kSize]();
    int result = 0;
    if (buffer) {
        DWORD returned = 0;
        if (DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, kSize, &returned, nullptr)) {
            uint32_t tag = 0;
            std::memcpy(&tag, buffer, sizeof(tag));
            result = tag != IO_REPARSE_TAG_SYMLINK ? 1 : 0;
        }
        delete[] buffer;
    }
    CloseHandle(handle);
    return result;
}

// ---- locations ----

std::string GetCurrentPathA() {
    char buffer[1024] = {};
    GetCurrentDirectoryA(1024, buffer);
    return IncludeTrailingPathDelimiter(std::string(buffer));
}

std::wstring GetCurrentPathW() {
    wchar_t buffer[1024] = {};
    GetCurrentDirectoryW(1024, buffer);
    return IncludeTrailingPathDelimiter(std::wstring(buffer));
}

std::string GetModuleNameA(HINSTANCE module) {
    char buffer[MAX_PATH] = {};
    if (GetModuleFileNameA(module, buffer, MAX_PATH) == 0)
        return std::string();
    return std::string(buffer);
}

std::wstring GetModuleNameW(HINSTANCE module) {
    wchar_t buffer[MAX_PATH] = {};
    if (GetModuleFileNameW(module, buffer, MAX_PATH) == 0)
        return std::wstring();
    return std::wstring(buffer);
}

std::string GetUserAppdataFullFile(const char* name) {
    std::wstring base;
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        if (folder[0])
            base = std::wstring(folder) + L"\\Orvane";
        if (GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES ||
            !(GetFileAttributesW(base.c_str()) & FILE_ATTRIBUTE_DIRECTORY)) {
            if (!CreateDirectoryW(base.c_str(), nullptr))
                FileDebugLine(L"create dir error", L"DE::GetUserAppdataFullFile");
        }
    } else {
        base = ExcludeTrailingPathDelimiter(ExtractFilePath(GetModuleNameW(nullptr)));
    }
    std::wstring full = base + Utf8ToWide(name ? std::string(name) : std::string());
    size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash >= 2) {
        std::wstring dir = slash == std::wstring::npos ? full : full.substr(0, slash);
        if (GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(dir.c_str(), nullptr))
                FileDebugLine(L"create dir error", L"DE::GetUserAppdataFullFile");
        }
    }
    return WideToUtf8(full);
}

std::string GetDDFullFile(const char* name) {
    wchar_t buffer[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    wchar_t* last = std::wcsrchr(buffer, L'\\');
    if (last)
        *last = L'\0';
    return WideToUtf8(buffer) + (name ? name : "");
}

bool GetProductVersion(unsigned& major, unsigned& minor, unsigned& build) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(L"kernel32.dll", &handle);
    if (size == 0)
        return false;
    void* block = std::malloc(size);
    if (!block)
        return false;
    bool ok = false;
    if (DE::memset_s(block, size, 0, size) != 0) {
        FileDebugLine(L"memset_s buffer to 0 err", L"DE::GetProductVersion");
    } else if (GetFileVersionInfoW(L"kernel32.dll", 0, size, block)) {
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block, L"\\", reinterpret_cast<LPVOID*>(&info), &length) && info) {
            major = HIWORD(info->dwProductVersionMS);
            minor = LOWORD(info->dwProductVersionMS);
            build = HIWORD(info->dwProductVersionLS);
            ok = true;
        }
    }
    std::free(block);
    return ok;
}

// ---- folders and copies ----

int CreateDeepDirectory(const char* path, SECURITY_ATTRIBUTES* attributes) {
    if (!path)
        return 0;
    if (DirectoryExists(path))
        return 1;
    char copy[MAX_PATH] = {};
    if (strcpy_s(copy, sizeof(copy), path) != 0)
        return 0;
    std::string folder;
    char* context = nullptr;
    for (char* segment = strtok_s(copy, "\\", &context); segment;
         segment = strtok_s(nullptr, "\\", &context)) {
        folder += segment;
        folder += '\\';
        if (!DirectoryExists(folder) && !CreateDirectoryA(folder.c_str(), attributes))
            return 0;
    }
    return 1;
}

void DeleteDirectory(const wchar_t* path) {
    if (!path)
        return;
    std::wstring from = path;
    from.push_back(L'\0'); // the list ends with a second NUL
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

int DeleteDeepDirectory(const char* path) {
    if (!path)
        return 0;
    std::string folder = path;
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string entry = folder + "\\" + name;
            if (IsLinkedFolder(data.dwFileAttributes))
                RemoveDirectoryA(entry.c_str()); // the link goes, what it points at stays
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteDeepDirectory(entry.c_str());
            else
                DeleteFileA(entry.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    return RemoveDirectoryA(path);
}

int DeleteDeepDirectoryW(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((path + L"\\*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring entry = path + L"\\" + name;
            if (IsLinkedFolder(data.dwFileAttributes))
                RemoveDirectoryW(entry.c_str());
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteDeepDirectoryW(entry);
            else
                DeleteFileW(entry.c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return RemoveDirectoryW(path.c_str());
}

int DeleteFiles(const std::wstring& folder, std::vector<std::wstring>& pending) {
    int queued = 0;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring entry = folder + name;
        if (IsLinkedFolder(data.dwFileAttributes)) {
            SetFileAttributesW(entry.c_str(), 0);
            RemoveDirectoryW(entry.c_str());
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            pending.push_back(entry);
            ++queued;
        } else {
            SetFileAttributesW(entry.c_str(), 0);
            DeleteFileW(entry.c_str());
        }
    } while (FindNextFileW(find, &data));
    if (!FindClose(find))
        FileDebugLine(L"FindClose failed", L"DE::DeleteFiles");
    return queued;
}

int DeletePathFiles(const std::wstring& path) {
    std::vector<std::wstring> pending;
    std::vector<std::wstring> deferred;
    DeleteFiles(IncludeTrailingPathDelimiter(path), pending);
    while (!pending.empty()) {
        std::wstring entry = pending.back();
        pending.pop_back();
        if (DeleteFiles(IncludeTrailingPathDelimiter(entry), pending) > 0) {
            deferred.push_back(entry);
        } else {
            SetFileAttributesW(entry.c_str(), 0);
            RemoveDirectoryW(entry.c_str());
        }
    }
    for (auto it = deferred.rbegin(); it != deferred.rend(); ++it) {
        SetFileAttributesW(it->c_str(), 0);
        RemoveDirectoryW(it->c_str());
    }
    SetFileAttributesW(path.c_str(), 0);
    return RemoveDirectoryW(path.c_str());
}

int CopyFileWithSecurityAttr(const char* source, const char* target, SECURITY_ATTRIBUTES* attributes) {
    if (!source || !FileExists(source) || !target)
        return 0;
    HANDLE in = CreateFileA(source, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return 0;
    constexpr DWORD kChunk = 65536;
    auto* buffer = new (std::nothrow) unsigned char[kChunk];
    if (!buffer) {
        CloseHandle(in);
        return 0;
    }
    // The copy goes to a name beside the target and replaces the target only once complete, so an
    // existing target survives a source that cannot be read and a failure leaves nothing partial.
    // A short name in the target's folder keeps within the path limit wherever the target does; a
    // file that happens to carry such a name is never overwritten.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && out == INVALID_HANDLE_VALUE; ++attempt) {
        char name[16] = {};
        sprintf_s(name, sizeof(name), "~cp%04X",
                  (GetCurrentProcessId() * 31u + counter.fetch_add(1)) & 0xFFFF);
        temporary = ExtractFilePath(std::string(target)) + name;
        out = CreateFileA(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, attributes, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    int result = 0;
    if (out != INVALID_HANDLE_VALUE) {
        while (true) {
            DWORD read = 0;
            if (!ReadFile(in, buffer, kChunk, &read, nullptr))
                break;
            if (read == 0) {
                result = 1;
                break;
            }
            DWORD written = 0;
            if (!WriteFile(out, buffer, read, &written, nullptr) || written != read)
                break;
        }
        CloseHandle(out);
    }
    CloseHandle(in);
    delete[] buffer;
    // One replacing move: the old target stays whole until the new one takes its place.
    if (result == 1 && !MoveFileExW(AnsiToWString(temporary).c_str(), AnsiToWString(target).c_str(),
                                    MOVEFILE_REPLACE_EXISTING))
        result = 0;
    if (result == 0 && out != INVALID_HANDLE_VALUE)
        DeleteFileA(temporary.c_str());
    return result;
}

void GetFolderAllFile(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        std::wstring entry = folder + L"\\" + name;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files.push_back(entry);
        } else if (!name.empty() && name[0] != L'.') {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                files.push_back(entry); // the link itself; a cycle through it would never end
            else
                GetFolderAllFile(entry, files);
        }
    } while (FindNextFileW(find, &data));
    if (!FindClose(find))
        FileDebugLine(L"FindClose failed", L"DE::GetFolderAllFile");
}

std::wstring GetSpecialFile(const std::vector<std::wstring>& files, std::wstring extension) {
    for (const auto& file : files) {
        size_t dot = file.find_last_of(L'.');
        if (dot == std::wstring::npos)
            continue;
        if (file.substr(dot + 1) == extension)
            return file;
    }
    return std::wstring();
}

bool CreateDACL(SECURITY_ATTRIBUTES* attributes) {
    if (!attributes)
        return false;
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(
               L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;AU)(A;OICI;GA;;;BA)", SDDL_REVISION_1,
               &attributes->lpSecurityDescriptor, nullptr) != FALSE;
}

} // namespace DE

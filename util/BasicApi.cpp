#include "BasicApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "UtilLog.h"
#include "platform/text.h"
#include "windows.h"

namespace {

const std::wstring kLongPathPrefix = L"\\\\?\\";
const std::wstring kRenameMarker = L".old";

struct UserFolder {
    const wchar_t* name;
    const KNOWNFOLDERID& id;
};
// The order of every GetUserFolders result; the names are the keys the other PC maps them by.
const UserFolder kUserFolders[] = {
    {L"VIDEOS", FOLDERID_Videos},       {L"PICTURES", FOLDERID_Pictures}, {L"DOCUMENTS", FOLDERID_Documents},
    {L"DOWNLOADS", FOLDERID_Downloads}, {L"MUSIC", FOLDERID_Music},       {L"DESKTOP", FOLDERID_Desktop},
};

// Beyond these many random draws RenameFile takes the numbers in order, so that a folder whose
// numbered names are all taken still yields a free one.
constexpr int kRandomDraws = 1000;

void LogError(const std::wstring& message, const wchar_t* function) {
    util_log::Log(LOG_LEVEL_ERROR, message, function);
}

bool Exists(const std::wstring& path) {
    return PathFileExistsW(BasicApi::AddLongPathPrefix(path).c_str()) != FALSE;
}

bool IsDotEntry(const WCHAR* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// The files (not folders, not "." or "..") that a search lists, each handed to `add` by name.
template <class Add> bool ListFiles(const std::wstring& search, Add add) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        if (!IsDotEntry(data.cFileName) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            add(std::wstring(data.cFileName));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

} // namespace

namespace BasicApi {

// Exported under these names for the libraries that call them; the conversion is the platform's.
std::string WStringToString(const std::wstring& text, unsigned codePage) {
    return platform::WideToMultiByte(codePage, text);
}

std::wstring StringToWString(const std::string& text, unsigned codePage) {
    return platform::MultiByteToWide(codePage, text);
}

std::wstring AddLongPathPrefix(const std::wstring& path) {
    return path.size() >= MAX_PATH ? kLongPathPrefix + path : path;
}

std::wstring GetPathName(std::wstring& path) {
    // Only Windows' verdict on the path matters, not its canonical form.
    WCHAR canonical[MAX_PATH] = {};
    if (FAILED(PathCchCanonicalize(canonical, MAX_PATH, path.c_str()))) {
        LogError(L"path is not valid!", L"BasicApi::GetPathName");
        return {};
    }
    std::wstring copy = path;
    if (!copy.empty() && copy.back() == L'\\')
        copy.pop_back();
    size_t slash = copy.find_last_of(L'\\');
    return slash == std::wstring::npos ? copy : copy.substr(slash + 1);
}

void ReplaceTargetPath(std::wstring& path, const std::wstring& from, const std::wstring& to) {
    if (from.size() < 3)
        return;
    // Below its drive, `from` must begin the path right after the path's own drive; the same text
    // further inside the path is another folder.
    if (path.size() < from.size() || path.compare(3, from.size() - 3, from, 3) != 0)
        return;
    path.replace(0, from.size(), to);
}

std::wstring GetFileNameByPath(std::wstring path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
}

bool RecursiveDirectory(const std::wstring& path) {
    if (PathFileExistsW(path.c_str()) || path.size() < 4)
        return true;
    std::wstring full = path;
    if (full.back() != L'\\')
        full += L'\\';
    size_t start = full.compare(0, kLongPathPrefix.size(), kLongPathPrefix) == 0 ? 7 : 0;
    for (;;) {
        size_t slash = full.find(L'\\', start);
        if (slash == std::wstring::npos)
            return true;
        std::wstring level = full.substr(0, slash);
        if (level.empty())
            return false; // a network path: nothing of it is ours to create
        // Another thread or process may make the same folder between the look and the create: a folder
        // that is there by then is as good as one made here.
        if (!PathFileExistsW(level.c_str()) && !CreateDirectoryW(level.c_str(), nullptr) &&
            !(GetLastError() == ERROR_ALREADY_EXISTS && PathIsDirectoryW(level.c_str()))) {
            LogError(L"RecursiveDirectory error, err: " + std::to_wstring(GetLastError()),
                     L"BasicApi::RecursiveDirectory");
            return false;
        }
        start = slash + 1;
    }
}

void RenameFile(std::wstring& path) {
    if (!Exists(path))
        return;
    size_t slash = path.find_last_of(L'\\');
    size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of(L'.');
    bool hasDot = dot != std::wstring::npos && dot >= nameStart;
    std::wstring current = path;
    if (hasDot)
        current.insert(dot, kRenameMarker);
    else
        current += kRenameMarker;
    auto candidate = [&](unsigned number) {
        std::wstring name = current;
        std::wstring mark = L"." + std::to_wstring(number);
        if (hasDot)
            name.insert(name.find_last_of(L'.'), mark);
        else
            name += mark;
        return name;
    };
    int draws = 0;
    unsigned next = 1000;
    while (Exists(current)) {
        std::wstring name = draws < kRandomDraws ? candidate(static_cast<unsigned>(std::rand() % 9000 + 1000))
                                                 : candidate(next++);
        ++draws;
        if (!Exists(name))
            current = name;
    }
    path = current;
}

bool IsMatchFileType(const std::wstring& path, const std::wstring& type) {
    if (path.empty() || type.empty())
        return false;
    size_t separator = path.find_last_of(L"\\/");
    std::wstring name = separator == std::wstring::npos ? path : path.substr(separator + 1);
    if (name == L"." || name == L"..")
        return false;
    size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos)
        return false;
    std::wstring extension = name.substr(dot + 1);
    for (auto& c : extension)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return extension == type;
}

void GetFolderFilesList(const std::wstring& dir, std::vector<std::wstring>& files) {
    files.clear();
    if (dir.empty())
        return;
    ListFiles(dir + L"\\*", [&](const std::wstring& name) { files.push_back(dir + L"\\" + name); });
}

void GetUserFolders(std::vector<std::pair<std::wstring, std::wstring>>& folders) {
    folders.clear();
    for (const auto& folder : kUserFolders) {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(folder.id, 0, nullptr, &path)) && path)
            folders.emplace_back(folder.name, path);
        CoTaskMemFree(path);
    }
}

void GetFilesByPath(std::vector<std::wstring>& files, std::string dir, std::string pattern) {
    std::wstring search = StringToWString(dir + "\\" + pattern, CP_UTF8);
    std::wstring prefix = StringToWString(dir + "\\", CP_UTF8);
    if (!ListFiles(search, [&](const std::wstring& name) { files.push_back(prefix + name); }))
        LogError(L"FindFirstFile fail, errorCode = " + std::to_wstring(GetLastError()),
                 L"BasicApi::GetFilesByPath");
}

bool FileRead(std::wstring path, char** data, uint64_t& size) {
    if (!data) {
        LogError(L"buffer can not be nullptr", L"BasicApi::FileRead");
        return false;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    // A file of 4 GiB or more would be read cut short and reported whole.
    if (high != 0) {
        LogError(L"file is too large, size high part = " + std::to_wstring(high), L"BasicApi::FileRead");
        CloseHandle(file);
        return false;
    }
    char* buffer = new (std::nothrow) char[low];
    if (!buffer) {
        LogError(L"new tmpBuf fail, GetLastError = " + std::to_wstring(GetLastError()),
                 L"BasicApi::FileRead");
        CloseHandle(file);
        return false;
    }
    DWORD total = 0;
    DWORD error = ERROR_SUCCESS;
    while (total < low) {
        DWORD read = 0;
        if (!ReadFile(file, buffer + total, low - total, &read, nullptr)) {
            error = GetLastError();
            break;
        }
        if (read == 0)
            break;
        total += read;
    }
    CloseHandle(file);
    // A buffer whose tail was never read would travel as the file: a picture of zeros.
    if (total != low) {
        LogError(L"ReadFile failed, read " + std::to_wstring(total) + L" of " + std::to_wstring(low) +
                     L" bytes, GetLastError = " + std::to_wstring(error),
                 L"BasicApi::FileRead");
        delete[] buffer;
        return false;
    }
    size = low;
    *data = buffer;
    return true;
}

bool FileWrite(std::wstring path, char* data, uint64_t size) {
    if (!data) {
        LogError(L"no buffer to write", L"BasicApi::FileWrite");
        return false;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LogError(L"CreateFile get fileHandle fail, GetLastError = " + std::to_wstring(GetLastError()),
                 L"BasicApi::FileWrite");
        return false;
    }
    // Written in pieces a DWORD can count, until every byte is out: a short or cut write is a failure.
    bool written = true;
    uint64_t done = 0;
    DWORD error = ERROR_SUCCESS;
    while (done < size) {
        DWORD piece = static_cast<DWORD>(std::min<uint64_t>(size - done, std::numeric_limits<DWORD>::max()));
        DWORD count = 0;
        if (!WriteFile(file, data + done, piece, &count, nullptr) || count == 0) {
            error = GetLastError();
            written = false;
            break;
        }
        done += count;
    }
    CloseHandle(file);
    if (!written) {
        // The file is this call's own: a cut or empty copy left behind would pass for the whole one.
        LogError(L"WriteFile failed, wrote " + std::to_wstring(done) + L" of " + std::to_wstring(size) +
                     L" bytes, GetLastError = " + std::to_wstring(error),
                 L"BasicApi::FileWrite");
        DeleteFileW(path.c_str());
    }
    return written;
}

void GetPairsSecondDatas(const std::vector<std::pair<std::wstring, std::wstring>>& pairs,
                         std::vector<std::wstring>& seconds) {
    seconds.clear();
    for (const auto& pair : pairs)
        seconds.push_back(pair.second);
}

} // namespace BasicApi

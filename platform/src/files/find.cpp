// FindFirstFileW and FindNextFileW: a search handle holds the matching entries of one folder, taken at once.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace fs = std::filesystem;
using namespace platform::files;
using platform::Fail;

namespace {

struct FindEntry {
    std::wstring name;
    Info info;
};

class FindObject : public platform::KernelObject {
  public:
    const char* Kind() const override { return "Find"; }
    std::vector<FindEntry> entries;
    size_t next = 0;
};

bool MatchWild(std::wstring_view pattern, std::wstring_view name) {
    size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == L'?' || platform::UpcaseChar(pattern[p]) == platform::UpcaseChar(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

bool MatchesPattern(const std::wstring& pattern, const std::wstring& name) {
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    if (MatchWild(pattern, name))
        return true;
    // "name.*" also matches a name without any extension.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, L".*") == 0 &&
        name.find(L'.') == std::wstring::npos)
        return MatchWild(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

void FillFind(const FindEntry& e, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = e.info.attributes;
    data->ftCreationTime = e.info.creation;
    data->ftLastAccessTime = e.info.lastAccess;
    data->ftLastWriteTime = e.info.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.info.size & 0xFFFFFFFF);
    data->dwReserved0 = e.info.reparseTag;
    size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
    std::copy(e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(n), data->cFileName);
}

void ToAnsiFind(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA* a) {
    std::memset(a, 0, sizeof(*a));
    a->dwFileAttributes = w.dwFileAttributes;
    a->ftCreationTime = w.ftCreationTime;
    a->ftLastAccessTime = w.ftLastAccessTime;
    a->ftLastWriteTime = w.ftLastWriteTime;
    a->nFileSizeHigh = w.nFileSizeHigh;
    a->nFileSizeLow = w.nFileSizeLow;
    a->dwReserved0 = w.dwReserved0;
    std::string name = platform::WideToAnsi(w.cFileName);
    std::memcpy(a->cFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH - 1));
}

} // namespace

extern "C" HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    PLATFORM_FAIL_POINT("FindFirstFileW", INVALID_HANDLE_VALUE);
    if (!lpFileName || !lpFindFileData)
        return FailHandle(ERROR_INVALID_PARAMETER);
    std::wstring search = lpFileName;
    auto sep = search.find_last_of(L"\\/");
    std::wstring dirPart = sep == std::wstring::npos ? L"." : search.substr(0, sep + 1);
    std::wstring pattern = sep == std::wstring::npos ? search : search.substr(sep + 1);
    if (sep == std::wstring::npos && search.size() >= 2 && search[1] == L':') {
        dirPart = search.substr(0, 2);
        pattern = search.substr(2);
    }
    if (pattern.empty())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    DWORD error = ERROR_SUCCESS;
    auto full = platform::FullWindowsPath(dirPart, &error);
    if (!full)
        return FailHandle(error == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    auto dir = Map(full->c_str(), error);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec))
        return FailHandle(ERROR_PATH_NOT_FOUND);

    auto object = std::make_shared<FindObject>();
    bool isRoot = full->size() <= 3;
    if (!isRoot) {
        for (const wchar_t* dot : {L".", L".."}) {
            if (!MatchesPattern(pattern, dot))
                continue;
            auto info = Query(std::wstring(dot) == L"." ? *dir : dir->parent_path(), true);
            if (info) {
                info->attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
                object->entries.push_back(FindEntry{dot, *info});
            }
        }
    }
    std::vector<FindEntry> found;
    // Each entry is asked relative to the open folder: a walk of the whole path per entry would cost
    // more than the listing itself.
    int dirfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = dirfd >= 0 ? ::fdopendir(dirfd) : nullptr;
    if (!stream && dirfd >= 0)
        ::close(dirfd);
    bool userXattrs = stream && UserXattrsAt(dirfd);
    while (stream) {
        struct dirent* entry = ::readdir(stream);
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::wstring name = platform::ComponentFromLinux(entry->d_name);
        if (!MatchesPattern(pattern, name))
            continue;
        auto info = QueryAt(dirfd, entry->d_name, *dir, userXattrs);
        if (info)
            found.push_back(FindEntry{std::move(name), *info});
    }
    if (stream)
        ::closedir(stream);
    // NTFS order: without regard to case, then by the names themselves. Each name is upper-cased once,
    // not at every comparison.
    std::vector<std::pair<std::wstring, size_t>> order;
    order.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
        order.emplace_back(platform::Upcase(found[i].name), i);
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : found[a.second].name < found[b.second].name;
    });
    object->entries.reserve(object->entries.size() + found.size());
    for (const auto& o : order)
        object->entries.push_back(std::move(found[o.second]));
    if (object->entries.empty())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    FillFind(object->entries[0], lpFindFileData);
    object->next = 1;
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(object);
}

extern "C" BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    PLATFORM_FAIL_POINT("FindNextFileW", FALSE);
    auto object = platform::LookupHandleAs<FindObject>(hFindFile);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (object->next >= object->entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    FillFind(object->entries[object->next++], lpFindFileData);
    return TRUE;
}

extern "C" HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData)
        return FailHandle(ERROR_INVALID_PARAMETER);
    WIN32_FIND_DATAW wide;
    HANDLE h = FindFirstFileW(FromAnsi(lpFileName).c_str(), &wide);
    if (h != INVALID_HANDLE_VALUE)
        ToAnsiFind(wide, lpFindFileData);
    return h;
}

extern "C" BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(hFindFile, &wide))
        return FALSE;
    ToAnsiFind(wide, lpFindFileData);
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE hFindFile) {
    PLATFORM_FAIL_POINT("FindClose", FALSE);
    if (!platform::LookupHandleAs<FindObject>(hFindFile))
        return Fail(ERROR_INVALID_HANDLE);
    platform::ReleaseHandle(hFindFile);
    return TRUE;
}

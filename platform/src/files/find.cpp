// FindFirstFileW and FindNextFileW: a search handle holds the matching entries of one folder, taken at once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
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
using platform::Fail;
using platform::files::FailHandle;
using platform::files::FromAnsi;
using platform::files::Info;
using platform::files::Map;
using platform::files::Query;
using platform::files::QueryAt;
using platform::files::QueryFolderAt;
using platform::files::UserXattrsAt;

namespace {

// An entry's name lies in its search's buffer of names: a folder's listing then costs a few allocations
// rather than some for every entry.
struct FindEntry {
    size_t nameAt = 0;
    size_t nameLength = 0;
    Info info;
};

class FindObject : public platform::KernelObject {
  public:
    const char* Kind() const override { return "Find"; }
    std::wstring_view Name(const FindEntry& e) const {
        return std::wstring_view(names).substr(e.nameAt, e.nameLength);
    }
    std::wstring names;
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

bool MatchesPattern(std::wstring_view pattern, std::wstring_view name) {
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    if (MatchWild(pattern, name))
        return true;
    // "name.*" also matches a name without any extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
        name.find(L'.') == std::wstring_view::npos)
        return MatchWild(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

// Appends a Linux name as its Windows component. An ASCII name is its own decoding, and most names are
// ASCII: they are copied without a string of their own.
void AppendComponent(std::wstring& names, const char* linuxName) {
    size_t length = std::strlen(linuxName);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(linuxName[i]) < 0x80;
    if (ascii) {
        // Widened in place: an append of the char range would first build a string of its own.
        size_t at = names.size();
        names.resize(at + length);
        for (size_t i = 0; i < length; ++i)
            names[at + i] = static_cast<wchar_t>(linuxName[i]);
    } else {
        names += platform::ComponentFromLinux(std::string_view(linuxName, length));
    }
}

void FillFind(const FindObject& object, const FindEntry& e, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = e.info.attributes;
    data->ftCreationTime = e.info.creation;
    data->ftLastAccessTime = e.info.lastAccess;
    data->ftLastWriteTime = e.info.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.info.size & 0xFFFFFFFF);
    data->dwReserved0 = e.info.reparseTag;
    std::wstring_view name = object.Name(e);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), data->cFileName);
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

// The Win32 error of a folder that cannot be opened or read for listing.
DWORD ListingError(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        // A loop of links, a disk that fails to read, a folder removed while it was read.
        return ERROR_CANT_ACCESS_FILE;
    }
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
    platform::PathLook look;
    auto dir = Map(full->c_str(), error, &look);
    if (!dir)
        return FailHandle(ERROR_PATH_NOT_FOUND);
    // Each entry is asked relative to the open folder: a walk of the whole path per entry would cost
    // more than the listing itself.
    int dirfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openError = dirfd < 0 ? errno : 0;
    std::error_code ec;
    // A folder whose Linux path is longer than Linux takes (4,096 bytes), which Windows would list (up
    // to 32,767 characters): its path is too long here, which is not the same as absent.
    if (dirfd < 0 && openError == ENAMETOOLONG)
        return FailHandle(ERROR_FILENAME_EXCED_RANGE);
    if (dirfd < 0 && (openError == ENOENT || openError == ENOTDIR || !fs::is_directory(*dir, ec)))
        return FailHandle(ERROR_PATH_NOT_FOUND);
    // A folder that cannot be opened is refused for its reason (no right to list it, no descriptor or
    // memory left, a loop of links, a failing disk): never listed as holding nothing.
    if (dirfd < 0)
        return FailHandle(ListingError(openError));

    auto object = std::make_shared<FindObject>();
    std::wstring& names = object->names;
    bool isRoot = platform::WithoutLongPathPrefix(*full).size() <= 3;
    if (!isRoot) {
        for (const wchar_t* dot : {L".", L".."}) {
            if (!MatchesPattern(pattern, dot))
                continue;
            bool self = std::wstring_view(dot) == L".";
            fs::path path = self ? *dir : dir->parent_path();
            // Through the open folder, which spares a walk of the whole path for each; its ".." is the
            // parent the path names unless the folder's own name is a link.
            bool relative =
                dirfd >= 0 &&
                (self || (look.state == platform::PathLook::State::Present && !S_ISLNK(look.entry.stx_mode)));
            auto info = relative ? QueryFolderAt(dirfd, self ? "" : "..", path) : Query(path, true);
            if (info) {
                info->attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
                object->entries.push_back(FindEntry{names.size(), std::wcslen(dot), *info});
                names += dot;
            }
        }
    }
    std::vector<FindEntry> found;
    if (dirfd >= 0) {
        bool userXattrs = UserXattrsAt(dirfd);
        // The folder is read with getdents64 itself: a DIR stream would add its own buffer and two
        // descriptor calls to every folder.
        constexpr size_t kBufferSize = 32768;
        std::unique_ptr<char[]> buffer(new char[kBufferSize]); // not cleared: getdents64 fills it
        for (;;) {
            ssize_t got = ::getdents64(dirfd, buffer.get(), kBufferSize);
            if (got < 0) {
                // A listing cut part-way would hide the rest of the folder's entries.
                int readError = errno;
                ::close(dirfd);
                return FailHandle(ListingError(readError));
            }
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
                at += entry->d_reclen;
                const char* linuxName = entry->d_name;
                if (std::strcmp(linuxName, ".") == 0 || std::strcmp(linuxName, "..") == 0)
                    continue;
                size_t nameAt = names.size();
                AppendComponent(names, linuxName);
                std::wstring_view name = std::wstring_view(names).substr(nameAt);
                std::optional<Info> info;
                if (MatchesPattern(pattern, name))
                    info = QueryAt(dirfd, linuxName, *dir, userXattrs);
                if (info)
                    found.push_back(FindEntry{nameAt, name.size(), *info});
                else
                    names.resize(nameAt);
            }
        }
        ::close(dirfd);
    }
    // NTFS order: without regard to case, then by the names themselves. The names are upper-cased once,
    // not at every comparison.
    std::wstring upper(names.size(), L'\0');
    for (size_t i = 0; i < names.size(); ++i)
        upper[i] = platform::UpcaseChar(names[i]);
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const FindEntry& x = found[a];
        const FindEntry& y = found[b];
        int c = std::wstring_view(upper)
                    .substr(x.nameAt, x.nameLength)
                    .compare(std::wstring_view(upper).substr(y.nameAt, y.nameLength));
        return c != 0 ? c < 0 : object->Name(x) < object->Name(y);
    });
    object->entries.reserve(object->entries.size() + found.size());
    for (size_t o : order)
        object->entries.push_back(found[o]);
    if (object->entries.empty())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    FillFind(*object, object->entries[0], lpFindFileData);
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
    FillFind(*object, object->entries[object->next++], lpFindFileData);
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

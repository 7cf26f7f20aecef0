// SHFileOperationW: shell deletion of files and folder trees, without any window; no state of its own.
#include "shellapi.h"

#include <cwchar>
#include <string>
#include <unistd.h>
#include <vector>

#include "fileapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;
using platform::files::ForgetBits;
using platform::files::kDelete;
using platform::files::LastName;
using platform::files::Map;
using platform::files::MissingError;
using platform::files::NameGuard;
using platform::files::Query;

namespace {

// Deletes the file or folder tree at path as the shell does, one file at a time, each as DeleteFileW
// would: a file that another handle holds without sharing its deletion, or that runs, stops the
// deletion there, with what was deleted before it gone. A read-only file goes, as the shell takes it
// away once confirmed, and nothing is confirmed here. A link goes as a link: what it points at is never
// entered.
int DeleteTree(const fs::path& path) {
    NameGuard guard(LastName(path));
    if (DWORD refused = guard.Refused())
        return static_cast<int>(refused);
    auto info = Query(path, false);
    if (!info)
        return 0; // gone meanwhile
    if (info->isDirectory && !info->isLink) {
        guard.Release(); // no one who holds a guard takes another
        std::vector<fs::path> entries;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec)
            return static_cast<int>(platform::Win32ErrorFromErrno(ec.value()));
        for (const auto& entry : entries)
            if (int error = DeleteTree(entry))
                return error;
        if (::rmdir(path.c_str()) != 0)
            return static_cast<int>(platform::Win32ErrorFromErrno(errno));
        ForgetBits(path, true);
        return 0;
    }
    if (!info->isLink) {
        if (!ShareAllows(*info, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
            return ERROR_SHARING_VIOLATION;
        if (ImageInUse(*info))
            return ERROR_ACCESS_DENIED;
    }
    if (::unlink(path.c_str()) != 0)
        return static_cast<int>(platform::Win32ErrorFromErrno(errno));
    ForgetBits(path, false);
    return 0;
}

// Deletes one file or folder tree named without wildcards; 0 or a Win32 error.
int DeleteItem(const std::wstring& item) {
    DWORD error = ERROR_SUCCESS;
    auto path = Map(item.c_str(), error);
    if (!path)
        return static_cast<int>(error);
    if (!Query(*path, false))
        return static_cast<int>(MissingError(*path));
    return DeleteTree(*path);
}

// The entries of a folder that a wildcard in the last component matches, as full names.
int Expand(const std::wstring& item, bool filesOnly, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(item.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error); // nothing to delete
    }
    std::wstring folder = item.substr(0, item.find_last_of(L"\\/") + 1);
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (filesOnly && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        names.push_back(folder + name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
}

bool HasWildcard(const std::wstring& item) {
    size_t last = item.find_last_of(L"\\/");
    return item.find_first_of(L"*?", last == std::wstring::npos ? 0 : last + 1) != std::wstring::npos;
}

} // namespace

extern "C" int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
    PLATFORM_FAIL_POINT("SHFileOperationW", ERROR_ACCESS_DENIED);
    if (!lpFileOp || !lpFileOp->pFrom)
        return ERROR_INVALID_PARAMETER;
    lpFileOp->fAnyOperationsAborted = FALSE;
    if (lpFileOp->wFunc != FO_DELETE)
        return ERROR_NOT_SUPPORTED;
    for (LPCWSTR item = lpFileOp->pFrom; *item; item += wcslen(item) + 1) {
        std::vector<std::wstring> names;
        if (HasWildcard(item)) {
            if (int error = Expand(item, (lpFileOp->fFlags & FOF_FILESONLY) != 0, names))
                return error;
        } else {
            names.push_back(item);
        }
        for (const auto& name : names)
            if (int error = DeleteItem(name))
                return error;
    }
    return 0;
}

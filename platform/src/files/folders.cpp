// Folders (CreateDirectoryW, RemoveDirectoryW) on the machine's drives; no state of their own. Each holds
// the name's guard (files/name_guard.cpp) from its look until it has acted.
#include <cerrno>
#include <cwchar>
#include <sys/stat.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;
using platform::Fail;
using platform::files::ForgetBits;
using platform::files::FromAnsi;
using platform::files::kDelete;
using platform::files::LastName;
using platform::files::Map;
using platform::files::MissingError;
using platform::files::NameGuard;
using platform::files::Query;
using platform::files::ShareAllows;

extern "C" BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    PLATFORM_FAIL_POINT("CreateDirectoryW", FALSE);
    DWORD error = ERROR_SUCCESS;
    if (lpPathName && wcslen(lpPathName) >= MAX_PATH - 12 && wcsncmp(lpPathName, L"\\\\?\\", 4) != 0)
        return Fail(ERROR_FILENAME_EXCED_RANGE); // a folder must leave room for an 8.3 name
    // No other spelling of the name is made between the look and the mkdir.
    NameGuard guard(LastName(lpPathName));
    if (DWORD refused = guard.Refused())
        return Fail(refused);
    auto path = Map(lpPathName, error);
    if (!path)
        return Fail(error);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*path, ec)))
        return Fail(ERROR_ALREADY_EXISTS);
    if (!fs::is_directory(path->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(path->c_str(), 0777) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

extern "C" BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    return CreateDirectoryW(FromAnsi(lpPathName).c_str(), lpSecurityAttributes);
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    PLATFORM_FAIL_POINT("RemoveDirectoryW", FALSE);
    NameGuard guard(LastName(lpPathName));
    if (DWORD refused = guard.Refused())
        return Fail(refused);
    DWORD error = ERROR_SUCCESS;
    auto path = Map(lpPathName, error);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false);
    if (!info)
        return Fail(MissingError(*path));
    if (!info->isDirectory)
        return Fail(ERROR_DIRECTORY);
    if (info->attributes & FILE_ATTRIBUTE_READONLY)
        return Fail(ERROR_ACCESS_DENIED);
    if (info->isLink) {
        // A junction or link goes alone; what it points at stays.
        if (::unlink(path->c_str()) != 0)
            return Fail(platform::Win32ErrorFromErrno(errno));
        ForgetBits(*path, false);
        return TRUE;
    }
    if (!ShareAllows(*path, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::rmdir(path->c_str()) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : platform::Win32ErrorFromErrno(errno));
    ForgetBits(*path, false);
    return TRUE;
}

extern "C" BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    return RemoveDirectoryW(FromAnsi(lpPathName).c_str());
}

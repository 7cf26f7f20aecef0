// SHFileOperationW: shell deletion of files and folder trees, without any window; no state of its own.
#include "shellapi.h"

#include <cwchar>
#include <string>
#include <vector>

#include "fileapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

// Deletes one file or folder tree named without wildcards; 0 or a Win32 error.
int DeleteItem(const std::wstring& item) {
    DWORD error = ERROR_SUCCESS;
    auto path = Map(item.c_str(), error);
    if (!path)
        return static_cast<int>(error);
    auto info = Query(*path, false);
    if (!info)
        return static_cast<int>(MissingError(*path));
    if (!info->isLink &&
        !ShareAllows(*path, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false))
        return ERROR_SHARING_VIOLATION;
    std::error_code ec;
    // remove_all takes links away as links: a junction's target is never entered.
    fs::remove_all(*path, ec);
    if (ec)
        return static_cast<int>(platform::Win32ErrorFromErrno(ec.value()));
    ForgetBits(*path, true);
    return 0;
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

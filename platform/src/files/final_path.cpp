// GetFinalPathNameByHandleW: the name of an open file or folder as the disk has it now. The kernel keeps
// the open descriptor's path resolved (links followed, the case of each name as stored), so the
// handle's current Linux path, mapped back to its drive, is the answer. No state.
#include <algorithm>
#include <filesystem>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace {

DWORD FailWith(DWORD error) {
    SetLastError(error);
    return 0;
}

// The Windows path of a resolved Linux path: the machine's drives folder may itself be reached
// through a link, which the kernel's name of the descriptor has resolved.
std::optional<std::wstring> WindowsPathOf(const fs::path& resolved) {
    if (auto path = platform::UnmapPath(resolved))
        return path;
    std::error_code ec;
    fs::path drives = platform::Machine::Current().DrivesRoot();
    fs::path real = fs::weakly_canonical(drives, ec);
    if (ec)
        return std::nullopt;
    fs::path rel = resolved.lexically_normal().lexically_relative(real.lexically_normal());
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    return platform::UnmapPath(drives / rel);
}

} // namespace

extern "C" DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                           DWORD dwFlags) {
    PLATFORM_FAIL_POINT("GetFinalPathNameByHandleW", 0);
    if (dwFlags & ~static_cast<DWORD>(FILE_NAME_OPENED | VOLUME_NAME_NONE))
        return FailWith(ERROR_INVALID_PARAMETER);
    auto file = platform::files::LookupFile(hFile);
    if (!file)
        return FailWith(ERROR_INVALID_HANDLE);
    auto current = file->CurrentPath();
    if (!current)
        return FailWith(ERROR_FILE_NOT_FOUND); // deleted since it was opened
    auto windows = WindowsPathOf(*current);
    if (!windows)
        return FailWith(ERROR_PATH_NOT_FOUND);
    std::wstring result = (dwFlags & VOLUME_NAME_NONE) ? windows->substr(2) : L"\\\\?\\" + *windows;
    if (!lpszFilePath || cchFilePath <= result.size())
        return static_cast<DWORD>(result.size() + 1);
    std::copy(result.begin(), result.end(), lpszFilePath);
    lpszFilePath[result.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result.size());
}

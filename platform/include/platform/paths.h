// Windows paths onto the machine's folders: X:\a\b is <machine>/drives/X/a/b. Both separators, a
// \\?\ prefix and doubled separators are accepted; "." and ".." are resolved; trailing dots and
// spaces of names are dropped as Win32 does, except under \\?\; UNC paths (also \\?\UNC\) are
// network paths, which a simulated machine has none of. A component that does not exist with its
// exact case is looked up without regard to case, and a new one keeps its case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "minwindef.h"

namespace platform {

struct PathOptions {
    // Refuse paths of MAX_PATH characters or more unless they carry the \\?\ prefix, as the
    // Win32 functions without long-path awareness do.
    bool limitMaxPath = false;
};

// Absolute Windows form "X:\a\b" (drive letter upper case, no trailing separator but on a root), or
// nullopt with *error set (ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_NETPATH, and
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a \\?\ name that is no drive path). A path given
// with the \\?\ prefix keeps it ("\\?\X:\a\b"), as GetFullPathNameW keeps it, so that the result
// names the same file past MAX_PATH characters and with its trailing dots and blanks.
PLATFORM_EXPORT std::optional<std::wstring> FullWindowsPath(std::wstring_view path, DWORD* error = nullptr,
                                                            PathOptions options = {});
// The path without a leading \\?\ prefix: "X:\a\b" of a full path, to compare or show it.
PLATFORM_EXPORT std::wstring_view WithoutLongPathPrefix(std::wstring_view path);
// The Linux path of a Windows path on this machine.
PLATFORM_EXPORT std::optional<std::filesystem::path> MapPath(std::wstring_view path, DWORD* error = nullptr,
                                                             PathOptions options = {});
PLATFORM_EXPORT std::optional<std::filesystem::path>
MapPathA(std::string_view ansiPath, DWORD* error = nullptr, PathOptions options = {});
// The Windows path of a Linux path inside the machine's drives, or nullopt.
PLATFORM_EXPORT std::optional<std::wstring> UnmapPath(const std::filesystem::path& linuxPath);

// Linux file names are UTF-8; these convert one path component.
PLATFORM_EXPORT std::string ComponentToLinux(std::wstring_view name);
PLATFORM_EXPORT std::wstring ComponentFromLinux(std::string_view name);

// How many times a folder was read whole to find a name without regard to case, so that tests can
// see lookups stay linear in the size of the folder.
PLATFORM_EXPORT uint64_t FolderReadsForLookup();

// errno of a failed Linux call as the Win32 error the same failure gives on Windows.
PLATFORM_EXPORT DWORD Win32ErrorFromErrno(int err);

} // namespace platform

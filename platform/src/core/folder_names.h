// Names looked up without regard to case in Linux folders, as NTFS looks up Win32 names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace platform::paths {

// The Linux name in the folder dir (dirStat: its stat) that equals name without regard to case, or
// nullopt when it holds none. Thread-safe.
std::optional<std::string> FindNameNoCase(const std::filesystem::path& dir, const struct stat& dirStat,
                                          std::wstring_view name);

// How many times a folder was read whole for such a lookup.
uint64_t FolderReads();

} // namespace platform::paths

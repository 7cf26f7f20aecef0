// What tests read of a saved shell link (.lnk): the record IPersistFile::Save wrote.
#pragma once

#include <optional>
#include <string>

#include "platform_export.h"

namespace platform {

struct ShellLinkRecord {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring arguments;
    std::wstring iconLocation; // empty when none was set
    int iconIndex = 0;
    std::wstring description;
    int showCommand = 1; // SW_SHOWNORMAL
};

// nullopt when the file does not exist or is no link record of ours.
PLATFORM_EXPORT std::optional<ShellLinkRecord> ReadShellLink(const std::wstring& windowsPath);

} // namespace platform

// Diagnostics sinks: every line written to the debugger or the logger is also kept in memory under
// a sink name ("debug", "logger") for tests to read.
#pragma once

#include <filesystem>
#include <string>

#include "minwindef.h"

namespace platform::diag {

PLATFORM_EXPORT void Capture(const std::string& sink, int level, const std::wstring& text);
// Appends UTF-8 text to a file in the machine's logs folder, creating folder and file as needed.
PLATFORM_EXPORT void AppendToLog(const std::string& fileName, const std::string& utf8);

} // namespace platform::diag

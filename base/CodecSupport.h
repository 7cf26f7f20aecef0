// Internal helpers of the hashing, protected-data, container, zip and update-list code: the debugger
// line and the machine's path mapping. Not exported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "minwindef.h"

namespace codec_support {

// "message(Function)\n" on the debugger output.
void DebugLine(const std::wstring& message, const wchar_t* function);
void DebugLineA(std::string_view message, const wchar_t* function);

// The Linux path of a wide or ANSI Windows path; nullopt with the Win32 error set on failure.
std::optional<std::filesystem::path> Mapped(std::wstring_view windowsPath);
std::optional<std::filesystem::path> MappedA(std::string_view ansiPath);

} // namespace codec_support

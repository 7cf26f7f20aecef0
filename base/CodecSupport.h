// Internal helpers of the hashing, protected-data, container, zip and update-list code: the debugger
// line and file access through the machine's path mapping. Not exported.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "minwindef.h"

namespace codec_support {

// "message(Function)\n" on the debugger output.
void DebugLine(const std::wstring& message, const wchar_t* function);
void DebugLineA(std::string_view message, const wchar_t* function);

// Two upper-case hex digits per byte, high nibble first.
std::string UpperHex(std::string_view bytes);

// The Linux path of a wide or ANSI Windows path; nullopt with the Win32 error set on failure.
std::optional<std::filesystem::path> Mapped(std::wstring_view windowsPath);
std::optional<std::filesystem::path> MappedA(std::string_view ansiPath);

// fopen of a Windows path (ANSI code page); null with the Win32 error set on failure.
FILE* OpenA(std::string_view ansiPath, const char* mode);
FILE* OpenW(std::wstring_view widePath, const char* mode);

bool IsFileA(std::string_view ansiPath);
bool IsDirectoryA(std::string_view ansiPath);

// The fields of text cut at any of the delimiters: runs count as one, a leading delimiter gives an
// empty first field, a trailing one no empty last field, an empty text one empty field.
std::vector<std::string> Split(const std::string& text, const std::string& delimiters);

} // namespace codec_support

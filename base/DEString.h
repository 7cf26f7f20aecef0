// String utilities shared inside Bedrock: case mapping, hexadecimal text, trimming and splitting, a
// float parser with a default, GUID text and a bounded zero fill. They are internal to the library;
// other libraries carry their own. Its code-page conversions are the DE helper unit's (DEConversions.h),
// compiled in as every other library that converts text compiles them in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace DE {

std::wstring WStringToUpper(const std::wstring& text);
void StringToHexString(const std::string& bytes, std::string& out);
std::wstring TrimSpacesW(const std::wstring& text);
std::wstring StringAfterFirst(const std::wstring& text, const std::wstring& separator);
std::wstring SplitFirstToken(std::wstring& text, const std::wstring& separator);
void SplitByChars(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

float StringToFloatDef(const std::string& text, const float& fallback);
std::string GetGuidString();

// Zero fill with an explicit destination size: 0 done, 34 bad size, 22 null destination, 162 count
// above the size (destMax bytes zeroed). Kept in DE so that it never meets the secure C library's
// memset_s, whose codes differ.
int memset_s(void* dest, size_t destMax, int fill, size_t count);

} // namespace DE

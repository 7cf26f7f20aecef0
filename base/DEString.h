// String utilities shared inside Bedrock: case mapping, hexadecimal text, trimming, first-token
// splitting and a bounded zero fill. They are internal to the library. Splitting by a set of
// characters, float parsing with a default, GUID text and the code-page conversions are the DE helper
// unit's (DEStringHelpers.h, DEHelpers.h, DEConversions.h), compiled in as every other library that
// uses them compiles them in: a DE:: function has one body.
#pragma once

#include <cstddef>
#include <string>

namespace DE {

std::wstring WStringToUpper(const std::wstring& text);
void StringToHexString(const std::string& bytes, std::string& out);
std::wstring TrimSpacesW(const std::wstring& text);
std::wstring StringAfterFirst(const std::wstring& text, const std::wstring& separator);
std::wstring SplitFirstToken(std::wstring& text, const std::wstring& separator);

// Zero fill with an explicit destination size: 0 done, 34 bad size, 22 null destination, 162 count
// above the size (destMax bytes zeroed). Kept in DE so that it never meets the secure C library's
// memset_s, whose codes differ.
int memset_s(void* dest, size_t destMax, int fill, size_t count);

} // namespace DE

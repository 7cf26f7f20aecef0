// UTF-16 in std::wstring (one code unit per wchar_t) and the byte forms around it.
#pragma once

#include <string>
#include <string_view>

#include "minwindef.h"

namespace platform {

// Invalid UTF-8 becomes U+FFFD, a character outside the BMP a surrogate pair.
PLATFORM_EXPORT std::wstring Utf8ToWide(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
PLATFORM_EXPORT std::string WideToUtf8(std::wstring_view wide);
// Strict forms: false on invalid input.
PLATFORM_EXPORT bool Utf8ToWideStrict(std::string_view utf8, std::wstring& out);
PLATFORM_EXPORT bool WideToUtf8Strict(std::wstring_view wide, std::string& out);

PLATFORM_EXPORT std::string ToUtf16LE(std::wstring_view wide);
PLATFORM_EXPORT std::string ToUtf16BE(std::wstring_view wide);
// An odd trailing byte is dropped.
PLATFORM_EXPORT std::wstring FromUtf16LE(std::string_view bytes);
PLATFORM_EXPORT std::wstring FromUtf16BE(std::string_view bytes);
PLATFORM_EXPORT std::u16string ToU16(std::wstring_view wide);
PLATFORM_EXPORT std::wstring FromU16(std::u16string_view u16);

// The machine's ANSI code page, through iconv.
PLATFORM_EXPORT std::wstring AnsiToWide(std::string_view ansi);
PLATFORM_EXPORT std::string WideToAnsi(std::wstring_view wide);

// Text in a Windows code page (CP_ACP for the machine's ANSI code page, CP_UTF8, 936, ...) to UTF-16 and
// back, as MultiByteToWideChar and WideCharToMultiByte convert it: the whole view, embedded NULs kept.
// False, with out empty, when the system conversion fails; an empty view converts to an empty text. The
// code-page helpers of every library forward here.
PLATFORM_EXPORT bool MultiByteToWide(UINT codePage, std::string_view bytes, std::wstring& out);
PLATFORM_EXPORT bool WideToMultiByte(UINT codePage, std::wstring_view wide, std::string& out);
// The same as a result, empty when the conversion fails: the form the libraries' named helpers forward to.
PLATFORM_EXPORT std::wstring MultiByteToWide(UINT codePage, std::string_view bytes);
PLATFORM_EXPORT std::string WideToMultiByte(UINT codePage, std::wstring_view wide);
// The part before the first NUL: what a conversion of the text as a C string sees.
inline std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}
inline std::wstring_view UpToNul(std::wstring_view text) {
    return text.substr(0, text.find(L'\0'));
}

// Case-insensitive comparison as Windows does it for names (upper-case folding per code unit).
PLATFORM_EXPORT wchar_t UpcaseChar(wchar_t c);
PLATFORM_EXPORT std::wstring Upcase(std::wstring_view s);
PLATFORM_EXPORT bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
PLATFORM_EXPORT int CompareNoCase(std::wstring_view a, std::wstring_view b);

} // namespace platform

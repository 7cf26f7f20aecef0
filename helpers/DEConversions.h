// The DE helper unit's code-page conversions between ANSI (the system's code page), UTF-8 and wide
// text. Every library that converts text calls these; each compiles its own hidden copy in.
#pragma once

#include <string>

namespace DE {

// ANSI is the system's code page. These convert the text up to its first NUL.
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
std::string WideToUtf8(const std::wstring& text);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
// These convert the whole stored length, embedded NULs included.
std::wstring AnsiToWString(const std::string& text);
std::wstring Utf8ToWideCounted(const std::string& text);
std::string WStringToAnsi(const std::wstring& text);
std::string WStringToUtf8(const std::wstring& text);

} // namespace DE

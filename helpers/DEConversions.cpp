// The DE helper unit's code-page conversions: the one set every library that converts text compiles
// in (Bedrock among them), each keeping a hidden copy. An object of its own, so that a library taking only
// the conversions takes none of the unit's other functions with them.
#include "DEConversions.h"

#include "platform/text.h"
#include "windows.h"

namespace DE {

// The conversion itself is the platform's, of the text up to its first NUL or, in the counted forms, of
// all of it.
std::wstring AnsiToWide(const std::string& text) {
    return platform::MultiByteToWide(CP_ACP, platform::UpToNul(text));
}

std::wstring Utf8ToWide(const std::string& text) {
    return platform::MultiByteToWide(CP_UTF8, platform::UpToNul(text));
}

std::string WideToAnsi(const std::wstring& text) {
    return platform::WideToMultiByte(CP_ACP, platform::UpToNul(text));
}
std::string WideToUtf8(const std::wstring& text) {
    return platform::WideToMultiByte(CP_UTF8, platform::UpToNul(text));
}
std::string AnsiToUtf8(const std::string& text) {
    return WideToUtf8(AnsiToWide(text));
}
std::string Utf8ToAnsi(const std::string& text) {
    return WideToAnsi(Utf8ToWide(text));
}
std::wstring AnsiToWString(const std::string& text) {
    return platform::MultiByteToWide(CP_ACP, text);
}
std::wstring Utf8ToWideCounted(const std::string& text) {
    return platform::MultiByteToWide(CP_UTF8, text);
}
std::string WStringToAnsi(const std::wstring& text) {
    return platform::WideToMultiByte(CP_ACP, text);
}
std::string WStringToUtf8(const std::wstring& text) {
    return platform::WideToMultiByte(CP_UTF8, text);
}

} // namespace DE

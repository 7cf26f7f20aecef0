#include "TransferHelpers.h"

#include "stringapiset.h"

std::wstring Utf8ToUtf16(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (chars <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
    return out;
}

std::string Utf16ToUtf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                        nullptr);
    return out;
}

void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out) {
    size_t pos = 0;
    while (true) {
        size_t found = text.find_first_of(delimiters, pos);
        if (found == std::string::npos) {
            out.push_back(text.substr(pos));
            return;
        }
        out.push_back(text.substr(pos, found - pos));
        pos = text.find_first_not_of(delimiters, found);
        if (pos == std::string::npos)
            return;
    }
}

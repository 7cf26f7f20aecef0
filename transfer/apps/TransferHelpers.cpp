#include "TransferHelpers.h"

#include "handleapi.h"
#include "platform/text.h"
#include "processes.h"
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

std::wstring AnsiToUtf16(const std::string& text) {
    if (text.empty())
        return std::wstring();
    int chars = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (chars <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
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

std::vector<unsigned long> GetWeChatProcessIds() {
    std::vector<unsigned long> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (platform::EqualsNoCase(std::wstring(entry.szExeFile), L"WeChat.exe"))
            ids.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

bool FindWeChatProcess() {
    return !GetWeChatProcessIds().empty();
}

int GetWeChatProcessId(unsigned long& processId) {
    auto ids = GetWeChatProcessIds();
    if (ids.empty())
        return 0;
    processId = ids.front();
    return 1;
}

#include "TransferHelpers.h"

#include "handleapi.h"
#include "platform/text.h"
#include "processes.h"
#include "stringapiset.h"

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

std::wstring ToUpperWString(const std::wstring& text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return out;
}

bool GetProcessList(std::vector<PROCESSENTRY32W>& out) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return !out.empty();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;) {
        out.push_back(entry);
        entry = PROCESSENTRY32W{};
        entry.dwSize = sizeof(entry);
        more = Process32NextW(snapshot, &entry);
    }
    CloseHandle(snapshot);
    return !out.empty();
}

std::vector<unsigned long> GetWeChatProcessIds() {
    static const std::wstring wanted = ToUpperWString(L"WeChat.exe");
    std::vector<PROCESSENTRY32W> processes;
    GetProcessList(processes);
    std::vector<unsigned long> ids;
    for (const auto& process : processes)
        if (ToUpperWString(process.szExeFile) == wanted)
            ids.push_back(process.th32ProcessID);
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

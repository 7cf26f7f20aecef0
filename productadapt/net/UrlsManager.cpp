#include "UrlsManager.h"

#include <cstdio>
#include <cwchar>
#include <mutex>

#include "DEStringHelpers.h"
#include "KVASoftShelf.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "errhandlingapi.h"
#include "shellapi.h"
#include "shlwapi.h"
#include "windows.h"
#include "winreg.h"

using ProductAdapt::detail::DebugLine;

namespace kva::util {
namespace {

constexpr const wchar_t* kBrowserUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarion QuarionBrowser";
constexpr const wchar_t* kBrowserExe = L"QuarionBrowser.exe";
constexpr const wchar_t* kExplorer = L"C:\\Windows\\explorer.exe";
constexpr DWORD kLocationBytes = 520;

// The browser path member is rewritten by every start; starts from several threads take turns.
std::mutex& StartLock() {
    static std::mutex lock;
    return lock;
}

template <class Char> bool StartsWithNoCase(const std::basic_string<Char>& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        Char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<Char>(c - 'A' + 'a');
        if (c != static_cast<Char>(prefix[i]))
            return false;
    }
    return true;
}

// Explorer runs or opens whatever it is handed: only web addresses go out.
template <class Char> bool IsWebAddress(const std::basic_string<Char>& url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

// A quote or a control character would end the quoted argument early (or split it), so it travels
// percent-encoded; every other character is passed on as it is.
template <class Char> std::basic_string<Char> EncodeForQuotes(const std::basic_string<Char>& url) {
    std::basic_string<Char> out;
    out.reserve(url.size());
    for (Char c : url) {
        unsigned long code = static_cast<unsigned long>(static_cast<std::make_unsigned_t<Char>>(c));
        if (c == '"' || code < 0x20 || code == 0x7F) {
            char hex[4] = {};
            std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned>(code));
            for (char h : std::string(hex))
                out.push_back(static_cast<Char>(h));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

UrlsManager& UrlsManager::Instance() {
    static UrlsManager instance;
    return instance;
}

UrlsManager::UrlsManager() : browserPath_{} {}

bool UrlsManager::OpenUrl(const std::string& url) {
    if (!IsWebAddress(url)) {
        DebugLine(L"not a web address, not opened.", L"kva::util::UrlsManager::OpenUrl");
        return false;
    }
    std::string parameters = " \"" + EncodeForQuotes(url) + "\"";
    return StartUrl(DE::AnsiToWide(parameters));
}

bool UrlsManager::OpenUrl(const std::wstring& url) {
    if (!IsWebAddress(url)) {
        DebugLine(L"not a web address, not opened.", L"kva::util::UrlsManager::OpenUrl");
        return false;
    }
    return StartUrl(L" \"" + EncodeForQuotes(url) + L"\"");
}

bool UrlsManager::StartUrl(const std::wstring& parameters) {
    const wchar_t* function = L"kva::util::UrlsManager::StartUrl";
    std::lock_guard<std::mutex> guard(StartLock());
    long error = 0;
    if (IsQuarionBrowserInstalled(error) && KVASoftShelf::GetInstance() &&
        KVASoftShelf::GetInstance()->IsSupportProperty("QRLoginGuide", "china")) {
        std::wstring commandLine = L" --" + parameters;
        if (QRPROCESS::CreateUserProcess(browserPath_, commandLine.c_str()))
            return true;
        DebugLine(L"CreateUserProcess quarion browser error:" + std::to_wstring(GetLastError()), function);
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpVerb = L"Open";
    info.lpFile = kExplorer;
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOW;
    if (ShellExecuteExW(&info))
        return true;
    // Issued once more, as the shell sometimes fails a first start; the first result is the answer.
    SHELLEXECUTEINFOW again = info;
    ShellExecuteExW(&again);
    DebugLine(L"load quarion browser error:" + std::to_wstring(GetLastError()), function);
    return false;
}

bool UrlsManager::IsQuarionBrowserInstalled(long& error) {
    const wchar_t* function = L"kva::util::UrlsManager::IsQuarionBrowserInstalled";
    std::fill(std::begin(browserPath_), std::end(browserPath_), L'\0');
    HKEY key = nullptr;
    error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBrowserUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (error != ERROR_SUCCESS)
        return false;
    wchar_t location[kLocationBytes / sizeof(wchar_t) + 1] = {};
    DWORD size = kLocationBytes;
    DWORD type = 0;
    error =
        RegQueryValueExW(key, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &size);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    if (!PathCombineW(browserPath_, location, kBrowserExe)) {
        error = static_cast<long>(GetLastError());
        DebugLine(L"PathCombineW failed, error:" + std::to_wstring(error), function);
        RegCloseKey(key);
        return false;
    }
    RegCloseKey(key);
    return PathFileExistsW(browserPath_) != FALSE;
}

} // namespace kva::util

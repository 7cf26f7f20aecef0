// WinHTTP's proxy side (winhttp.dll): the user's Internet settings from the registry and automatic
// proxy discovery answered from the machine's facts, since no proxy script is run here. State: the open
// sessions and, for tests, the names of the calls made.
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/winhttp_calls.h"
#include "winerror.h"
#include "winhttp.h"
#include "winreg.h"
#include "platform/locking.h"

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Session {
    DWORD flags;
};

locking::Mutex g_winHttpMutex;
std::set<Session*> g_sessions GUARDED_BY(g_winHttpMutex);
std::vector<std::string> g_calls GUARDED_BY(g_winHttpMutex);

void Record(const char* name) {
    locking::MutexLock lock(g_winHttpMutex);
    g_calls.emplace_back(name);
}

bool IsSession(HINTERNET h) {
    locking::MutexLock lock(g_winHttpMutex);
    return g_sessions.count(static_cast<Session*>(h)) != 0;
}

// A copy in the global heap, as WinHTTP hands out its strings; null for an empty text.
LPWSTR GlobalCopy(const std::wstring& text, bool& failed) {
    if (text.empty())
        return nullptr;
    auto* out = static_cast<LPWSTR>(GlobalAlloc(GPTR, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) {
        failed = true;
        return nullptr;
    }
    std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    return out;
}

std::wstring ReadString(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return std::wstring();
    std::wstring text(size / sizeof(WCHAR) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) !=
        ERROR_SUCCESS)
        return std::wstring();
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

DWORD ReadDword(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

struct Answer {
    DWORD error = 0;
    std::wstring proxy; // empty: a direct connection
};

// "PROXY a:1; PROXY b:2" -> "a:1;b:2"; "DIRECT" -> direct; a number -> that error.
std::optional<Answer> ParseAnswer(const nlohmann::json& value) {
    Answer answer;
    if (value.is_number_unsigned()) {
        answer.error = value.get<DWORD>();
        return answer;
    }
    if (!value.is_string())
        return std::nullopt;
    std::string text = value.get<std::string>();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        std::string entry = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        size_t first = entry.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        entry = entry.substr(first, entry.find_last_not_of(' ') - first + 1);
        if (entry == "DIRECT")
            break; // a direct connection ends the list WinHTTP reports
        if (entry.compare(0, 6, "PROXY ") != 0) {
            answer.error = ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT;
            return answer;
        }
        if (!answer.proxy.empty())
            answer.proxy += L";";
        answer.proxy += platform::Utf8ToWide(entry.substr(6));
    }
    return answer;
}

Answer Discover(const WINHTTP_AUTOPROXY_OPTIONS& options) {
    nlohmann::json facts = platform::Machine::Current().Facts();
    Answer answer;
    answer.error = ERROR_WINHTTP_AUTODETECTION_FAILED;
    if (options.dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) {
        if (facts.contains("proxyAutoDetect"))
            if (auto a = ParseAnswer(facts["proxyAutoDetect"]); a && a->error == 0)
                return *a;
    }
    if ((options.dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) && options.lpszAutoConfigUrl) {
        std::string url = platform::WideToUtf8(options.lpszAutoConfigUrl);
        answer.error = ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
        if (facts.contains("proxyScripts") && facts["proxyScripts"].is_object() &&
            facts["proxyScripts"].contains(url))
            if (auto a = ParseAnswer(facts["proxyScripts"][url]))
                answer = *a;
    }
    return answer;
}

} // namespace

extern "C" BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig) {
    Record("WinHttpGetIEProxyConfigForCurrentUser");
    PLATFORM_FAIL_POINT("WinHttpGetIEProxyConfigForCurrentUser", FALSE);
    if (!pProxyConfig)
        return platform::Fail(ERROR_INVALID_PARAMETER);
    std::memset(pProxyConfig, 0, sizeof(*pProxyConfig));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return TRUE; // a user who never changed the settings: nothing configured
    std::wstring script = ReadString(key, L"AutoConfigURL");
    std::wstring proxy = ReadDword(key, L"ProxyEnable") ? ReadString(key, L"ProxyServer") : std::wstring();
    std::wstring bypass = proxy.empty() ? std::wstring() : ReadString(key, L"ProxyOverride");
    pProxyConfig->fAutoDetect = ReadDword(key, L"AutoDetect") ? TRUE : FALSE;
    RegCloseKey(key);
    bool failed = false;
    pProxyConfig->lpszAutoConfigUrl = GlobalCopy(script, failed);
    pProxyConfig->lpszProxy = GlobalCopy(proxy, failed);
    pProxyConfig->lpszProxyBypass = GlobalCopy(bypass, failed);
    if (failed) {
        GlobalFree(pProxyConfig->lpszAutoConfigUrl);
        GlobalFree(pProxyConfig->lpszProxy);
        GlobalFree(pProxyConfig->lpszProxyBypass);
        std::memset(pProxyConfig, 0, sizeof(*pProxyConfig));
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}

extern "C" HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                                 LPCWSTR pszProxyBypassW, DWORD dwFlags) {
    (void)pszAgentW;
    (void)pszProxyBypassW;
    Record("WinHttpOpen");
    PLATFORM_FAIL_POINT("WinHttpOpen", nullptr);
    if (dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (!pszProxyW || !*pszProxyW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* session = new Session{dwFlags};
    locking::MutexLock lock(g_winHttpMutex);
    g_sessions.insert(session);
    return session;
}

extern "C" BOOL WinHttpGetProxyForUrl(HINTERNET hSession, LPCWSTR lpcwszUrl,
                                      WINHTTP_AUTOPROXY_OPTIONS* pAutoProxyOptions,
                                      WINHTTP_PROXY_INFO* pProxyInfo) {
    Record("WinHttpGetProxyForUrl");
    PLATFORM_FAIL_POINT("WinHttpGetProxyForUrl", FALSE);
    if (!IsSession(hSession))
        return platform::Fail(ERROR_INVALID_HANDLE);
    if (!lpcwszUrl || !pAutoProxyOptions || !pProxyInfo ||
        !(pAutoProxyOptions->dwFlags & (WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL)) ||
        ((pAutoProxyOptions->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) &&
         !pAutoProxyOptions->dwAutoDetectFlags))
        return platform::Fail(ERROR_INVALID_PARAMETER);
    std::wstring url = lpcwszUrl;
    if (url.rfind(L"http://", 0) != 0 && url.rfind(L"https://", 0) != 0)
        return platform::Fail(ERROR_WINHTTP_INVALID_URL);
    Answer answer = Discover(*pAutoProxyOptions);
    if (answer.error)
        return platform::Fail(answer.error);
    std::memset(pProxyInfo, 0, sizeof(*pProxyInfo));
    pProxyInfo->dwAccessType =
        answer.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    bool failed = false;
    pProxyInfo->lpszProxy = GlobalCopy(answer.proxy, failed);
    if (failed)
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return TRUE;
}

extern "C" BOOL WinHttpCloseHandle(HINTERNET hInternet) {
    Record("WinHttpCloseHandle");
    PLATFORM_FAIL_POINT("WinHttpCloseHandle", FALSE);
    auto* session = static_cast<Session*>(hInternet);
    {
        locking::MutexLock lock(g_winHttpMutex);
        if (!g_sessions.erase(session))
            return platform::Fail(ERROR_INVALID_HANDLE);
    }
    delete session;
    return TRUE;
}

namespace platform::testing {

std::vector<std::string> WinHttpCalls() {
    locking::MutexLock lock(g_winHttpMutex);
    return g_calls;
}

void ClearWinHttpCalls() {
    locking::MutexLock lock(g_winHttpMutex);
    g_calls.clear();
}

} // namespace platform::testing

#include "IEProxyHelper.h"

#include <cstring>

#include "CommonCfgMgr.h"
#include "DEStringHelpers.h"
#include "QuilletDebug.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "securec.h"
#include "winhttp.h"
#include "wtsapi32.h"

using ProductAdapt::detail::DebugLineA;

namespace {

constexpr size_t kProxyBuffer = 261;
constexpr size_t kMaxProxyChars = 260;

void FreeGlobal(LPWSTR& text) {
    if (text)
        GlobalFree(text);
    text = nullptr;
}

// The value of the first "<scheme>=" entry of a "scheme=host:port;..." list; false when there is none.
bool EntryValue(const std::string& list, const std::string& scheme, std::string& value) {
    std::string prefix = scheme + "=";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            value = entry.substr(prefix.size());
            return true;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

IEProxyHelper* IEProxyHelper::GetInstance() {
    static IEProxyHelper instance;
    if (!instance.initialised_)
        instance.Init();
    return &instance;
}

void IEProxyHelper::Init() {
    std::lock_guard<std::mutex> lock(lock_);
    if (initialised_)
        return;
    targetUrl_ = ProductAdapt::CommonCfgMgr::GetInstance()->GetZocenterHostURL();
    if (targetUrl_.empty())
        DebugLineA("zocenterHostUrl is nullptr", L"IEProxyHelper::Init");
    initialised_ = true;
}

std::string IEProxyHelper::ProxyText() {
    std::lock_guard<std::mutex> lock(lock_);
    return proxy_;
}

bool IEProxyHelper::GetDefaultIEProxy() {
    if (targetUrl_.empty())
        return !ProxyText().empty();
    char result[kProxyBuffer] = {};
    wchar_t user[kMaxProxyChars] = {};
    DWORD size = kMaxProxyChars;
    if (!GetUserNameW(user, &size))
        return false;
    if (DE::ToUpper(std::wstring(user)) == L"SYSTEM") {
        // A service asks on behalf of the user at the console, whose settings its browser uses.
        HANDLE token = nullptr;
        if (WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) {
            if (ImpersonateLoggedOnUser(token)) {
                DiscoverProxy(result);
                RevertToSelf();
            }
            CloseHandle(token);
        }
    } else {
        DiscoverProxy(result);
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (proxy_ != result)
        proxy_ = result;
    return !proxy_.empty();
}

void IEProxyHelper::DiscoverProxy(char* result) {
    std::lock_guard<std::mutex> lock(lock_);
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    bool read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE;
    bool automatic = !read || config.lpszAutoConfigUrl || config.fAutoDetect;
    const wchar_t* script = read ? config.lpszAutoConfigUrl : nullptr;
    bool answered = automatic && SetAutoProxyOptions(script, result);
    if (!answered && read && config.lpszProxy)
        GetProxyAddr(DE::WideToAnsi(config.lpszProxy), result);
    FreeGlobal(config.lpszAutoConfigUrl);
    FreeGlobal(config.lpszProxy);
    FreeGlobal(config.lpszProxyBypass);
}

bool IEProxyHelper::SetAutoProxyOptions(const wchar_t* scriptUrl, char* result) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (scriptUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session) {
        DebugLineA("winhttp open fail: " + std::to_string(GetLastError()),
                   L"IEProxyHelper::SetAutoProxyOptions");
        return false;
    }
    std::wstring url = DE::AnsiToWide(targetUrl_);
    WINHTTP_PROXY_INFO info{};
    bool ok = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info) != FALSE;
    if (ok && info.lpszProxy) {
        std::string proxy = DE::WideToAnsi(info.lpszProxy);
        if (proxy.size() < kMaxProxyChars)
            std::memcpy(result, proxy.c_str(), proxy.size() + 1);
    }
    if (ok) {
        FreeGlobal(info.lpszProxy);
        FreeGlobal(info.lpszProxyBypass);
    }
    WinHttpCloseHandle(session);
    return ok;
}

void IEProxyHelper::GetProxyAddr(const std::string& proxy, char* result) {
    if (proxy.find('=') != std::string::npos) {
        std::string value;
        if (!EntryValue(proxy, "http", value) && !EntryValue(proxy, "socks", value))
            return;
        if (strcpy_s(result, kProxyBuffer, value.c_str()) != 0)
            DebugLineA("strcpy_s fail", L"IEProxyHelper::GetProxyAddr");
    } else if (proxy.size() < kMaxProxyChars) {
        std::memcpy(result, proxy.c_str(), proxy.size() + 1);
    }
}

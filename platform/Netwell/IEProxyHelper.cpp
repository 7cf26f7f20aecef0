// Netwell's proxy helper over WinHTTP: automatic discovery (a configuration script or WPAD) when the
// user's settings ask for it, else the user's fixed proxy ("host:port" or a "scheme=host:port;..."
// list, of which the http entry, else the socks entry, serves).
#include "netwell/IEProxyHelper.h"

#include <map>
#include <memory>

#include "handleapi.h"
#include "platform/text.h"
#include "winhttp.h"
#include "wtsapi32.h"
#include "platform/locking.h"

namespace {

constexpr size_t kMaxProxyChars = 260;

void FreeGlobal(LPWSTR& text) {
    if (text)
        GlobalFree(text);
    text = nullptr;
}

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

std::string FixedProxy(const std::string& proxy) {
    if (proxy.find('=') == std::string::npos)
        return proxy.size() < kMaxProxyChars ? proxy : std::string();
    std::string value;
    if (!EntryValue(proxy, "http", value) && !EntryValue(proxy, "socks", value))
        return {};
    return value.size() < kMaxProxyChars ? value : std::string();
}

// WinHTTP wants a URL; a bare host is asked for as an HTTPS URL, the only kind the callers send.
std::wstring TargetUrl(const std::string& host) {
    std::string url = host.find("://") == std::string::npos ? "https://" + host : host;
    return platform::AnsiToWide(url);
}

bool AutoProxy(const std::string& host, const wchar_t* scriptUrl, std::string& proxy) {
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
    if (!session)
        return false;
    std::wstring url = TargetUrl(host);
    WINHTTP_PROXY_INFO info{};
    bool ok = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info) != FALSE;
    if (ok) {
        if (info.lpszProxy) {
            std::string text = platform::WideToAnsi(info.lpszProxy);
            if (text.size() < kMaxProxyChars)
                proxy = text;
        }
        FreeGlobal(info.lpszProxy);
        FreeGlobal(info.lpszProxyBypass);
    }
    WinHttpCloseHandle(session);
    return ok;
}

} // namespace

IEProxyHelper::IEProxyHelper(std::string host) : host_(std::move(host)) {}

IEProxyHelper* IEProxyHelper::GetInstance(const std::string& host) {
    static locking::Mutex mutex;
    // Never destroyed: a transfer thread may read a helper's proxy text while the process ends.
    static auto* helpers = new std::map<std::string, IEProxyHelper*>();
    locking::MutexLock lock(mutex);
    IEProxyHelper*& slot = (*helpers)[host];
    if (!slot)
        slot = new IEProxyHelper(host);
    return slot;
}

bool IEProxyHelper::GetDefaultIEProxy() {
    std::string found;
    wchar_t user[kMaxProxyChars] = {};
    DWORD size = kMaxProxyChars;
    if (!GetUserNameW(user, &size))
        return false;
    if (platform::EqualsNoCase(user, L"SYSTEM")) {
        // A service asks on behalf of the user at the console, whose settings its browser uses.
        HANDLE token = nullptr;
        if (WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token)) {
            if (ImpersonateLoggedOnUser(token)) {
                found = Discover();
                RevertToSelf();
            }
            CloseHandle(token);
        }
    } else {
        found = Discover();
    }
    locking::MutexLock lock(lock_);
    if (proxy_ != found)
        proxy_ = found;
    return !proxy_.empty();
}

std::string IEProxyHelper::Discover() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    bool read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE;
    bool automatic = !read || config.lpszAutoConfigUrl || config.fAutoDetect;
    std::string proxy;
    bool answered =
        !host_.empty() && automatic && AutoProxy(host_, read ? config.lpszAutoConfigUrl : nullptr, proxy);
    if (!answered && read && config.lpszProxy)
        proxy = FixedProxy(platform::WideToAnsi(config.lpszProxy));
    FreeGlobal(config.lpszAutoConfigUrl);
    FreeGlobal(config.lpszProxy);
    FreeGlobal(config.lpszProxyBypass);
    return proxy;
}

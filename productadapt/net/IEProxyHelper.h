// IEProxyHelper: the HTTP proxy the console user's Internet settings name for the update host, so that
// the suite's HTTPS requests take the same way out as that user's browser, also from a process that
// runs as SYSTEM. Callers read the proxy text with ProxyText, under the helper's lock: a discovery on
// another thread may rewrite it at any time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Quillet_export.h"

class QUILLET_EXPORT IEProxyHelper {
  public:
    static IEProxyHelper* GetInstance();
    // Runs one discovery, keeps its proxy text and tells whether there is one.
    bool GetDefaultIEProxy();
    // A copy of the proxy text the last discovery kept; empty when there is none.
    std::string ProxyText();

    IEProxyHelper(const IEProxyHelper&) = delete;
    IEProxyHelper& operator=(const IEProxyHelper&) = delete;

  private:
    friend class HttpUtil;
    friend class IEProxyHelperTestAccess;
    IEProxyHelper() = default;
    ~IEProxyHelper() = default;

    void Init();
    // The discovery steps on the calling thread's user; result is a zeroed 261-byte buffer.
    void DiscoverProxy(char* result);
    bool SetAutoProxyOptions(const wchar_t* scriptUrl, char* result);
    static void GetProxyAddr(const std::string& proxy, char* result);

    // Still the first member, where older readers looked for it in place; written under lock_, and
    // only when it changes.
    std::string proxy_;
    std::string targetUrl_;
    std::atomic<bool> initialised_{false};
    std::mutex lock_;
};

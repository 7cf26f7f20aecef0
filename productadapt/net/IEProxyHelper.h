// IEProxyHelper: the HTTP proxy the console user's Internet settings name for the update host, so that
// the suite's HTTPS requests take the same way out as that user's browser, also from a process that
// runs as SYSTEM. The proxy text is the object's first member: the transfer library reads it in place
// after GetDefaultIEProxy returned true.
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
    std::string ProxyText();

    // First member, read in place by the transfer library; written under lock_, and only when it
    // changes, so that a reader between two equal discoveries never sees it being rewritten.
    std::string proxy_;
    std::string targetUrl_;
    std::atomic<bool> initialised_{false};
    std::mutex lock_;
};

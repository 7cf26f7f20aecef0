// Netwell's proxy helper: the HTTP proxy the console user's Internet settings give for one host, so
// that a request to that host takes the same way out as the user's browser, also from a process that
// runs as SYSTEM. One helper per host, kept for the life of the process. The proxy text is the
// object's first member: a transfer library reads it in place after GetDefaultIEProxy returned true.
//
// Quillet exports a class of the same name for its own callers; each library binds its symbols to its
// own version node, so a process that loads both reaches each through its own imports.
#pragma once

#include <mutex>
#include <string>

#include "Netwell_export.h"
#include "platform/locking.h"

class NETWELL_EXPORT IEProxyHelper {
  public:
    // The helper for this host (a URL or a bare host name); never null.
    static IEProxyHelper* GetInstance(const std::string& host);
    // Runs one discovery for the host, keeps its proxy text and tells whether there is one.
    bool GetDefaultIEProxy();

    IEProxyHelper(const IEProxyHelper&) = delete;
    IEProxyHelper& operator=(const IEProxyHelper&) = delete;

  private:
    explicit IEProxyHelper(std::string host);
    ~IEProxyHelper() = default;

    std::string Discover();

    // First member, read in place; rewritten only when a discovery changes it.
    std::string proxy_;
    locking::Mutex lock_;
    std::string host_;
};

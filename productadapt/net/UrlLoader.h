// UrlLoader: route-service names and keys to the maker's service URLs. It starts one routing-client
// instance for the suite's seven services, with the machine's identity as the client's base facts,
// answers lookups from it under a shared lock and stops it for good on request.
#pragma once

#include <atomic>
#include <string>

#include "Quillet_export.h"
#include "synchapi.h"

struct NrsBaseInfo;

class QUILLET_EXPORT UrlLoader {
  public:
    static UrlLoader& GetInstance();

    // The routing client's cache file becomes dir\cache\nrs_cache at the next start.
    void SetCachePath(const std::string& dir);
    // lock false: the caller holds the exclusive lock already. noServerQuery true: routes only from the
    // cache file or the local route configuration.
    bool Init(bool lock, bool noServerQuery);
    void ReInit(bool noServerQuery);
    bool GetServiceUrl(const std::string& service, std::string& url, const std::string& key);
    bool GetServiceUrlFromLocal(const std::string& service, std::string& url, const std::string& key);
    // Final: afterwards every start and lookup is refused. Returns within a second; a routing request
    // still running is left to end on the stopping thread.
    void Stop();

    UrlLoader(const UrlLoader&) = delete;
    UrlLoader& operator=(const UrlLoader&) = delete;

  private:
    friend class UrlLoaderTestAccess;
    UrlLoader();
    ~UrlLoader() = default;

    bool InitInternal(bool noServerQuery);
    void InitNrsBaseInfo(NrsBaseInfo& info);
    void GetContry();
    bool Lookup(const std::string& service, std::string& url, const std::string& key, const wchar_t* caller);
    static std::string QueryQridRegValue(const std::string& name);
    static bool HasQridRegValue(const std::wstring& key, const std::string& name);

    SRWLOCK lock_ = SRWLOCK_INIT;
    void* handle_ = nullptr;
    // Read before the lock as a fast path and again under it, so they are atomic.
    std::atomic<bool> initialised_{false};
    std::string issueCountry_;
    std::atomic<bool> stopped_{false};
    std::string cachePath_;
};

// kva::util::UrlsManager: opens a web page for the user. Where the maker's browser is installed and the
// soft-shelf policy marks the machine for the China region, the page opens in that browser, started as
// the console user (so it works from a service too); otherwise Explorer hands it to the default browser.
#pragma once

#include <string>

#include "Quillet_export.h"

class UrlsManagerTestAccess;

namespace kva::util {

class QUILLET_EXPORT UrlsManager {
  public:
    static UrlsManager& Instance();

    // Only http:// and https:// addresses are opened; anything else is refused (false, nothing started).
    bool OpenUrl(const std::string& url);
    bool OpenUrl(const std::wstring& url);

    UrlsManager(const UrlsManager&) = delete;
    UrlsManager& operator=(const UrlsManager&) = delete;

  private:
    friend class ::UrlsManagerTestAccess;
    UrlsManager();
    ~UrlsManager() = default;

    bool StartUrl(const std::wstring& parameters);
    bool IsQuarionBrowserInstalled(long& error);

    wchar_t browserPath_[260];
};

} // namespace kva::util

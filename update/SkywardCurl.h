// What the update client's two libcurl users share: the process-wide set-up, time-outs on the
// product's clock, the installation's CA bundle and the console user's proxy for the update host.
#pragma once

#include <string>

#include <curl/curl.h>

namespace Skyward::detail {

// The service list less the anonymous and pre-shared-key suites, as the other HTTPS clients use.
inline constexpr const char* kCipherList = "AESGCM:!RSA:!aNULL:!PSK";

// libcurl's global state, set up once per process and never released while it runs.
void EnsureCurlGlobal();
// Seconds of the product's clock as libcurl's real milliseconds (at least 1).
long RealMs(int seconds);
// The CA file (a Windows path) as the only trust; a path that is no readable file trusts no server.
void SetCaFile(CURL* curl, const std::string& caFile);
// The console user's proxy for the configured update host, when one applies.
void SetProxy(CURL* curl);

} // namespace Skyward::detail

// The HTTPS POST of the application-server query: one request, the reply body and header text kept,
// peer and host checked against the machine's trusted roots, HTTPS only (redirects included).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace LocalHttpPost {

// libcurl's global state, set up once for the process and kept while it runs.
void EnsureCurlGlobal();
// The product clock's seconds as libcurl's real milliseconds (0 stays "no limit").
long RealMs(int seconds);
// Verification against the machine's trusted roots (the native CA option).
void SetNativeCa(CURL* curl);

// 0 when the server answered 200; libcurl's code when the transfer failed (2 without a handle);
// otherwise the HTTP status.
int RequestHttpsPost(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                     std::string& reply, std::string& replyHeaders);
void SetCommonOptions(CURL* curl, std::string& reply, std::string& replyHeaders);
size_t OnWriteData(void* data, size_t size, size_t count, std::string* target);

} // namespace LocalHttpPost

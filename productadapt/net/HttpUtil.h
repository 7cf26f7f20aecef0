// HttpUtil: the suite's HTTPS client, one blocking request per call on libcurl's easy interface. It
// fixes the transport policy for the maker's servers: HTTPS only, TLS 1.2 or later with a GCM-only
// cipher list, peer and host verified against the installed CA bundle (when its digest matches the
// integrity list) and the machine's trusted roots, a per-user cookie file, and the console user's
// proxy except for the maker's own hosts on enterprise-managed machines. Results: libcurl's code for a
// transport failure, the HTTP status for an answer other than 200, else 0.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "Quillet_export.h"

class QUILLET_EXPORT HttpUtil {
  public:
    static int RequestHttpsPost(const std::string& url, const std::string& body,
                                const std::vector<std::string>& headers, std::string& response,
                                std::string& responseHeaders);
    static int RequestHttpsPostDo(const std::string& url, const std::string& body,
                                  const std::vector<std::string>& headers, std::string& response,
                                  std::string& responseHeaders, int connectTimeout, int timeout);
    static int RequestHttpsPostDo(const std::string& url, const std::map<std::string, std::string>& form,
                                  const std::vector<std::string>& headers, std::string& response,
                                  std::string& responseHeaders);
    static int RequestHttpsPostFileDo(const std::string& url, const std::string& filePath,
                                      const std::vector<std::string>& headers,
                                      const std::map<std::string, std::string>& form, std::string& response,
                                      std::string& responseHeaders);
    static int RequestHttpsGetDo(const std::string& url, const std::vector<std::string>& headers,
                                 std::string& response, std::string& responseHeaders);
    static int RequestHttpsPutDo(const std::string& url, const std::string& body,
                                 const std::vector<std::string>& headers, std::string& response,
                                 std::string& responseHeaders, int connectTimeout, int timeout,
                                 const std::string& method);
    static int PostHttpRequest(const std::string& url, const std::string& body,
                               const std::vector<std::string>& headers, std::string& response,
                               std::string& responseHeaders);
    // The answer of a 200 into localPath; any other outcome leaves no file there.
    static int SynDownloadFile(const std::string& url, const std::string& localPath);

    static void GenerateCurlList(curl_slist*& list, const std::vector<std::string>& headers);
    static void FreeCurlSlist(curl_slist* list);
    static size_t OnWriteData(void* data, size_t size, size_t count, void* userString);
    static size_t SynDownloadFileCallback(void* data, size_t size, size_t count, FILE* file);
    static int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

  private:
    enum class OptionSet { A, B, C, D };
    struct Request;

    static int Perform(Request& request);
    static void ApplyOptionSet(CURL* curl, OptionSet set, Request& request);
    static bool AddCurlForm(const std::map<std::string, std::string>& form, const std::string& filePath,
                            curl_mime* post);
    static std::string GetCAPath();
    static void SetIEProxy(const std::string& url, CURL* curlHandle);
};

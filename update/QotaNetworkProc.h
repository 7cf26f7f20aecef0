// QotaNetworkProc: the update client's blocking requests to the update service besides the package
// download: the version query (a JSON POST) and a package's small sub-files. One transport policy for
// both: HTTPS only, TLS 1.2 or later with GCM ciphers, the peer verified against the installation's
// CA bundle (only once the bundle's digest is found in the installation's integrity list), and the
// console user's proxy for the update host. Results: 0 for an answer 200, libcurl's code for a
// failed transfer, the HTTP status otherwise, 2 when nothing was sent (no handle, not HTTPS).
#pragma once

#include <string>

#include "Skyward_export.h"

class SKYWARD_EXPORT QotaNetworkProc {
  public:
    static int PostUpdateJson(const std::string& url, const std::string& json, std::string& response,
                              bool isHttps);
    // A POST of postBody, or a GET when postBody is empty.
    static int SynDownLoadJson(const std::string& url, std::string& response, std::string postBody,
                               bool isHttps);
    // The CA bundle to verify against; the bare installation folder (which verifies nothing) when the
    // bundle fails its integrity check.
    static std::string GetCAPath();
};

// True when relativePath under the installation folder is listed in the integrity list with its
// current SHA-256.
SKYWARD_EXPORT bool CompareFileIntergrity(const std::string& relativePath);
// filePath and listPath both hold the installation folder; appends the file and the list to them and
// tells whether both exist.
SKYWARD_EXPORT bool CheckFileAndXmlExist(const std::string& relativePath, std::string& filePath,
                                         std::string& listPath);

namespace Skyward::detail {
// The folder of the host program's executable; "" when its name cannot be read.
std::string InstallFolder();
// True when url begins with "https://", letters compared without regard to case.
bool IsHttpsUrl(const std::string& url);
} // namespace Skyward::detail

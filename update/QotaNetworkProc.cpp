#include "QotaNetworkProc.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <curl/curl.h>

#include "CryptBase.h"
#include "DEFile.h"
#include "QotaCfgMgr.h"
#include "QrXMLDocument.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "SkywardCurl.h"
#include "SkywardLog.h"
#include "libloaderapi.h"
#include "netwell/IEProxyHelper.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shlwapi.h"

using Skyward::detail::EnsureCurlGlobal;
using Skyward::detail::kCipherList;
using Skyward::detail::Log;
using Skyward::detail::RealMs;
using Skyward::detail::SetCaFile;
using Skyward::detail::SetProxy;

namespace {

// CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT: TLS 1.2 at least, no upper bound.
constexpr long kTlsVersion =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);
constexpr const char* kCaRelative = "config\\cacert.pem";
constexpr const char* kIntegrityList = "\\config\\CheckFileIntergrity.xml";

// An answer of the update service is a short JSON document or a small file. A longer one is refused as
// it arrives: a server that sends without end must not fill the memory (nor, later, the log).
constexpr size_t kMaxAnswerBytes = 16u << 20;

struct Answer {
    std::string* body;
    size_t start; // what the caller's text held before this answer
    bool tooLarge = false;
};

size_t AppendBody(void* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    size_t held = answer->body->size() - answer->start;
    // Any other count than size * count ends the transfer.
    if (size != 0 && count > (kMaxAnswerBytes - held) / size) {
        answer->tooLarge = true;
        return 0;
    }
    answer->body->append(static_cast<const char*>(data), size * count);
    return size * count;
}

struct Request {
    const char* name; // for the log
    const wchar_t* where;
    std::string url;
    std::string body;
    bool post = true;
    bool sub = false; // the sub-file request's options
};

int Perform(const Request& request, std::string& response, bool isHttps) {
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 2;
    if (!isHttps) {
        Log(LOG_LEVEL_PROGRESS, "is not https: " + request.url, request.where);
        curl_easy_cleanup(curl);
        return 2;
    }
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    Answer answer{&response, response.size()};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (request.sub) {
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(60));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RealMs(10));
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(30));
    }
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    SetCaFile(curl, QotaNetworkProc::GetCAPath());
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, kTlsVersion);
    SetProxy(curl);
    CURLcode code = curl_easy_perform(curl);
    Log(LOG_LEVEL_PROGRESS,
        std::string(request.name) +
            " curl_easy_perform errorcode is :" + std::to_string(static_cast<int>(code)),
        request.where);
    long status = 0;
    if (code == CURLE_OK) {
        CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        Log(LOG_LEVEL_PROGRESS,
            "curl_easy_getinfo code is  :" + std::to_string(static_cast<int>(info)) +
                " response_code is :" + std::to_string(status),
            request.where);
    }
    curl_easy_cleanup(curl);
    if (answer.tooLarge) {
        // Cut off: what arrived is no answer, and is not kept.
        Log(LOG_LEVEL_ERROR,
            std::string(request.name) + " answer is larger than " + std::to_string(kMaxAnswerBytes) +
                " bytes, refused",
            request.where);
        response.resize(answer.start);
    }
    if (code != CURLE_OK)
        return static_cast<int>(code);
    return status == 200 ? 0 : static_cast<int>(status);
}

} // namespace

namespace Skyward::detail {

// libcurl's global state is set up once per process and never released while it runs: a release would
// race with the transfers of other threads and of other libcurl users in the process.
void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Seconds of the product's clock as libcurl's real milliseconds.
long RealMs(int seconds) {
    return platform::clock::FixedRealMs(std::chrono::seconds(seconds));
}

// The CA file (a Windows path) as the TLS library takes it: its certificates only. A path that is no
// readable file (the bare folder after a failed integrity check) is handed on as it maps, so that the
// TLS library fails to load it and no server is trusted.
void SetCaFile(CURL* curl, const std::string& caFile) {
    auto mapped = platform::MapPath(platform::AnsiToWide(caFile));
    std::string pem;
    if (mapped) {
        std::ifstream in(*mapped, std::ios::binary);
        if (in && !std::filesystem::is_directory(*mapped))
            pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    if (pem.empty()) {
        std::string unusable = mapped ? mapped->string() : std::string("/nonexistent/cacert.pem");
        curl_easy_setopt(curl, CURLOPT_CAINFO, unusable.c_str());
        return;
    }
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}

void SetProxy(CURL* curl) {
    QotaCfgMgr* config = QotaCfgMgr::GetInstance();
    if (!config)
        return;
    IEProxyHelper* helper = IEProxyHelper::GetInstance(config->GetHostUrl());
    if (!helper)
        return;
    // The helper rewrites its text, its first member, after its own lock is released: the update
    // client's requests and downloads ask it one at a time, and each takes a copy before the next asks.
    static std::mutex proxyMutex;
    std::string proxy;
    {
        std::lock_guard<std::mutex> lock(proxyMutex);
        if (!helper->GetDefaultIEProxy())
            return;
        proxy = *reinterpret_cast<const std::string*>(helper);
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

std::string InstallFolder() {
    char buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::string path(buffer, length);
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsHttpsUrl(const std::string& url) {
    static const std::string scheme = "https://";
    if (url.size() < scheme.size())
        return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i])
            return false;
    return true;
}

} // namespace Skyward::detail

int QotaNetworkProc::PostUpdateJson(const std::string& url, const std::string& json, std::string& response,
                                    bool isHttps) {
    Request request{"PostUpdateJson", L"QotaNetworkProc::PostUpdateJson", url, json, true, false};
    return Perform(request, response, isHttps);
}

int QotaNetworkProc::SynDownLoadJson(const std::string& url, std::string& response, std::string postBody,
                                     bool isHttps) {
    bool post = !postBody.empty();
    Request request{
        "SynDownLoadJson", L"QotaNetworkProc::SynDownLoadJson", url, std::move(postBody), post, true};
    return Perform(request, response, isHttps);
}

std::string QotaNetworkProc::GetCAPath() {
    std::string path = Skyward::detail::InstallFolder();
    if (CompareFileIntergrity(kCaRelative))
        path += std::string("\\") + kCaRelative;
    else
        Log(LOG_LEVEL_ERROR, "Cacert.pem Integrity check faild", L"QotaNetworkProc::GetCAPath");
    return path;
}

bool CheckFileAndXmlExist(const std::string& relativePath, std::string& filePath, std::string& listPath) {
    filePath += "\\" + relativePath;
    if (!DE::FileExists(filePath))
        return false;
    listPath += kIntegrityList;
    return DE::FileExists(listPath);
}

bool CompareFileIntergrity(const std::string& relativePath) {
    constexpr const wchar_t* where = L"CompareFileIntergrity";
    std::string folder = Skyward::detail::InstallFolder();
    std::string filePath = folder;
    std::string listPath = folder;
    if (!CheckFileAndXmlExist(relativePath, filePath, listPath)) {
        if (!DE::FileExists(filePath))
            Log(LOG_LEVEL_ERROR, "filePath is not exist: " + relativePath, where);
        else
            Log(LOG_LEVEL_ERROR, "CheckFileIntergrity.xml is not exist ", where);
        return false;
    }
    QrXMLDocument document;
    if (document.LoadFile(listPath) != 0)
        return false;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "node1 is nullptr ", where);
        return false;
    }
    std::string digest;
    for (QrXmlElement entry = root.FirstNode("FileAttributes"); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        QrXmlAttribute pathAttribute = entry.FirstAttribute("Path");
        if (pathAttribute.IsAttributeNull())
            continue;
        std::string listed = pathAttribute.Value();
        if (!StrStrIA(relativePath.c_str(), listed.c_str()))
            continue;
        if (digest.empty())
            digest = DE::GetFileSha256Hex(filePath);
        QrXmlAttribute shaAttribute = entry.FirstAttribute("Sha256");
        if (!shaAttribute.IsAttributeNull() && !digest.empty() && shaAttribute.Value() == digest)
            return true;
        if (shaAttribute.IsAttributeNull())
            Log(LOG_LEVEL_ERROR, "Sha256 Check sha node null", where);
        else
            Log(LOG_LEVEL_ERROR,
                "Sha256 Check faild " + relativePath + " pluginsha256:" + digest +
                    " fileNodeSha256:" + shaAttribute.Value(),
                where);
    }
    return false;
}

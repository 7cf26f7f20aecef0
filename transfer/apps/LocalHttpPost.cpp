#include "LocalHttpPost.h"

#include <mutex>

#include "AppLog.h"
#include "DEFile.h"
#include "IEProxyHelper.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/trust.h"

using cargo_app_log::Log;

namespace {

constexpr const char* kCipherList = "AESGCM:!RSA";
constexpr long kConnectTimeoutS = 10;
constexpr long kTotalTimeoutS = 12;

std::string CookieFile() {
    std::string file = DE::GetUserAppdataFullFile("\\log\\cookie_cur.txt");
    auto mapped = platform::MapPathA(file);
    return mapped ? mapped->string() : std::string();
}

} // namespace

namespace LocalHttpPost {

void EnsureCurlGlobal() {
    // Never released while the process runs: a release would race with other threads' transfers.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long RealMs(int seconds) {
    if (seconds <= 0)
        return 0;
    return platform::clock::FixedRealMs(std::chrono::seconds(seconds));
}

void SetNativeCa(CURL* curl) {
    std::string bundle = platform::trust::NativeCaBundle("");
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

size_t OnWriteData(void* data, size_t size, size_t count, std::string* target) {
    if (!data || !target) {
        Log(LOG_LEVEL_PROGRESS, L"fail init memory", L"LocalHttpPost::OnWriteData");
        return static_cast<size_t>(-1);
    }
    target->append(static_cast<const char*>(data), size * count);
    return size * count;
}

void SetCommonOptions(CURL* curl, std::string& reply, std::string& replyHeaders) {
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnWriteData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &replyHeaders);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnWriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    std::string cookies = CookieFile();
    if (!cookies.empty()) {
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
        curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
    }
    // The query carries the application's name to the maker's server: never in clear, also not after
    // a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
    curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    SetNativeCa(curl);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RealMs(kConnectTimeoutS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(kTotalTimeoutS));
}

int RequestHttpsPost(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                     std::string& reply, std::string& replyHeaders) {
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl)
        return CURLE_FAILED_INIT;
    curl_slist* list = nullptr;
    for (const auto& line : headers) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown)
            break;
        list = grown;
    }
    if (list)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    IEProxyHelper* proxy = IEProxyHelper::GetInstance();
    std::string proxyText;
    if (proxy && proxy->GetDefaultIEProxy()) {
        proxyText = proxy->ProxyText();
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyText.c_str());
    }
    SetCommonOptions(curl, reply, replyHeaders);
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    CURLcode code = curl_easy_perform(curl);
    int result = static_cast<int>(code);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result = status == 200 ? 0 : static_cast<int>(status);
    }
    curl_easy_cleanup(curl);
    if (list)
        curl_slist_free_all(list);
    return result;
}

} // namespace LocalHttpPost

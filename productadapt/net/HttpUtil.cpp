#include "HttpUtil.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "DEFile.h"
#include "FileInfo.h"
#include "IEProxyHelper.h"
#include "KVASoftShelf.h"
#include "QuilletDebug.h"
#include "QuilletModule.h"
#include "SystemEnvironment.h"
#include "crt_stdio.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trust.h"
#include "stringapiset.h"
#include "winbase_files.h"

using ProductAdapt::detail::DebugLineA;

namespace {

constexpr const char* kCipherList = "AESGCM:!RSA:!aNULL:!PSK";
// CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT: TLS 1.2 at least, no upper bound.
constexpr long kTlsVersion = 65542;
static_assert(kTlsVersion ==
              (static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT)));
constexpr const char* kDefaultMakerDomain = ".quarion.com";
constexpr size_t kFailedWrite = static_cast<size_t>(-1);

// libcurl's global state is set up once per process and never released while it runs: a release
// would race with the transfers of other threads and other libcurl users in the process.
void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The maker's own domain as the proxy rule matches it (a dot and the domain name); a machine setting so
// that a machine can name another.
std::string MakerDomain() {
    return platform::Machine::Current().Fact<std::string>("/endpoints/makerDomain", kDefaultMakerDomain);
}

// Seconds of the product's clock as libcurl's real milliseconds; 0 keeps libcurl's "no limit".
long RealMs(int seconds) {
    if (seconds <= 0)
        return 0;
    return platform::clock::FixedRealMs(std::chrono::seconds(seconds));
}

void SetTimeouts(CURL* curl, int connectTimeout, int timeout) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, RealMs(connectTimeout));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, RealMs(timeout));
}

// Verification against the CA file (a Windows path, possibly unusable) together with the machine's
// trusted roots, as the native CA option means on Windows. The host's own CA folder is never read.
void SetCaStore(CURL* curl, const std::string& caFile) {
    std::string bundle = platform::trust::NativeCaBundle(caFile);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

std::string CookieFile() {
    std::string file = DE::GetUserAppdataFullFile("\\log\\cookie_cur.txt");
    auto mapped = platform::MapPathA(file);
    return mapped ? mapped->string() : std::string();
}

std::string WindowsFileName(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

struct HttpUtil::Request {
    Request(const std::string& u, const std::vector<std::string>& h, std::string& r, std::string& rh,
            OptionSet s, int connect, int total)
        : url(u), headers(h), response(r), responseHeaders(rh), set(s), connectTimeout(connect),
          timeout(total) {}
    const std::string& url;
    const std::vector<std::string>& headers;
    std::string& response;
    std::string& responseHeaders;
    OptionSet set;
    int connectTimeout;
    int timeout;
    const std::string* method = nullptr; // the custom request
    std::function<bool(CURL*)> body;     // step 5; false: the body could not be built
    curl_mime* mime = nullptr;
};

void HttpUtil::GenerateCurlList(curl_slist*& list, const std::vector<std::string>& headers) {
    list = nullptr;
    for (const auto& header : headers) {
        curl_slist* grown = curl_slist_append(list, header.c_str());
        if (!grown)
            break;
        list = grown;
    }
}

void HttpUtil::FreeCurlSlist(curl_slist* list) {
    if (list)
        curl_slist_free_all(list);
}

size_t HttpUtil::OnWriteData(void* data, size_t size, size_t count, void* userString) {
    if (!data || !userString) {
        DebugLineA("fail init memory", L"HttpUtil::OnWriteData");
        return kFailedWrite;
    }
    static_cast<std::string*>(userString)->append(static_cast<const char*>(data), size * count);
    return size * count;
}

size_t HttpUtil::SynDownloadFileCallback(void* data, size_t size, size_t count, FILE* file) {
    if (!data || !file)
        return kFailedWrite;
    return fwrite(data, size, count, file);
}

int HttpUtil::OnDebug(CURL*, curl_infotype, char*, size_t, void*) {
    return 0;
}

std::string HttpUtil::GetCAPath() {
    std::string path;
    char buffer[MAX_PATH] = {};
    HMODULE module = ProductAdapt::GetQuilletModule();
    if (module && GetModuleFileNameA(module, buffer, MAX_PATH) != 0) {
        path = buffer;
        size_t slash = path.find_last_of('\\');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    if (SystemEnvironment::CompareFileIntergrityCp("config\\cacert.pem", false, false))
        path += "\\config\\cacert.pem";
    else
        DebugLineA("Cacert.pem Integrity check faild", L"HttpUtil::GetCAPath");
    return path;
}

void HttpUtil::SetIEProxy(const std::string& url, CURL* curlHandle) {
    // The maker's hosts are reached directly from a managed machine, whose proxy is for the outside.
    if (url.find(MakerDomain()) != std::string::npos && KVASoftShelf::IsITVersion()) {
        curl_easy_setopt(curlHandle, CURLOPT_PROXY, "");
        return;
    }
    IEProxyHelper* helper = IEProxyHelper::GetInstance();
    if (helper->GetDefaultIEProxy()) {
        curl_easy_setopt(curlHandle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(curlHandle, CURLOPT_PROXY, helper->ProxyText().c_str());
    } else {
        // No proxy of the user's: none from the process environment either.
        curl_easy_setopt(curlHandle, CURLOPT_PROXY, "");
    }
}

void HttpUtil::ApplyOptionSet(CURL* curl, OptionSet set, Request& request) {
    if (set != OptionSet::B)
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpUtil::OnWriteData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request.responseHeaders);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpUtil::OnWriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request.response);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    std::string cookies = CookieFile();
    if (!cookies.empty()) {
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
        curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
    }
    // The maker's servers are reached over HTTPS only, redirects included.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (set != OptionSet::B) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
        curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
    }
    if (set == OptionSet::C) {
        // libcurl's own verification defaults, against the machine's roots.
        SetCaStore(curl, std::string());
    } else {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, kTlsVersion);
        SetCaStore(curl, GetCAPath());
    }
    if (set == OptionSet::B)
        SetTimeouts(curl, 10, 60);
    else
        SetTimeouts(curl, request.connectTimeout, request.timeout);
}

int HttpUtil::Perform(Request& request) {
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl)
        return CURLE_FAILED_INIT;
    if (request.method)
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method->c_str());
    curl_slist* headers = nullptr;
    GenerateCurlList(headers, request.headers);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    CURLcode code = CURLE_OK;
    if (request.body && !request.body(curl))
        code = CURLE_OUT_OF_MEMORY;
    long status = 0;
    if (code == CURLE_OK) {
        SetIEProxy(request.url, curl);
        ApplyOptionSet(curl, request.set, request);
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, kTlsVersion);
        code = curl_easy_perform(curl);
        if (code == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(curl);
    FreeCurlSlist(headers);
    if (request.mime)
        curl_mime_free(request.mime);
    if (code != CURLE_OK)
        return static_cast<int>(code);
    return status == 200 ? 0 : static_cast<int>(status);
}

namespace {

// The body as POST fields, its length given so that a body with NUL bytes goes whole.
void SetFields(CURL* curl, const std::string& body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
}

} // namespace

int HttpUtil::RequestHttpsPost(const std::string& url, const std::string& body,
                               const std::vector<std::string>& headers, std::string& response,
                               std::string& responseHeaders) {
    Request request{url, headers, response, responseHeaders, OptionSet::A, 10, 12};
    request.body = [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // An empty body still goes as empty POST fields: without them libcurl would read the body
        // from the process's standard input.
        SetFields(curl, body);
        return true;
    };
    return Perform(request);
}

int HttpUtil::RequestHttpsPostDo(const std::string& url, const std::string& body,
                                 const std::vector<std::string>& headers, std::string& response,
                                 std::string& responseHeaders, int connectTimeout, int timeout) {
    Request request{url, headers, response, responseHeaders, OptionSet::A, connectTimeout, timeout};
    request.body = [&](CURL* curl) {
        SetFields(curl, body);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        return true;
    };
    return Perform(request);
}

int HttpUtil::RequestHttpsPostDo(const std::string& url, const std::map<std::string, std::string>& form,
                                 const std::vector<std::string>& headers, std::string& response,
                                 std::string& responseHeaders) {
    return RequestHttpsPostFileDo(url, std::string(), headers, form, response, responseHeaders);
}

int HttpUtil::RequestHttpsPostFileDo(const std::string& url, const std::string& filePath,
                                     const std::vector<std::string>& headers,
                                     const std::map<std::string, std::string>& form, std::string& response,
                                     std::string& responseHeaders) {
    Request request{url, headers, response, responseHeaders, OptionSet::B, 10, 60};
    request.body = [&](CURL* curl) {
        request.mime = curl_mime_init(curl);
        if (!request.mime || !AddCurlForm(form, filePath, request.mime))
            return false;
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, request.mime);
        return true;
    };
    return Perform(request);
}

int HttpUtil::RequestHttpsGetDo(const std::string& url, const std::vector<std::string>& headers,
                                std::string& response, std::string& responseHeaders) {
    Request request{url, headers, response, responseHeaders, OptionSet::A, 2, 10};
    request.body = [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 0L);
        return true;
    };
    return Perform(request);
}

int HttpUtil::RequestHttpsPutDo(const std::string& url, const std::string& body,
                                const std::vector<std::string>& headers, std::string& response,
                                std::string& responseHeaders, int connectTimeout, int timeout,
                                const std::string& method) {
    Request request{url, headers, response, responseHeaders, OptionSet::A, connectTimeout, timeout};
    request.method = &method;
    request.body = [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        SetFields(curl, body);
        return true;
    };
    return Perform(request);
}

int HttpUtil::PostHttpRequest(const std::string& url, const std::string& body,
                              const std::vector<std::string>& headers, std::string& response,
                              std::string& responseHeaders) {
    Request request{url, headers, response, responseHeaders, OptionSet::C, 10, 12};
    // Only the POST fields make it a POST: an empty body is a GET.
    request.body = [&](CURL* curl) {
        if (!body.empty())
            SetFields(curl, body);
        return true;
    };
    return Perform(request);
}

bool HttpUtil::AddCurlForm(const std::map<std::string, std::string>& form, const std::string& filePath,
                           curl_mime* post) {
    auto addData = [&](const std::string& name, const std::string& value) {
        curl_mimepart* part = curl_mime_addpart(post);
        return part && curl_mime_name(part, name.c_str()) == CURLE_OK &&
               curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
    };
    for (const auto& [name, value] : form)
        if (!addData(name, value))
            return false;
    if (!filePath.empty()) {
        // libcurl reads the file itself, so it gets the file's place on this machine; the part keeps
        // the Windows file name.
        auto mapped = platform::MapPathA(filePath);
        std::string file = mapped ? mapped->string() : filePath;
        curl_mimepart* part = curl_mime_addpart(post);
        if (!part || curl_mime_name(part, "BigImage") != CURLE_OK)
            return false;
        if (curl_mime_filedata(part, file.c_str()) != CURLE_OK ||
            curl_mime_filename(part, WindowsFileName(filePath).c_str()) != CURLE_OK)
            return false;
    }
    return addData("submit", "Submit");
}

namespace {

// A download stalls when fewer than 1 byte a second arrive for this long.
constexpr int kDownloadLowSpeedSeconds = 60;

// A name beside the target for the file while it arrives, so that the target is only ever replaced by
// a complete answer; unique, so that two downloads to one target do not share it. Its form, the
// target's name, a dot, 12 hex digits and ".part", tells it from every other file.
constexpr size_t kPartTagDigits = 12;
constexpr const char* kPartEnd = ".part";

std::string PartialName(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    char suffix[32] = {};
    std::snprintf(suffix, sizeof(suffix), ".%08x%04x%s", seed, (counter++) & 0xffffu, kPartEnd);
    return target + suffix;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
    std::wstring left = platform::AnsiToWide(a);
    std::wstring right = platform::AnsiToWide(b);
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// The file name is that of a part of a download to the target's name.
bool IsPartName(const std::string& name, const std::string& targetName) {
    size_t end = std::strlen(kPartEnd);
    if (name.size() != targetName.size() + 1 + kPartTagDigits + end)
        return false;
    std::string tag = name.substr(targetName.size() + 1, kPartTagDigits);
    return SameNameNoCase(name.substr(0, targetName.size()), targetName) && name[targetName.size()] == '.' &&
           tag.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
           SameNameNoCase(name.substr(name.size() - end), kPartEnd);
}

// A download holds its part open from its creation until it is renamed or deleted, sharing everything,
// so that only a part whose download ended without removing it (a killed process) can be opened
// exclusively; such a part is deleted as it closes.
void RemoveStaleParts(const std::string& target) {
    size_t slash = target.find_last_of('\\');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string targetName = target.substr(folder.size());
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((target + ".*" + kPartEnd).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsPartName(found.cFileName, targetName))
            continue;
        HANDLE part = CreateFileA((folder + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (part != INVALID_HANDLE_VALUE)
            CloseHandle(part);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

} // namespace

int HttpUtil::SynDownloadFile(const std::string& url, const std::string& localPath) {
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 1;
    std::string canonical;
    if (!FileInfo::CanonicalizeFilePath(localPath, canonical)) {
        curl_easy_cleanup(curl);
        return 1;
    }
    RemoveStaleParts(canonical);
    std::string partial;
    HANDLE hold = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 8; ++attempt) {
        partial = PartialName(canonical);
        hold =
            CreateFileA(partial.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hold != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (hold == INVALID_HANDLE_VALUE) {
        DebugLineA("failed to create file, error : " + std::to_string(::GetLastError()),
                   L"HttpUtil::SynDownloadFile");
        curl_easy_cleanup(curl);
        return 1;
    }
    FILE* file = nullptr;
    // The part made above, never a new one: a part that is gone meanwhile fails the download.
    errno_t error = fopen_s(&file, partial.c_str(), "r+b");
    if (error != 0 || !file) {
        DebugLineA("failed to create file, error : " + std::to_string(error), L"HttpUtil::SynDownloadFile");
        DE::FileDelete(partial);
        CloseHandle(hold);
        curl_easy_cleanup(curl);
        return 1;
    }
    SetIEProxy(url, curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpUtil::SynDownloadFileCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    SetCaStore(curl, GetCAPath());
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, kTlsVersion);
    // A server that stops sending would otherwise hold the caller for good.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (RealMs(kDownloadLowSpeedSeconds) + 999) / 1000);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Bytes the C library still held and could not write make the file incomplete.
    if (fclose(file) != 0 && code == CURLE_OK)
        code = CURLE_WRITE_ERROR;
    // An error page is not the file asked for: a status other than 200 is the result, as for requests.
    int result = code != CURLE_OK ? static_cast<int>(code) : (status == 200 ? 0 : static_cast<int>(status));
    // An empty answer is no file: the target keeps what it holds, and the caller hears of it.
    if (result == 0 && DE::FileSize(partial) <= 0)
        result = CURLE_GOT_NOTHING;
    if (result != 0) {
        DE::FileDelete(partial);
    } else if (!MoveFileExW(platform::AnsiToWide(partial).c_str(), platform::AnsiToWide(canonical).c_str(),
                            MOVEFILE_REPLACE_EXISTING)) {
        DebugLineA("failed to replace file, error : " + std::to_string(::GetLastError()),
                   L"HttpUtil::SynDownloadFile");
        DE::FileDelete(partial);
        result = 1;
    }
    CloseHandle(hold);
    curl_easy_cleanup(curl);
    return result;
}

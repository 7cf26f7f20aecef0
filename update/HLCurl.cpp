#include "HLCurl.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "QotaNetworkProc.h"
#include "SkywardCurl.h"
#include "SkywardLog.h"
#include "crt_stat.h"
#include "crt_wide.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "pathcch.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "synchapi.h"
#include "wininet.h"

using Skyward::detail::Log;

namespace {

constexpr int kMaxAttempts = 30;
constexpr int kMaxTimeouts = 10;
constexpr DWORD kRetryPauseMs = 500;
constexpr int kLowSpeedSeconds = 15;
constexpr uint64_t kSizeQueryMs = 2000;
constexpr int64_t kMinCut = 52428800;  // 50 MiB
constexpr int64_t kMaxCut = 104857600; // 100 MiB
// CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_DEFAULT: TLS 1.2 at least, no upper bound.
constexpr long kCurlTlsVersion =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);
constexpr const wchar_t* kCurlWhere = L"HLCurl";
// libcurl hands over at most 16 KiB at a time; the file takes them in larger writes.
constexpr size_t kFileBuffer = 64 << 10;

// The resume table: local path to the offset the next run of that path starts from. It lives as long
// as the process.
std::mutex g_resumeMutex;
std::map<std::string, int64_t>& ResumeTable() {
    static auto* table = new std::map<std::string, int64_t>();
    return *table;
}

// The canonical UTF-16 form of a UTF-8 path within the classic 260-character limit.
bool Canonical(const std::string& utf8, std::wstring& out) {
    std::wstring in = platform::Utf8ToWide(utf8);
    if (in.size() > MAX_PATH) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    wchar_t buffer[MAX_PATH] = {};
    HRESULT hr = PathCchCanonicalize(buffer, MAX_PATH, in.c_str());
    if (FAILED(hr))
        return false;
    out = buffer;
    return true;
}

std::string Num(int64_t value) {
    return std::to_string(value);
}

// A JSON string's content for text that may hold quotes, backslashes or bytes that are no UTF-8.
std::string Escaped(const std::string& text) {
    std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// libcurl counts its low-speed time in whole seconds.
long ScaledSeconds(int seconds) {
    long ms = Skyward::detail::RealMs(seconds);
    return std::max(1L, (ms + 999) / 1000);
}

} // namespace

// The hash of a run's bytes in blocks: the download thread fills a block, the worker hashes the full
// ones in order. A few blocks at most wait, so that a slow hash holds the transfer back instead of
// filling memory.
struct HLCurl::DigestWorker {
    static constexpr size_t kBlock = 1 << 20;
    static constexpr size_t kDepth = 4;

    explicit DigestWorker(HCRYPTHASH hash) : hash_(hash) {
        current_.reserve(kBlock);
        thread_ = std::thread([this] { Run(); });
    }
    ~DigestWorker() { Stop(true); }

    void Add(const void* data, size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (length > 0) {
            size_t take = std::min(length, kBlock - current_.size());
            current_.insert(current_.end(), bytes, bytes + take);
            bytes += take;
            length -= take;
            if (current_.size() == kBlock)
                Push();
        }
    }
    // Every byte hashed; false when the hash refused one.
    bool Finish() {
        if (!current_.empty())
            Push();
        Stop(false);
        return !failed_;
    }

  private:
    void Push() {
        std::vector<unsigned char> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] { return full_.size() < kDepth; });
            full_.push_back(std::move(current_));
            if (!spare_.empty()) {
                next = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        ready_.notify_one();
        next.clear();
        next.reserve(kBlock);
        current_ = std::move(next);
    }
    void Stop(bool abandon) {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (abandon)
                full_.clear();
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    void Run() {
        for (;;) {
            std::vector<unsigned char> block;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !full_.empty() || done_; });
                if (full_.empty())
                    return;
                block = std::move(full_.front());
                full_.pop_front();
            }
            room_.notify_one();
            if (!failed_ && !CryptHashData(hash_, block.data(), static_cast<DWORD>(block.size()), 0))
                failed_ = true;
            std::lock_guard<std::mutex> lock(mutex_);
            spare_.push_back(std::move(block));
        }
    }

    HCRYPTHASH hash_;
    std::vector<unsigned char> current_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<unsigned char>> full_;
    std::vector<std::vector<unsigned char>> spare_;
    bool done_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

HLCurl::HLCurl() = default;

HLCurl::HLCurl(const HLCurl& other) : CurlCallbackParamEx(other) {}

HLCurl& HLCurl::operator=(const HLCurl& other) {
    if (this != &other)
        CurlCallbackParamEx::operator=(other);
    return *this;
}

HLCurl::~HLCurl() {
    DigestRelease();
    if (headerList_)
        curl_slist_free_all(headerList_);
}

void HLCurl::SetHttpHeader(const std::vector<std::string>& headers) {
    headerLines_ = headers;
}

void HLCurl::SetReportCallback(ReportCallback callback) {
    reportCallback_ = std::move(callback);
}

HLCurl::ReportCallback HLCurl::GetReportCallback() const {
    return reportCallback_;
}

CurlCallbackParamEx HLCurl::GetDownCurlCallBackParam() const {
    return static_cast<const CurlCallbackParamEx&>(*this);
}

void HLCurl::SetDownCurlCallBackParam(CurlCallbackParamEx param) {
    static_cast<CurlCallbackParamEx&>(*this) = std::move(param);
}

void HLCurl::Report(int number, const std::vector<std::pair<std::string, std::string>>& fields) {
    if (!reportCallback_)
        return;
    std::string text = "{\"CASENAME\":\"" + std::to_string(number % 10000) + "\"";
    for (const auto& [key, value] : fields)
        text += ",\"" + key + "\":\"" + Escaped(value) + "\"";
    text += "}";
    reportCallback_(number, text.c_str());
}

void HLCurl::ReportFile(int number, const std::string& path, int64_t done, int64_t total,
                        unsigned long error) {
    Report(number, {{"FILE_SAVE_PATH", path},
                    {"DOWNLOAD_URL", URL},
                    {"DONE_SIZE", Num(done)},
                    {"TOTAL_SIZE", Num(total)},
                    {"ERROR_CODE", std::to_string(error)}});
}

int HLCurl::Download(const HlCurlDownloadParam& param) {
    // Only HTTPS reaches the update service: a package fetched in clear could be replaced on the way.
    if (!Skyward::detail::IsHttpsUrl(param.URL)) {
        Log(LOG_LEVEL_PROGRESS, "(HLCURL)is not https: " + param.URL, kCurlWhere);
        return 0;
    }
    if (!InitDownloadCallbackParam(param))
        return 0;
    FILE* opened = nullptr;
    if (downloadedSize > 0 && downloadedSize <= totalSize)
        opened = OpenFileToAppend(localPath);
    else
        opened = OpenEmptyFileToWrite(localPath);
    file = opened;
    if (!file) {
        Log(LOG_LEVEL_ERROR, "local file pointer is null", kCurlWhere);
        return 0;
    }
    setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    if (!InitCurlParam(param))
        return 0;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = true;
        pauseApplied_ = false;
        pausedTimeout_ = false;
    }
    std::thread(&HLCurl::DownloadThreadProc, this).detach();
    return 1;
}

int HLCurl::InitDownloadCallbackParam(const HlCurlDownloadParam& param) {
    std::wstring canonical;
    if (!Canonical(param.localPath, canonical)) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) PathCanonicalize failed. " + std::to_string(::GetLastError()),
            kCurlWhere);
        return 0;
    }
    URL = param.URL;
    localPath = platform::WideToUtf8(canonical);
    curl = nullptr;
    file = nullptr;
    progressCallback = param.progressCallback;
    finishCallback = param.finishCallback;
    errorCallback = param.errorCallback;
    cancelCallback = param.cancelCallback;
    exitCallback = param.exitCallback;
    paused = false;
    cancelled = false;
    requestBody = param.requestBody;
    digestAlgorithm = param.digestAlgorithm;
    fileDigest.clear();
    totalSize = param.fileSize;
    if (totalSize <= 0)
        totalSize = GetDownloadFileSize(URL);
    if (totalSize <= 0) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) Curl down load ===== get download file size fail\n", kCurlWhere);
        return 0;
    }
    downloadedSize = ResumeOffset(localPath, GetLocalFileLength(localPath), totalSize);
    return 1;
}

int64_t HLCurl::ResumeOffset(const std::string& path, int64_t length, int64_t total) {
    std::lock_guard<std::mutex> lock(g_resumeMutex);
    auto& table = ResumeTable();
    auto it = table.find(path);
    if (it != table.end())
        return std::min(it->second, length);
    // A partial file's tail may hold bytes a broken transfer never finished writing: the first run of
    // a path in the process drops its last tenth (50 to 100 MiB) and fetches it again.
    int64_t cut = 0;
    if (length != total)
        cut = std::min(length, std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(length) * 0.1),
                                                   kMinCut, kMaxCut));
    table[path] = length - cut;
    return length - cut;
}

int64_t HLCurl::GetLocalFileLength(const std::string& path) {
    std::wstring wide = platform::Utf8ToWide(path);
    struct _stat64 info {};
    if (_wstat64(wide.c_str(), &info) == 0)
        return static_cast<int64_t>(info.st_size);
    DWORD error = ::GetLastError();
    if (!DeleteFileW(wide.c_str()))
        Log(LOG_LEVEL_ERROR, "delete file faild filePath = " + path, kCurlWhere);
    Log(LOG_LEVEL_ERROR, "(HLCURL) GetLocalFileLength stat failed! with error " + std::to_string(error),
        kCurlWhere);
    return 0;
}

FILE* HLCurl::OpenFileToAppend(const std::string& path) {
    std::wstring canonical;
    if (!Canonical(path, canonical)) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) PathCanonicalize failed.", kCurlWhere);
        return nullptr;
    }
    for (int attempt = 1; attempt <= 5; ++attempt) {
        FILE* opened = _wfopen(canonical.c_str(), L"rb+");
        if (opened)
            return opened;
        int openError = errno;
        DWORD error = ::GetLastError();
        Log(LOG_LEVEL_ERROR,
            "(HLCURL) fopen:rb+ fileSavedPath fail, error: " + std::to_string(openError) +
                " system error: " + std::to_string(error),
            kCurlWhere);
        ReportFile(601001004, path, downloadedSize, totalSize, error);
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            Log(LOG_LEVEL_ERROR, "(HLCURL) skip retry", kCurlWhere);
            break;
        }
        if (attempt < 5)
            ::Sleep(kRetryPauseMs);
    }
    if (!DeleteFileW(canonical.c_str()))
        Log(LOG_LEVEL_ERROR, "(HLCURL) delete faild", kCurlWhere);
    return nullptr;
}

FILE* HLCurl::OpenEmptyFileToWrite(const std::string& path) {
    std::wstring canonical;
    if (!Canonical(path, canonical)) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) PathCanonicalize failed. " + std::to_string(::GetLastError()),
            kCurlWhere);
        return nullptr;
    }
    FILE* opened = _wfopen(canonical.c_str(), L"wb");
    if (opened)
        return opened;
    int openError = errno;
    DWORD error = ::GetLastError();
    Log(LOG_LEVEL_ERROR,
        "(HLCURL) Curl down load ========================= fopen:wb fileSavedPath fail, error: " +
            std::to_string(openError) + " " + std::to_string(error),
        kCurlWhere);
    DeleteFileW(canonical.c_str());
    ReportFile(601001005, path, downloadedSize, totalSize, error);
    return nullptr;
}

int HLCurl::InitCurlParam(const HlCurlDownloadParam& param) {
    Skyward::detail::EnsureCurlGlobal();
    CURL* handle = curl_easy_init();
    if (!handle) {
        if (file) {
            fclose(file);
            file = nullptr;
        }
        Log(LOG_LEVEL_ERROR, "(HLCURL) Curl down load ===== init curl fail\n", kCurlWhere);
        Report(601001002, {{"DOWNLOAD_URL", param.URL}});
        return 0;
    }
    curl = handle;
    // Markers some callers put in place of a body: the request is a plain GET.
    if (requestBody == "involvedA" || requestBody == "SQG_DATA")
        requestBody.clear();
    if (!requestBody.empty()) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, requestBody.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_URL, param.URL.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HLCurl::GetProgressValue);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HLCurl::FileWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, Skyward::detail::RealMs(10));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, ScaledSeconds(kLowSpeedSeconds));
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 1L);
    curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
    // A redirect may not leave HTTPS either.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // An error page is no part of the package: an answer of 400 or more ends the attempt as error 22
    // before any of its body reaches the file.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    if (headerList_) {
        curl_slist_free_all(headerList_);
        headerList_ = nullptr;
    }
    for (const auto& line : headerLines_) {
        curl_slist* grown = curl_slist_append(headerList_, line.c_str());
        if (grown)
            headerList_ = grown;
    }
    if (headerList_)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList_);
    ApplyProxy(handle);
    return 1;
}

void HLCurl::ApplyProxy(CURL* handle) {
    Skyward::detail::SetProxy(handle);
}

void HLCurl::ApplyTls(CURL* handle, const std::string& url) {
    if (!Skyward::detail::IsHttpsUrl(url))
        Log(LOG_LEVEL_PROGRESS, "(HLCURL)is not https: " + url, kCurlWhere);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    Skyward::detail::SetCaFile(handle, GetCAPath());
    curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, Skyward::detail::kCipherList);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, kCurlTlsVersion);
}

std::string HLCurl::GetCAPath() {
    return QotaNetworkProc::GetCAPath();
}

int64_t HLCurl::GetDownloadFileSize(const std::string& url) {
    Skyward::detail::EnsureCurlGlobal();
    CURL* handle = curl_easy_init();
    if (!handle) {
        Report(601001002, {{"DOWNLOAD_URL", url}});
        return -1;
    }
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     platform::clock::FixedRealMs(std::chrono::milliseconds(kSizeQueryMs)));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    // The length of an error page is not the package's.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    ApplyTls(handle, url);
    ApplyProxy(handle);
    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        code = curl_easy_perform(handle);
    int64_t size = -1;
    if (code != CURLE_OK) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) Curl down load ===== get download file size fail\n", kCurlWhere);
        Report(601001003, {{"DOWNLOAD_URL", url}, {"ERROR_CODE", std::to_string(static_cast<int>(code))}});
    } else {
        curl_off_t length = -1;
        CURLcode info = curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (info != CURLE_OK)
            Report(601001003,
                   {{"DOWNLOAD_URL", url}, {"ERROR_CODE", std::to_string(static_cast<int>(info))}});
        else
            size = static_cast<int64_t>(length);
    }
    curl_easy_cleanup(handle);
    return size;
}

void HLCurl::DownloadThreadProc(HLCurl* self) {
    if (!self) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) DownloadThreadProc hlcUrl == NULL", kCurlWhere);
        return;
    }
    self->InitDownloadHlCurlParam();
    self->CloseRun(self->DownloadThreadProcInternal());
}

void HLCurl::InitDownloadHlCurlParam() {
    rangeHeaders = nullptr;
    if (!curl)
        return;
    if (!requestBody.empty())
        Log(LOG_LEVEL_PROGRESS, "(HLCURL) DownloadThreadProc: post sn", kCurlWhere);
    if (requestBody.empty() || downloadedSize > 0)
        SetResumePoint();
    ApplyTls(curl, URL);
    DigestStart();
}

// The hash starts over the part of the file this run keeps: read back once, here on the download
// thread, so that the caller's start stays quick.
void HLCurl::DigestStart() {
    DigestRelease();
    digestBroken_ = false;
    digestedSize_ = 0;
    if (digestAlgorithm.empty())
        return;
    ALG_ID algorithm = digestAlgorithm == "sha256" ? CALG_SHA_256 : digestAlgorithm == "md5" ? CALG_MD5 : 0;
    DWORD type = algorithm == CALG_SHA_256 ? PROV_RSA_AES : PROV_RSA_FULL;
    if (algorithm == 0 ||
        !CryptAcquireContextW(&digestProvider_, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) {
        digestProvider_ = 0;
        digestBroken_ = true;
        return;
    }
    if (!CryptCreateHash(digestProvider_, algorithm, 0, 0, &digestHash_)) {
        digestHash_ = 0;
        digestBroken_ = true;
        return;
    }
    if (downloadedSize > 0 && !DigestFileStart())
        return;
    digestWorker_ = std::make_unique<DigestWorker>(digestHash_);
}

// The part of the file the run keeps, into the hash.
bool HLCurl::DigestFileStart() {
    positioned_ = false;
    if (!file || _fseeki64(file, 0, SEEK_SET) != 0) {
        digestBroken_ = true;
        return false;
    }
    std::vector<unsigned char> block(1 << 20);
    for (int64_t left = downloadedSize; left > 0;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        if (fread(block.data(), 1, want, file) != want ||
            !CryptHashData(digestHash_, block.data(), static_cast<DWORD>(want), 0)) {
            digestBroken_ = true;
            return false;
        }
        left -= static_cast<int64_t>(want);
    }
    digestedSize_ = downloadedSize;
    return true;
}

// The file starts again from byte 0.
void HLCurl::DigestRestart() {
    DigestStart();
}

void HLCurl::DigestAdd(const void* data, int64_t offset, size_t length) {
    if (digestBroken_ || !digestWorker_ || length == 0)
        return;
    // Only bytes that continue the hashed part keep the digest the file's.
    if (offset != digestedSize_) {
        digestBroken_ = true;
        return;
    }
    digestWorker_->Add(data, length);
    digestedSize_ += static_cast<int64_t>(length);
}

void HLCurl::DigestFinish(bool complete) {
    fileDigest.clear();
    if (digestWorker_ && !digestWorker_->Finish())
        digestBroken_ = true;
    digestWorker_.reset();
    if (complete && !digestBroken_ && digestHash_ && digestedSize_ == totalSize) {
        BYTE value[64] = {};
        DWORD length = sizeof(value);
        if (CryptGetHashParam(digestHash_, HP_HASHVAL, value, &length, 0)) {
            static const char digits[] = "0123456789ABCDEF";
            for (DWORD i = 0; i < length; ++i) {
                fileDigest += digits[value[i] >> 4];
                fileDigest += digits[value[i] & 0x0F];
            }
        }
    }
    DigestRelease();
}

void HLCurl::DigestRelease() {
    digestWorker_.reset();
    if (digestHash_)
        CryptDestroyHash(digestHash_);
    if (digestProvider_)
        CryptReleaseContext(digestProvider_, 0);
    digestHash_ = 0;
    digestProvider_ = 0;
}

// A POST carries its resume point as a Range header in place of the extra headers; a GET has libcurl
// ask for it.
void HLCurl::SetResumePoint() {
    if (!requestBody.empty()) {
        char line[260] = {};
        std::snprintf(line, sizeof(line), "Range: bytes=%lld-", static_cast<long long>(downloadedSize));
        if (rangeHeaders)
            curl_slist_free_all(rangeHeaders);
        rangeHeaders = curl_slist_append(nullptr, line);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, rangeHeaders);
    } else {
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(downloadedSize));
    }
}

CURLcode HLCurl::DownloadThreadProcInternal() {
    CURLcode result = CURLE_GOT_NOTHING;
    if (!curl)
        return result;
    int timeouts = 0;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        if (downloadedSize == totalSize && downloadedSize != 0)
            return CURLE_OK;
        if (attempt > 1)
            SetResumePoint();
        bool stop = false;
        result = AnalyzeDownloadErrorCode(timeouts, stop);
        if (stop)
            return result;
        if (result != CURLE_OK)
            Log(LOG_LEVEL_ERROR,
                "(HLCURL) download failed and final tryCount= " + std::to_string(attempt) + " " +
                    std::to_string(static_cast<int>(result)),
                kCurlWhere);
    }
    return result;
}

CURLcode HLCurl::AnalyzeDownloadErrorCode(int& timeouts, bool& stop) {
    writeFault_ = WriteFault::None;
    writeErrno_ = 0;
    attemptOffset_ = downloadedSize;
    attemptChecked_ = false;
    positioned_ = false;
    CURLcode code = curl_easy_perform(curl);
    stop = false;
    // A pause that outlasted the stall limit ends the transfer as a time-out would.
    if (code == CURLE_ABORTED_BY_CALLBACK && pausedTimeout_ && !cancelled)
        code = CURLE_OPERATION_TIMEDOUT;
    switch (code) {
    case CURLE_OK: {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A resumed transfer (206) that brought the file to its size is done as well: no pause and
        // no further attempt.
        if (status == 200 || downloadedSize == totalSize) {
            stop = true;
            return code;
        }
        break;
    }
    case CURLE_PARTIAL_FILE:
        Log(LOG_LEVEL_ERROR, "errorcode CURLE_PARTIAL_FILE", kCurlWhere);
        code = CURLE_OK;
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        Log(LOG_LEVEL_PROGRESS, "(HLCURL) user cancel this download!\n", kCurlWhere);
        stop = true;
        return code;
    case CURLE_WRITE_ERROR:
        if (cancelled) {
            Log(LOG_LEVEL_PROGRESS, "(HLCURL) user cancel this download!\n", kCurlWhere);
            stop = true;
            return code;
        }
        // The local file took no more: another attempt would only fill the disk again. What was
        // written stays for a later resume.
        if (writeFault_ == WriteFault::Failed) {
            stop = true;
            return writeErrno_ == ENOSPC || writeErrno_ == EDQUOT ? kDiskFull : CURLE_WRITE_ERROR;
        }
        // More than the total is no package of the size the caller knows.
        if (writeFault_ == WriteFault::Oversize) {
            stop = true;
            return CURLE_FILESIZE_EXCEEDED;
        }
        HandleDownloadError();
        break;
    case CURLE_READ_ERROR:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        HandleDownloadError();
        break;
    case CURLE_OPERATION_TIMEDOUT:
        Log(LOG_LEVEL_ERROR,
            "(HLCURL) download process get timeout!!!!! TimeoutTryCount = " + std::to_string(timeouts) + " " +
                std::to_string(static_cast<int>(code)),
            kCurlWhere);
        if (paused || timeouts >= kMaxTimeouts) {
            stop = true;
            return code;
        }
        ++timeouts;
        break;
    case CURLE_RECV_ERROR: {
        ::Sleep(kRetryPauseMs);
        DWORD flags = 0;
        if (!InternetGetConnectedState(&flags, 0)) {
            Log(LOG_LEVEL_ERROR, "(HLCURL) network is not available, stop", kCurlWhere);
            stop = true;
            return code;
        }
        Log(LOG_LEVEL_ERROR, "(HLCURL) network is available for temporary and try again", kCurlWhere);
        break;
    }
    case CURLE_COULDNT_RESOLVE_PROXY:
        // libcurl's global state is left as it is: other transfers of the process are using it. The
        // owner decides about a new run.
        ::Sleep(kRetryPauseMs);
        stop = true;
        return code;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        Log(LOG_LEVEL_ERROR, "(HLCURL) get network error !!!!", kCurlWhere);
        break;
    default:
        break;
    }
    ::Sleep(kRetryPauseMs);
    return code;
}

void HLCurl::HandleDownloadError() {
    if (file)
        fclose(file);
    file = nullptr;
    downloadedSize = 0;
    std::wstring canonical;
    if (!Canonical(localPath, canonical)) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) PathCanonicalize failed.", kCurlWhere);
        return;
    }
    FILE* opened = _wfopen(canonical.c_str(), L"wb");
    if (!opened) {
        DWORD error = ::GetLastError();
        Log(LOG_LEVEL_ERROR,
            "(HLCURL) fopen_s:wb localFilePath fail in range error retry block and error code is : " +
                std::to_string(error),
            kCurlWhere);
        if (!DeleteFileW(canonical.c_str()))
            Log(LOG_LEVEL_ERROR, "delete file faild filePath=" + localPath, kCurlWhere);
        ReportFile(601001005, localPath, 0, totalSize, error);
        return;
    }
    file = opened;
    setvbuf(file, nullptr, _IOFBF, kFileBuffer);
    positioned_ = false;
    DigestRestart();
    Log(LOG_LEVEL_ERROR, "(HLCURL) curl get range error then clean buffer content and try again!",
        kCurlWhere);
}

void HLCurl::CloseRun(CURLcode result) {
    if (file && fclose(file) != 0 && writeFault_ != WriteFault::Failed) {
        // Bytes the C library still held never reached the disk.
        writeFault_ = WriteFault::Failed;
        writeErrno_ = errno;
        if (result == CURLE_OK)
            result = writeErrno_ == ENOSPC || writeErrno_ == EDQUOT ? kDiskFull : CURLE_WRITE_ERROR;
    }
    file = nullptr;
    if (writeFault_ == WriteFault::Failed) {
        // Only what the file really holds counts towards a resume.
        struct _stat64 info {};
        if (_wstat64(platform::Utf8ToWide(localPath).c_str(), &info) == 0)
            downloadedSize = std::min<int64_t>(downloadedSize, info.st_size);
    }
    DigestFinish(result == CURLE_OK && downloadedSize == totalSize && writeFault_ != WriteFault::Failed);
    if (rangeHeaders)
        curl_slist_free_all(rangeHeaders);
    rangeHeaders = nullptr;
    if (curl)
        curl_easy_cleanup(curl);
    curl = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_resumeMutex);
        auto& table = ResumeTable();
        auto it = table.find(localPath);
        if (it != table.end())
            it->second = downloadedSize;
    }
    // The outcome is taken under the run's lock: a cancel from now on finds the run ended.
    bool wasCancelled = false;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        running_ = false;
        wasCancelled = cancelled;
    }
    // The receiver may destroy this object or start its next run: everything the call needs is
    // copied first, and nothing of the object is touched afterwards.
    if (result != CURLE_OK && wasCancelled) {
        auto callback = cancelCallback;
        if (callback)
            callback();
    } else if (result != CURLE_OK) {
        auto callback = errorCallback;
        if (callback)
            callback(result, result == kDiskFull ? kDiskFullText : curl_easy_strerror(result));
    } else {
        auto callback = finishCallback;
        std::string path = localPath;
        bool complete = downloadedSize == totalSize;
        double total = static_cast<double>(totalSize);
        double downloaded = static_cast<double>(downloadedSize);
        if (callback)
            callback(path, complete, total, downloaded);
    }
}

size_t HLCurl::FileWrite(void* data, size_t size, size_t count, void* state) {
    auto* self = static_cast<HLCurl*>(state);
    if (!self || !data) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) pHLCurl == nullptr || _buffer == nullptr", kCurlWhere);
        return 0;
    }
    // A server that answers a resumed request with the whole file sends it from byte 0: nothing of
    // it belongs at the resume offset, and the file starts again from zero.
    if (!self->attemptChecked_) {
        self->attemptChecked_ = true;
        long status = 0;
        curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
        if (self->attemptOffset_ > 0 && status != 206) {
            Log(LOG_LEVEL_ERROR, "(HLCURL) the server ignored the range, answer " + std::to_string(status),
                kCurlWhere);
            self->writeFault_ = WriteFault::RangeIgnored;
            return 0;
        }
    }
    int64_t bytes = static_cast<int64_t>(size * count);
    if (self->downloadedSize + bytes > self->totalSize) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) Download File current Need Write size is too large. ", kCurlWhere);
        self->writeFault_ = WriteFault::Oversize;
        return 0;
    }
    if (!self->file) {
        Log(LOG_LEVEL_ERROR, "local file pointer is null", kCurlWhere);
        self->writeFault_ = WriteFault::Failed;
        return 0;
    }
    if (!self->positioned_) {
        if (_fseeki64(self->file, self->downloadedSize, SEEK_SET) != 0) {
            Log(LOG_LEVEL_ERROR, "local file _fseeki64 failed", kCurlWhere);
            self->writeFault_ = WriteFault::Failed;
            self->writeErrno_ = errno;
            return 0;
        }
        self->positioned_ = true;
    }
    size_t written = fwrite(data, size, count, self->file);
    if (written != count) {
        self->writeFault_ = WriteFault::Failed;
        self->writeErrno_ = errno;
        Log(LOG_LEVEL_PROGRESS,
            "(HLCURL) _size: " + std::to_string(size) + " " + std::to_string(count) + " " +
                std::to_string(written) + " " + std::to_string(self->writeErrno_),
            kCurlWhere);
    }
    // Only what reached the file counts: the next offset must be where the file really ends.
    self->DigestAdd(data, self->downloadedSize, written * size);
    self->downloadedSize += static_cast<int64_t>(written * size);
    if (written != count)
        self->positioned_ = false;
    if (self->cancelled) {
        if (fflush(self->file) != 0)
            Log(LOG_LEVEL_ERROR, "file fflush faild", kCurlWhere);
        Log(LOG_LEVEL_PROGRESS, "(HLCURL) FileWrit is Canceled", kCurlWhere);
        return 0;
    }
    return written;
}

int HLCurl::GetProgressValue(void* state, curl_off_t /*total*/, curl_off_t received, curl_off_t, curl_off_t) {
    auto* self = static_cast<HLCurl*>(state);
    if (!self) {
        Log(LOG_LEVEL_ERROR, "(HLCURL) GetProgressValue hlcUrlParam == NULL", kCurlWhere);
        return 1;
    }
    if (self->cancelled) {
        Log(LOG_LEVEL_PROGRESS, "(HLCURL) GetProgressValue is Canceled", kCurlWhere);
        return 1;
    }
    // The caller's pause and continue take effect here, on the transfer's own thread.
    bool wantPause = self->paused;
    if (wantPause && !self->pauseApplied_ && self->curl) {
        if (curl_easy_pause(self->curl, CURLPAUSE_ALL) == CURLE_OK) {
            self->pauseApplied_ = true;
            self->pausedSinceMs_ = platform::clock::NowMs();
        }
    } else if (!wantPause && self->pauseApplied_ && self->curl) {
        if (curl_easy_pause(self->curl, CURLPAUSE_CONT) == CURLE_OK)
            self->pauseApplied_ = false;
    }
    // libcurl does not time out a paused transfer; a pause as long as the stall limit ends it.
    if (self->pauseApplied_ &&
        platform::clock::NowMs() - self->pausedSinceMs_ >= static_cast<uint64_t>(kLowSpeedSeconds) * 1000) {
        self->pausedTimeout_ = true;
        return 1;
    }
    if (!self->progressCallback)
        return 0;
    int percent = self->totalSize > 0 ? static_cast<int>(static_cast<double>(self->downloadedSize) /
                                                         static_cast<double>(self->totalSize) * 100.0)
                                      : 0;
    self->progressCallback(self->URL, static_cast<double>(self->totalSize), static_cast<double>(received),
                           percent, 0);
    return 0;
}

int HLCurl::DownLoadPause() {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (!running_)
        return 0;
    paused = true;
    return 1;
}

int HLCurl::DownLoadContinue() {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (!running_)
        return 0;
    paused = false;
    return 1;
}

void HLCurl::DownLoadCancel() {
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        if (running_) {
            Log(LOG_LEVEL_PROGRESS, "(HLCURL) cancel download loop normally\n", kCurlWhere);
            cancelled = true;
            return;
        }
        callback = cancelCallback;
    }
    if (callback) {
        Log(LOG_LEVEL_PROGRESS, "(HLCURL) cancel download loop which actually already exit!\n", kCurlWhere);
        callback();
    }
}

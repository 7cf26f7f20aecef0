#include "AppDownLoadMgr.h"

#include <chrono>
#include <future>
#include <system_error>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "AppLog.h"
#include "AppMigrationTypes.h"
#include "AppMigrationUtil.h"
#include "AppQueryMgr.h"
#include "ConfigXmlUtil.h"
#include "LocalHttpPost.h"
#include "TransferHelpers.h"
#include "crt_stdio.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "pathcch.h"
#include "platform/clock.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {

constexpr const char* kJsonTail = R"(&json = [{"pkgName":"{0}", "versionName" : "0"}])";
constexpr const char* kPlaceholder = "{0}";
constexpr int kQueryAttempts = 3;
constexpr DWORD kRetryPauseMs = 500;
constexpr DWORD kPollMs = 100;
constexpr long kDownloadConnectTimeoutS = 60;
constexpr long kLowSpeedTimeS = 100;
constexpr int64_t kReportIntervalUs = 1000000;
// A download address may move a few times (mirrors, a CDN); one that keeps moving is not followed for ever.
constexpr long kMaxDownloadRedirects = 5;
constexpr DWORD kCheckReadBytes = 1u << 20;
// Installers end with 0, or say that they succeeded and a restart is wanted or under way.
constexpr DWORD kSuccessRebootRequired = 3010;
constexpr DWORD kSuccessRebootInitiated = 1641;

bool IsSuccessExitCode(DWORD code) {
    return code == 0 || code == kSuccessRebootRequired || code == kSuccessRebootInitiated;
}

std::string HexLower(const unsigned char* bytes, unsigned int size) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Creates the folder and every missing parent (Windows path with backslashes).
void CreateFolders(const std::wstring& folder) {
    for (size_t pos = folder.find(L'\\', 3);; pos = folder.find(L'\\', pos + 1)) {
        std::wstring part = pos == std::wstring::npos ? folder : folder.substr(0, pos);
        if (!part.empty())
            CreateDirectoryW(part.c_str(), nullptr);
        if (pos == std::wstring::npos)
            break;
    }
}

} // namespace

// One server query: everything the request thread touches, shared with it, so that a query the
// caller stopped waiting for still finds its address, body and reply buffer alive, and writes its
// late result where no later query looks.
struct AppDownLoadMgr::QuerySlot {
    std::string url;
    std::string body;
    std::vector<std::string> headers;
    std::string reply;
    std::string replyHeaders;
    std::atomic<int> result{-1};
};

AppDownLoadMgr& AppDownLoadMgr::GetInstance() {
    static AppDownLoadMgr instance;
    return instance;
}

void AppDownLoadMgr::Report(const std::wstring& appName, int status) {
    if (AppDownloadStatusCallback callback = statusCallback)
        callback(appName, status);
}

std::wstring AppDownLoadMgr::BuildSavePath(const std::wstring& appName) const {
    std::wstring path = savePathTemplate;
    size_t at = path.find(L"{0}");
    if (at == std::wstring::npos)
        return std::wstring();
    return path.replace(at, 3, appName);
}

void AppDownLoadMgr::BuildPostBody(const std::string& encodedName, std::string& body) const {
    std::string params = ConfigXmlUtil::GetInstance().ParsePostParamFromXml();
    for (char& c : params)
        if (c == ';')
            c = '&';
    body = params + kJsonTail;
    size_t at = body.find(kPlaceholder);
    if (at != std::string::npos)
        body.replace(at, 3, encodedName);
}

bool AppDownLoadMgr::ParseDownloadInfo(const std::string& reply, std::string& hash, std::string& url,
                                       int64_t& size) {
    nlohmann::json root = nlohmann::json::parse(reply, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return false;
    auto list = root.find("list");
    if (list == root.end() || !list->is_array())
        return false;
    if (list->empty()) {
        url = "None";
        return false;
    }
    const nlohmann::json& entry = (*list)[0];
    if (!entry.is_object())
        return false;
    auto sha = entry.find("sha256");
    auto length = entry.find("size");
    if (sha == entry.end() || !sha->is_string() || length == entry.end() || !length->is_number())
        return false;
    int64_t parsedSize = 0;
    if (length->is_number_float()) {
        double value = length->get<double>();
        if (!(value >= 0 && value < 9.0e18))
            return false;
        parsedSize = static_cast<int64_t>(value);
    } else if (length->is_number_unsigned()) {
        if (length->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return false;
        parsedSize = static_cast<int64_t>(length->get<uint64_t>());
    } else {
        parsedSize = length->get<int64_t>();
    }
    if (parsedSize < 0)
        return false;
    auto address = entry.find("downurl");
    if (address == entry.end())
        address = entry.find("downUrl");
    if (address == entry.end() || !address->is_string())
        return false;
    hash = sha->get<std::string>();
    size = parsedSize;
    url = address->get<std::string>();
    return true;
}

void AppDownLoadMgr::DoRequestHttpsPost(std::shared_ptr<QuerySlot> slot) {
    int result = -1;
    for (int attempt = 0; attempt < kQueryAttempts; ++attempt) {
        slot->reply.clear();
        slot->replyHeaders.clear();
        result = LocalHttpPost::RequestHttpsPost(slot->url, slot->body, slot->headers, slot->reply,
                                                 slot->replyHeaders);
        if (result == 0)
            break;
        Log(LOG_LEVEL_ERROR,
            L"RequestHttpsPost return code: " + std::to_wstring(result) + L" count:" +
                std::to_wstring(attempt),
            L"AppDownLoadMgr::DoRequestHttpsPost");
        Sleep(kRetryPauseMs);
    }
    slot->result = result;
}

AppDownLoadMgr::QueryOutcome AppDownLoadMgr::GetDownloadUrlInfo(const std::string& encodedName,
                                                                std::string& hash, std::string& url,
                                                                int64_t& size) {
    auto urls = ConfigXmlUtil::GetInstance().ParseUrlFromXml();
    auto server = urls.find("appServeraddr");
    if (server == urls.end() || server->second.empty()) {
        Log(LOG_LEVEL_ERROR, L"appServeraddr not configured", L"AppDownLoadMgr::GetDownloadUrlInfo");
        return QueryOutcome::NoDownload;
    }
    auto slot = std::make_shared<QuerySlot>();
    slot->url = server->second;
    slot->headers = {"Content-Type: application/x-www-form-urlencoded"};
    BuildPostBody(encodedName, slot->body);
    std::thread(&AppDownLoadMgr::DoRequestHttpsPost, slot).detach();
    while (slot->result == -1 && !cancelFlag)
        Sleep(kPollMs);
    if (cancelFlag)
        return QueryOutcome::Cancelled;
    int result = slot->result;
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, L"Network Error httpResult =" + std::to_wstring(result),
            L"AppDownLoadMgr::GetDownloadUrlInfo");
        return QueryOutcome::NetworkError;
    }
    bool ok = ParseDownloadInfo(slot->reply, hash, url, size);
    if (!ok)
        Log(LOG_LEVEL_ERROR, L"Server Error ret =0", L"AppDownLoadMgr::GetDownloadUrlInfo");
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"Server ret =") + (ok ? L"1" : L"0"),
        L"AppDownLoadMgr::GetDownloadUrlInfo");
    return ok ? QueryOutcome::Found : QueryOutcome::NoDownload;
}

void AppDownLoadMgr::StartDownload(const std::wstring& appName) {
    std::string encodedName = AppMigrationUtil::UrlEncode(platform::WideToUtf8(appName));
    AppDownloadTask task{appName, BuildSavePath(appName), std::string(), 0};
    std::string url;
    QueryOutcome outcome = GetDownloadUrlInfo(encodedName, task.sha256, url, task.size);
    if (cancelFlag || outcome == QueryOutcome::Cancelled) {
        Log(LOG_LEVEL_ERROR, L"StartDownload for" + appName + L"cancel!", L"AppDownLoadMgr::StartDownload");
        Report(appName, APP_DOWNLOAD_PENDING);
        return;
    }
    if (outcome == QueryOutcome::NetworkError) {
        Report(appName, APP_DOWNLOAD_NETWORK_FAILED);
        return;
    }
    if (outcome == QueryOutcome::NoDownload) {
        Log(LOG_LEVEL_ERROR, L"Network Is Working,But Can't Get The App" + appName + L" URL",
            L"AppDownLoadMgr::StartDownload");
        Report(appName, APP_DOWNLOAD_FAILED);
        return;
    }
    // The task is registered under the thread's id before the thread does any work: the thread
    // finds it there when its download ends.
    locking::MutexLock lock(tasksMutex_);
    auto started = std::make_shared<std::promise<uint32_t>>();
    std::future<uint32_t> startedId = started->get_future();
    try {
        std::thread([this, task, url, started]() mutable {
            started->set_value(GetCurrentThreadId());
            DownloadThread(std::move(task), std::move(url));
        }).detach();
    } catch (const std::system_error&) {
        lock.Unlock();
        Log(LOG_LEVEL_ERROR, L"download thread not started", L"AppDownLoadMgr::StartDownload");
        Report(appName, APP_DOWNLOAD_FAILED);
        return;
    }
    runningTasks[startedId.get()] = task;
}

size_t AppDownLoadMgr::WriteFileData(void* data, size_t size, size_t count, void* sink) {
    auto* target = static_cast<DownloadFileSink*>(sink);
    size_t bytes = size * count;
    if (!target || !target->file || (bytes && !data))
        return 0;
    // A server that sends more than it announced is not written to the disk the migration fills: the
    // file never grows past the size the installer is checked against.
    if (bytes > static_cast<uint64_t>(target->limit - target->written)) {
        Log(LOG_LEVEL_ERROR, L"download larger than the announced size: " + std::to_wstring(target->limit),
            L"AppDownLoadMgr::WriteFileData");
        return 0;
    }
    size_t done = fwrite(data, 1, bytes, target->file);
    target->written += static_cast<int64_t>(done);
    return done;
}

HANDLE AppDownLoadMgr::OpenCheckedInstaller(const std::wstring& path, int64_t size,
                                            const std::string& sha256) {
    const wchar_t* function = L"AppDownLoadMgr::OpenCheckedInstaller";
    // No write or delete sharing: what is read here is what runs, until the handle is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log(LOG_LEVEL_ERROR,
            L"installer not opened for its check, errcode : " + std::to_wstring(GetLastError()), function);
        return INVALID_HANDLE_VALUE;
    }
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    bool ok = digest && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
    std::vector<unsigned char> buffer(ok ? kCheckReadBytes : 0);
    int64_t total = 0;
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), kCheckReadBytes, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        total += got;
        ok = EVP_DigestUpdate(digest, buffer.data(), got) == 1;
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashSize = 0;
    ok = ok && EVP_DigestFinal_ex(digest, hash, &hashSize) == 1;
    EVP_MD_CTX_free(digest);
    if (!ok || total != size || HexLower(hash, hashSize) != Lower(sha256)) {
        Log(LOG_LEVEL_ERROR, L"installer does not match the server's size and sha256", function);
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

int AppDownLoadMgr::OnTransferProgress(void* contextPointer, curl_off_t total, curl_off_t received,
                                       curl_off_t, curl_off_t) {
    AppDownLoadMgr& self = GetInstance();
    if (self.cancelFlag)
        return 1;
    auto* context = static_cast<DownloadProgressContext*>(contextPointer);
    curl_off_t now = 0;
    curl_easy_getinfo(context->curl, CURLINFO_TOTAL_TIME_T, &now);
    if (now - context->lastReportTime < kReportIntervalUs)
        return 0;
    context->lastReportTime = now;
    int percent = 0;
    if (total > 0) {
        double value = static_cast<double>(received) / static_cast<double>(total) * 100.0;
        percent = value >= 0 && value <= 100 ? static_cast<int>(value) : 0;
    }
    uint64_t speed =
        received > context->lastReceived ? static_cast<uint64_t>(received - context->lastReceived) : 0;
    context->lastReceived = received;
    if (AppDownloadProgressCallback callback = self.progressCallback)
        callback(context->appName, percent, speed);
    return 0;
}

void AppDownLoadMgr::DownloadThread(AppDownloadTask task, std::string url) {
    WCHAR canonical[MAX_PATH] = {};
    if (FAILED(PathCchCanonicalize(canonical, MAX_PATH, task.savePath.c_str()))) {
        Log(LOG_LEVEL_ERROR, L"save path cannot be canonicalised", L"AppDownLoadMgr::DownloadThread");
        Report(task.appName, APP_DOWNLOAD_FAILED);
        return;
    }
    std::wstring path = canonical;
    size_t slash = path.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    if (!folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
        CreateFolders(folder.substr(0, folder.size() - 1));
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) {
        Report(task.appName, APP_DOWNLOAD_FILE_FAILED);
        return;
    }
    LocalHttpPost::EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl) {
        fclose(file);
        DeleteFileW(path.c_str());
        Log(LOG_LEVEL_ERROR, L"transfer cannot start", L"AppDownLoadMgr::DownloadThread");
        Report(task.appName, APP_DOWNLOAD_FAILED);
        return;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Connection:keep-alive");
    if (headers)
        headers = curl_slist_append(headers, "Cache-Control:no-cache");
    DownloadProgressContext context{task.appName, 0, 0, curl};
    DownloadFileSink sink{file, task.size, 0};
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppDownLoadMgr::WriteFileData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // An announced length above the size ends the transfer before its body; the write callback holds
    // the line for a body without one.
    if (task.size > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(task.size));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, LocalHttpPost::RealMs(kDownloadConnectTimeoutS));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxDownloadRedirects);
    // An error page is not an installer.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AppDownLoadMgr::OnTransferProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    LocalHttpPost::SetNativeCa(curl);
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "AESGCM:!RSA");
    curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
    CURLcode code = curl_easy_perform(curl);
    Log(LOG_LEVEL_PROGRESS, L"file download stop!", L"AppDownLoadMgr::DownloadThread");
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    bool closed = fclose(file) == 0;
    if (!closed)
        Log(LOG_LEVEL_ERROR, L"file fclose fail!", L"AppDownLoadMgr::DownloadThread");
    if (code != CURLE_OK) {
        DeleteFileW(path.c_str());
        Report(task.appName, cancelFlag ? APP_DOWNLOAD_PENDING : APP_DOWNLOAD_FAILED);
        return;
    }
    // Only the installer the server described runs, and the file checked is the file started: it stays
    // held from its check until the installer has run.
    HANDLE installer = closed ? OpenCheckedInstaller(path, task.size, task.sha256) : INVALID_HANDLE_VALUE;
    if (installer == INVALID_HANDLE_VALUE) {
        DeleteFileW(path.c_str());
        Report(task.appName, APP_DOWNLOAD_FAILED);
        return;
    }
    task.savePath = path;
    {
        locking::MutexLock lock(tasksMutex_);
        runningTasks[GetCurrentThreadId()].savePath = path;
    }
    OnDownloadFinished(task.appName, installer);
}

void AppDownLoadMgr::OnDownloadFinished(const std::wstring&, HANDLE installer) {
    AppDownloadTask task = GetTaskByThreadId(GetCurrentThreadId());
    {
        locking::MutexLock lock(tasksMutex_);
        downloadedTasks[task.appName] = task;
    }
    Report(task.appName, InstallApp(task.appName, installer));
}

int AppDownLoadMgr::InstallApp(const std::wstring& appName, HANDLE installer) {
    const wchar_t* function = L"AppDownLoadMgr::InstallApp";
    if (AppQueryMgr::GetInstance().SearchInstallApp(appName)) {
        CloseHandle(installer);
        return APP_DOWNLOAD_INSTALLED;
    }
    std::wstring path = GetSavePathByName(appName);
    DWORD exitCode = STILL_ACTIVE;
    // Waited for, so that the installation can be seen before the application counts as installed.
    bool started = !path.empty() && AppMigrationUtil::RunInstaller(path.c_str(), L"/S", true, &exitCode);
    CloseHandle(installer);
    if (!started) {
        Log(LOG_LEVEL_ERROR, L"installer not started: " + appName, function);
        return APP_DOWNLOAD_FAILED;
    }
    if (exitCode == STILL_ACTIVE) {
        Log(LOG_LEVEL_ERROR, L"installer did not end in time: " + appName, function);
        return APP_DOWNLOAD_FAILED;
    }
    if (!IsSuccessExitCode(exitCode)) {
        Log(LOG_LEVEL_ERROR, L"installer failed: " + appName + L", exit code: " + std::to_wstring(exitCode),
            function);
        return APP_DOWNLOAD_FAILED;
    }
    // The installer's word is not enough: the application's uninstall entry must be there. An installer
    // may hand the work to a child and end at once, so the entry is given a while to appear.
    const uint64_t ended = platform::clock::NowMs();
    while (!AppQueryMgr::GetInstance().SearchInstallApp(appName) && !cancelFlag &&
           platform::clock::NowMs() - ended < INSTALL_ENTRY_WAIT_MS)
        Sleep(INSTALL_ENTRY_CHECK_MS);
    if (!AppQueryMgr::GetInstance().SearchInstallApp(appName)) {
        Log(LOG_LEVEL_ERROR, L"installer ended but the application is not installed: " + appName, function);
        return APP_DOWNLOAD_FAILED;
    }
    return APP_DOWNLOAD_INSTALLED;
}

std::wstring AppDownLoadMgr::GetSavePathByName(const std::wstring& appName) {
    locking::MutexLock lock(tasksMutex_);
    auto it = downloadedTasks.find(appName);
    return it == downloadedTasks.end() ? std::wstring() : it->second.savePath;
}

AppDownloadTask AppDownLoadMgr::GetTaskByThreadId(uint32_t threadId) {
    locking::MutexLock lock(tasksMutex_);
    auto it = runningTasks.find(threadId);
    return it == runningTasks.end() ? AppDownloadTask{} : it->second;
}

// The new PC's installer download: asks the application server for an application's installer,
// downloads it over HTTPS into C:\ProgramData\Vaved\Relocra, checks it against the size and SHA-256
// the server named, runs it silently and reports one status per application and attempt through the
// status callback (-1 cancelled, 0 installed, 3 server unreachable, 4 file not creatable, 5 no usable
// download). An application counts as installed only when its installer started, ended with success and
// left the application's uninstall entry. One query and one download run at a time (the install worker
// waits for each status, which for an installer comes after it has ended).
// Exported only for its tests; the host never calls it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "Cargoline_export.h"
#include "minwindef.h"
#include "platform/locking.h"

typedef void (*AppDownloadStatusCallback)(std::wstring appName, int status);
typedef void (*AppDownloadProgressCallback)(std::wstring appName, int percent, uint64_t speed);

struct AppDownloadTask {
    std::wstring appName;
    std::wstring savePath;
    // What the server's reply promised for this installer; checked before it runs.
    std::string sha256;
    int64_t size = 0;
};

// Where a download's bytes go: the file, and no further than the size the server announced.
struct DownloadFileSink {
    FILE* file = nullptr;
    int64_t limit = 0;
    int64_t written = 0;
};

struct DownloadProgressContext {
    std::wstring appName;
    int64_t lastReportTime = 0;
    int64_t lastReceived = 0;
    CURL* curl = nullptr;
};

class CARGOLINE_EXPORT AppDownLoadMgr {
  public:
    // How a server query ended.
    enum class QueryOutcome { Found, NoDownload, NetworkError, Cancelled };

    static AppDownLoadMgr& GetInstance();

    AppDownloadStatusCallback statusCallback = nullptr;
    AppDownloadProgressCallback progressCallback = nullptr;

    void StartDownload(const std::wstring& appName);
    QueryOutcome GetDownloadUrlInfo(const std::string& encodedName, std::string& hash, std::string& url,
                                    int64_t& size);
    std::wstring BuildSavePath(const std::wstring& appName) const;
    void BuildPostBody(const std::string& encodedName, std::string& body) const;
    // The first download entry of a reply; false (address "None" for an empty list) when the reply
    // holds none that can be used.
    static bool ParseDownloadInfo(const std::string& reply, std::string& hash, std::string& url,
                                  int64_t& size);
    std::wstring GetSavePathByName(const std::wstring& appName);
    AppDownloadTask GetTaskByThreadId(uint32_t threadId);

    // After an installer ended with success, how long its application's uninstall entry is looked for,
    // and how often.
    static constexpr uint64_t INSTALL_ENTRY_WAIT_MS = 60000;
    static constexpr DWORD INSTALL_ENTRY_CHECK_MS = 500;

    void SetCancel(bool cancel) { cancelFlag = cancel; }
    bool IsCancelled() const { return cancelFlag; }

    // The installer at path opened with no write or delete sharing, when its size and SHA-256 (hex, any
    // case) are the ones given; INVALID_HANDLE_VALUE otherwise. While the handle is open the file cannot
    // be changed, replaced or removed.
    static HANDLE OpenCheckedInstaller(const std::wstring& path, int64_t size, const std::string& sha256);

  private:
    AppDownLoadMgr() = default;
    struct QuerySlot;

    static void DoRequestHttpsPost(std::shared_ptr<QuerySlot> slot);
    void DownloadThread(AppDownloadTask task, std::string url);
    // Writes into a DownloadFileSink; a block that would take the file past its limit is refused, which
    // ends the transfer.
    static size_t WriteFileData(void* data, size_t size, size_t count, void* sink);
    static int OnTransferProgress(void* context, curl_off_t total, curl_off_t received, curl_off_t,
                                  curl_off_t);
    void OnDownloadFinished(const std::wstring& appName, HANDLE installer);
    // Runs the checked installer (held by installer, closed here) and tells the status it earned.
    int InstallApp(const std::wstring& appName, HANDLE installer);
    void Report(const std::wstring& appName, int status);

    locking::Mutex tasksMutex_;
    std::unordered_map<std::wstring, AppDownloadTask> downloadedTasks GUARDED_BY(tasksMutex_);
    std::unordered_map<uint32_t, AppDownloadTask> runningTasks GUARDED_BY(tasksMutex_);
    const std::wstring savePathTemplate = L"C:\\ProgramData\\Vaved\\Relocra\\{0}.exe";
    std::atomic<bool> cancelFlag{false};
};

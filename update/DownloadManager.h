// The package downloads that are running, one DownloadTask per task id (the component id). A task
// checks the target folder and the free disk space, runs one resumable transfer (HLCurl), starts it
// again when the proxy cannot be resolved, checks the finished file's size and hash, and tells each
// step as a numbered event to the listeners registered for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HLCurl.h"
#include "Skyward_export.h"

struct DownloadParam {
    std::string firstText; // not read by the download side
    std::string url;
    std::string savePath;  // UTF-8
    std::string postBody;  // empty: a GET
    std::string fifthText; // not read by the download side
    std::string taskId;
    std::string name; // empty: the task id
    std::string reservedText;
    std::string version;
    std::string hashAlgorithm; // "sha256" (any case) or another name for MD5; empty: no check
    std::string hashValue;     // hexadecimal, any case
    int64_t fileSize = 0;      // 0 or less: unknown
    int listenerType = 1;
    std::vector<std::string> headers;
};

// The record every listener call gets.
struct DownCBParam {
    std::string taskId;
    std::string savePath;
    std::string name;
    std::string version;
    std::string reservedText;
    std::string hashAlgorithm;
    std::string hashValue;
    int percent = 0;
    double downloadedSize = 0; // progress: this transfer's bytes; finish: bytes in the file
    double totalSize = 0;
    int64_t expectedSize = 0;
    int event = 0;
    int errorCode = 0;
    int resultCode = 0;
    int status = 0;
    bool success = false;
    std::string errorText;
};

// Slot n serves event n: 0 start result, 3 cancel requested, 4 progress, 5 finished, 6 failed,
// 7 cancelled, 8 task ended (1 and 2 are never raised).
struct DownloadTaskCallbackSet {
    std::array<std::function<void(const DownCBParam&)>, 9> slots;
};

enum DLTCode {
    DLT_SUCCESS = 0,
    DLT_PATH_ERROR = 1,
    DLT_REGISTER_FAILED = 2,
    DLT_CREATE_FAILED = 3,
    DLT_START_FAILED = 5,
    DLT_NOT_FOUND = 9,
    DLT_NO_SPACE = 13,
    DLT_HASH_MISMATCH = 14,
    DLT_SIZE_MISMATCH = 15,
};

class SKYWARD_EXPORT DownloadTask {
  public:
    DownloadTask(const DownloadParam& param, std::function<bool(int, const char*)> report);
    ~DownloadTask();
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    void AddListener(int listenerType, const DownloadTaskCallbackSet& callbacks);
    // A caller joining the running task: its listener is added (false when its type is there
    // already) and hears nothing until JoinStart has told it the start.
    bool AddJoiningListener(int listenerType, const DownloadTaskCallbackSet& callbacks);
    // The joined listener's event 0, then the events the task raised meanwhile, in order.
    void JoinStart(int listenerType);
    int StartDownload();
    int BeginCurlDownload();
    int NotifyListeners(int event, int code);
    void GetListenersAndCBParam(std::map<int, DownloadTaskCallbackSet>& listeners, DownCBParam& record);

    void ProgressDownloadCallback(std::string url, double total, double received, int percent, int);
    void FinishDownloadCallback(std::string path, bool complete, double total, double downloaded);
    void ErrorDownloadCallback(CURLcode code, const char* text);
    void CancelDownloadCallback();
    void ExitDownloadCallback();

    int CreateDirAndCheckSpaceOK(const std::string& path, int64_t size);
    // 0 when the parameters name what the finished file is checked against (its size and its SHA-256
    // or MD5 digest), else the check's code that cannot pass.
    int CheckableCode() const;
    std::string DigestAlgorithm() const;
    // Ends a task that cannot be checked as a failed check would: events 5 and 8.
    void RefuseUncheckable(int code);
    bool CheckDownloadFileSize();
    bool CheckDownloadFileSha256();
    static bool GetLocalFileSize(const std::string& path, int64_t& size);

    void SetSelf(std::shared_ptr<DownloadTask> self);
    // From now on a start result reaches the listeners (the first start's result is the caller's).
    void SetRegistered() { registered_.store(true); }
    HLCurl& Curl() { return curl_; }
    const std::string& TaskId() const { return param_.taskId; }
    int Status() const;

  private:
    DownloadParam param_;
    DownCBParam record_;
    HLCurl curl_;
    int proxyRestarts_ = 0;
    // Set on the caller's thread at registration, cleared on the transfer's thread at the end.
    std::atomic<std::shared_ptr<DownloadTask>> self_;
    std::atomic<bool> registered_{false};
    std::map<int, DownloadTaskCallbackSet> listeners_;
    // Listeners that joined and have not heard their start yet, with the events held for them.
    std::map<int, std::vector<DownCBParam>> joining_;
    mutable std::mutex mutex_;
};

class SKYWARD_EXPORT CDownloadManager {
  public:
    static CDownloadManager& GetInstance();

    DLTCode BeginDownload(const std::string& taskId, const DownloadParam& param,
                          const DownloadTaskCallbackSet& callbacks,
                          std::function<bool(int, const char*)> report);
    DLTCode CancelDownload(const std::string& taskId);
    std::shared_ptr<DownloadTask> TakeTask(const std::string& taskId);

  private:
    CDownloadManager() = default;
    std::map<std::string, std::shared_ptr<DownloadTask>> tasks_;
    std::mutex mutex_;
};

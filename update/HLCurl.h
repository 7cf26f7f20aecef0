// HLCurl: one resumable HTTPS download into a local file on a thread of its own. It resumes into a
// partial file an earlier run left (minus a safety cut the first time a path is seen in the process),
// makes up to 30 transfer attempts, restarts from byte 0 when the partial file proves unusable, and
// tells its owner the outcome through its callbacks: progress, then exactly one of finish, error or
// cancel. Failures around the local file and the libcurl handle also go to the report callback as
// one-line JSON texts.
//
// Pause, continue and cancel only set flags; the transfer's own callbacks act on them, so libcurl's
// handle is touched by the download thread alone. A run's state lives in the object alone: its thread
// and its callbacks read and write the same fields.
//
// A failed write (a full disk) ends the run at once and keeps the file for a later resume; a server
// that sends more than the total ends it as CURLE_FILESIZE_EXCEEDED.
//
// Asked for a digest, a run takes it over the file as the file is written: a partial file it resumes
// is read back once at the start, every byte after it is hashed on its way to the file. A finished run
// whose every byte went through the hash offers the digest; any other leaves it empty, and the owner
// then reads the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "Skyward_export.h"
#include "wincrypt.h"

struct HlCurlDownloadParam {
    std::string URL;
    std::string localPath; // UTF-8
    // (URL, total size, bytes received by the current transfer, percent, 0)
    std::function<void(std::string, double, double, int, int)> progressCallback;
    // (local path, complete, total size, downloaded size)
    std::function<void(std::string, bool, double, double)> finishCallback;
    std::function<void(CURLcode, const char*)> errorCallback;
    std::function<void()> cancelCallback;
    std::function<void()> exitCallback; // kept and copied; never called by the transport
    int64_t fileSize = 0;               // 0 or less: the server is asked
    std::string requestBody;            // empty: a GET
    std::string digestAlgorithm;        // "sha256" or "md5"; empty: no digest is taken
};

// A flag that the caller's thread sets and the download thread reads; copied by value with the state.
class SKYWARD_EXPORT CurlFlag {
  public:
    CurlFlag(bool value = false) : value_(value) {}
    CurlFlag(const CurlFlag& other) : value_(other.load()) {}
    CurlFlag& operator=(const CurlFlag& other) {
        value_.store(other.load());
        return *this;
    }
    CurlFlag& operator=(bool value) {
        value_.store(value);
        return *this;
    }
    operator bool() const { return load(); }
    bool load() const { return value_.load(); }

  private:
    std::atomic<bool> value_;
};

// The transfer state.
struct CurlCallbackParamEx {
    std::string URL;
    std::string localPath; // canonical, UTF-8
    std::string requestBody;
    CURL* curl = nullptr;
    FILE* file = nullptr;
    int64_t totalSize = 0;
    int64_t downloadedSize = 0; // bytes the file holds, the offset of the next write
    std::function<void(std::string, double, double, int, int)> progressCallback;
    std::function<void(std::string, bool, double, double)> finishCallback;
    std::function<void(CURLcode, const char*)> errorCallback;
    std::function<void()> cancelCallback;
    std::function<void()> exitCallback;
    CurlFlag paused;
    CurlFlag cancelled;
    curl_slist* rangeHeaders = nullptr;
    std::string digestAlgorithm;
    // The upper-case hexadecimal digest of the whole file a finished run wrote; empty otherwise.
    std::string fileDigest;
};

class SKYWARD_EXPORT HLCurl : public CurlCallbackParamEx {
  public:
    using ReportCallback = std::function<bool(int, const char*)>;

    HLCurl();
    // Copies the transfer state only: no report callback and no extra headers.
    HLCurl(const HLCurl& other);
    // Assigns the transfer state only; keeps this object's report callback and extra headers.
    HLCurl& operator=(const HLCurl& other);
    virtual ~HLCurl();

    // 1 when the download thread has started, 0 otherwise (and then no callback is called).
    int Download(const HlCurlDownloadParam& param);
    int DownLoadPause();
    int DownLoadContinue();
    void DownLoadCancel();
    void SetHttpHeader(const std::vector<std::string>& headers);
    void SetReportCallback(ReportCallback callback);
    ReportCallback GetReportCallback() const;
    CurlCallbackParamEx GetDownCurlCallBackParam() const;
    void SetDownCurlCallBackParam(CurlCallbackParamEx param);

    // The steps, exported as parts of the class.
    int InitDownloadCallbackParam(const HlCurlDownloadParam& param);
    int64_t GetDownloadFileSize(const std::string& url);
    static int64_t GetLocalFileLength(const std::string& path);
    FILE* OpenFileToAppend(const std::string& path);
    FILE* OpenEmptyFileToWrite(const std::string& path);
    int InitCurlParam(const HlCurlDownloadParam& param);
    static std::string GetCAPath();
    static void DownloadThreadProc(HLCurl* self);
    static size_t FileWrite(void* data, size_t size, size_t count, void* state);
    static int GetProgressValue(void* state, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);

    // The resume offset for a path with a local file of length bytes and a download of total bytes.
    static int64_t ResumeOffset(const std::string& path, int64_t length, int64_t total);

    // The error a run ends with when the local disk is full: the system's own code for it, which no
    // libcurl result takes.
    static constexpr CURLcode kDiskFull = static_cast<CURLcode>(112); // ERROR_DISK_FULL
    static constexpr const char* kDiskFullText = "There is not enough space on the disk.";

  private:
    // Why the write callback refused data in the current attempt.
    enum class WriteFault { None, RangeIgnored, Oversize, Failed };

    void InitDownloadHlCurlParam();
    CURLcode DownloadThreadProcInternal();
    CURLcode AnalyzeDownloadErrorCode(int& timeouts, bool& stop);
    void HandleDownloadError();
    void CloseRun(CURLcode result);
    void SetResumePoint();
    void Report(int number, const std::vector<std::pair<std::string, std::string>>& fields);
    void ReportFile(int number, const std::string& path, int64_t done, int64_t total, unsigned long error);
    void ApplyTls(CURL* curl, const std::string& url);
    void ApplyProxy(CURL* curl);
    void DigestStart();
    bool DigestFileStart();
    void DigestRestart();
    void DigestAdd(const void* data, int64_t offset, size_t length);
    void DigestFinish(bool complete);
    void DigestRelease();

    ReportCallback reportCallback_;
    std::vector<std::string> headerLines_;
    curl_slist* headerList_ = nullptr;

    // Guards the hand-over between a run and the caller's pause, continue and cancel.
    mutable std::mutex runMutex_;
    bool running_ = false;
    CurlFlag pauseApplied_;
    uint64_t pausedSinceMs_ = 0;
    CurlFlag pausedTimeout_;
    // Touched by the download thread only, reset before each attempt.
    WriteFault writeFault_ = WriteFault::None;
    int writeErrno_ = 0;
    int64_t attemptOffset_ = 0;
    bool attemptChecked_ = false;
    // Whether the file's position is known to be downloadedSize: a seek costs a flush and a read.
    bool positioned_ = false;
    // The running digest of the file's first digestedSize_ bytes; broken once a byte escaped it.
    HCRYPTPROV digestProvider_ = 0;
    HCRYPTHASH digestHash_ = 0;
    // Hashes what the transfer wrote on a thread of its own, beside the transfer.
    struct DigestWorker;
    std::unique_ptr<DigestWorker> digestWorker_;
    int64_t digestedSize_ = 0;
    bool digestBroken_ = false;
};

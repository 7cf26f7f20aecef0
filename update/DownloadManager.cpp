#include "DownloadManager.h"

#include <algorithm>
#include <cctype>

#include "CryptBase.h"
#include "DEFile.h"
#include "SkywardLog.h"
#include "crt_stat.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "pathcch.h"
#include "platform/text.h"

using Skyward::detail::Log;
using Skyward::detail::LogUtf8;

namespace {

constexpr const wchar_t* kWhere = L"DownloadTask";
constexpr int kMaxProxyRestarts = 30;

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace

DownloadTask::DownloadTask(const DownloadParam& param, std::function<bool(int, const char*)> report)
    : param_(param) {
    record_.taskId = param.taskId;
    record_.savePath = param.savePath;
    record_.name = param.name.empty() ? param.taskId : param.name;
    record_.version = param.version;
    record_.reservedText = param.reservedText;
    record_.hashAlgorithm = param.hashAlgorithm;
    record_.hashValue = param.hashValue;
    record_.expectedSize = param.fileSize;
    curl_.SetReportCallback(std::move(report));
}

DownloadTask::~DownloadTask() {
    LogUtf8(LOG_LEVEL_PROGRESS, "Destroy: driverID " + param_.taskId, kWhere);
}

void DownloadTask::SetSelf(std::shared_ptr<DownloadTask> self) {
    self_.store(std::move(self));
}

int DownloadTask::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_.status;
}

void DownloadTask::AddListener(int listenerType, const DownloadTaskCallbackSet& callbacks) {
    LogUtf8(LOG_LEVEL_PROGRESS,
            "AddListener, driverId is " + param_.taskId + " listenerType is " + std::to_string(listenerType),
            kWhere);
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.emplace(listenerType, callbacks);
}

bool DownloadTask::AddJoiningListener(int listenerType, const DownloadTaskCallbackSet& callbacks) {
    LogUtf8(LOG_LEVEL_PROGRESS,
            "AddListener, driverId is " + param_.taskId + " listenerType is " + std::to_string(listenerType),
            kWhere);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listeners_.emplace(listenerType, callbacks).second)
        return false;
    joining_.emplace(listenerType, std::vector<DownCBParam>{});
    return true;
}

void DownloadTask::JoinStart(int listenerType) {
    DownloadTaskCallbackSet set;
    std::vector<DownCBParam> due(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = listeners_.find(listenerType);
        if (it != listeners_.end())
            set = it->second;
        due.front() = record_;
    }
    due.front().event = 0;
    due.front().resultCode = 0;
    // What the task raised while the start was on its way follows it; once nothing is held, the
    // listener hears the task's events as the others do.
    for (;;) {
        for (const DownCBParam& record : due)
            if (set.slots[static_cast<size_t>(record.event)])
                set.slots[static_cast<size_t>(record.event)](record);
        std::lock_guard<std::mutex> lock(mutex_);
        auto held = joining_.find(listenerType);
        if (held == joining_.end() || held->second.empty()) {
            if (held != joining_.end())
                joining_.erase(held);
            return;
        }
        due = std::move(held->second);
        held->second.clear();
    }
}

void DownloadTask::GetListenersAndCBParam(std::map<int, DownloadTaskCallbackSet>& listeners,
                                          DownCBParam& record) {
    if (!self_.load()) {
        LogUtf8(LOG_LEVEL_ERROR, "DownloadTask is nullptr, DriverName: " + param_.taskId, kWhere);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listeners = listeners_;
    record = record_;
}

int DownloadTask::NotifyListeners(int event, int code) {
    DownCBParam record;
    std::map<int, DownloadTaskCallbackSet> listeners;
    GetListenersAndCBParam(listeners, record);
    record.event = event;
    record.resultCode = code;
    if (event < 0 || event > 8 || (event == 0 && !registered_.load()))
        return code;
    {
        // A listener that has not heard its start yet gets the event after it; a start of its own
        // it hears once.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [type, held] : joining_)
            if (listeners.erase(type) != 0 && event != 0)
                held.push_back(record);
    }
    for (const auto& [type, set] : listeners)
        if (set.slots[static_cast<size_t>(event)])
            set.slots[static_cast<size_t>(event)](record);
    return code;
}

int DownloadTask::StartDownload() {
    LogUtf8(LOG_LEVEL_PROGRESS, "StartDownload, driverId is " + param_.taskId, kWhere);
    if (Status() != 0) {
        NotifyListeners(0, 0);
        return 0;
    }
    int code = CreateDirAndCheckSpaceOK(param_.savePath, param_.fileSize);
    if (code != 0) {
        LogUtf8(LOG_LEVEL_ERROR,
                "CreateDirAndCheckSpaceOK failed, id " + param_.taskId + " code is " + std::to_string(code),
                kWhere);
        NotifyListeners(0, code);
        return code;
    }
    return BeginCurlDownload();
}

int DownloadTask::CreateDirAndCheckSpaceOK(const std::string& path, int64_t size) {
    std::wstring wide = platform::Utf8ToWide(path);
    wchar_t folder[MAX_PATH] = {};
    if (wide.size() > MAX_PATH || FAILED(PathCchCanonicalize(folder, MAX_PATH, wide.c_str()))) {
        Log(LOG_LEVEL_ERROR, "PathCchCanonicalize failed", kWhere);
        return DLT_PATH_ERROR;
    }
    std::wstring canonical = folder;
    if (PathCchRemoveFileSpec(folder, MAX_PATH) != S_OK) {
        Log(LOG_LEVEL_ERROR, "PathCchRemoveFileSpec failed", kWhere);
        return DLT_PATH_ERROR;
    }
    if (!DE::ForceDirectories(std::wstring(folder))) {
        Log(LOG_LEVEL_ERROR, "Create directories Failed errCode " + std::to_string(::GetLastError()), kWhere);
        return DLT_PATH_ERROR;
    }
    int64_t need = size;
    if (DE::FileExists(canonical)) {
        int64_t existing = 0;
        if (GetLocalFileSize(path, existing) && existing <= size) {
            need = size - existing;
        } else {
            Log(LOG_LEVEL_ERROR, "GetLocalFileSize Failed", kWhere);
            DeleteFileW(canonical.c_str());
        }
    }
    Log(LOG_LEVEL_PROGRESS, "Need Download Size: " + std::to_string(need) + " B", kWhere);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr)) {
        Log(LOG_LEVEL_ERROR,
            "Failed to get the free disk space, errcode is " + std::to_string(::GetLastError()), kWhere);
        Log(LOG_LEVEL_ERROR, "Skip GetDiskFreeSpace", kWhere);
        return DLT_SUCCESS;
    }
    if (need > 0 && available.QuadPart < static_cast<unsigned long long>(need)) {
        Log(LOG_LEVEL_ERROR,
            "Do not have enough disk space, only " + std::to_string(available.QuadPart) + " B left", kWhere);
        return DLT_NO_SPACE;
    }
    return DLT_SUCCESS;
}

int DownloadTask::BeginCurlDownload() {
    curl_.SetHttpHeader(param_.headers);
    HlCurlDownloadParam request;
    request.URL = Trimmed(param_.url);
    request.localPath = param_.savePath;
    request.progressCallback = [this](std::string url, double total, double received, int percent, int zero) {
        ProgressDownloadCallback(std::move(url), total, received, percent, zero);
    };
    request.finishCallback = [this](std::string path, bool complete, double total, double downloaded) {
        FinishDownloadCallback(std::move(path), complete, total, downloaded);
    };
    request.errorCallback = [this](CURLcode code, const char* text) { ErrorDownloadCallback(code, text); };
    request.cancelCallback = [this] { CancelDownloadCallback(); };
    request.exitCallback = [this] { ExitDownloadCallback(); };
    request.fileSize = param_.fileSize;
    request.requestBody = param_.postBody;
    request.digestAlgorithm = DigestAlgorithm();
    int code = DLT_START_FAILED;
    if (curl_.Download(request) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.status = 1;
        code = DLT_SUCCESS;
    }
    return NotifyListeners(0, code);
}

void DownloadTask::ProgressDownloadCallback(std::string, double total, double received, int percent, int) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (percent == record_.percent)
            return;
        record_.percent = percent;
        record_.totalSize = total;
        record_.downloadedSize = received;
    }
    NotifyListeners(4, 0);
}

void DownloadTask::FinishDownloadCallback(std::string, bool complete, double total, double downloaded) {
    CDownloadManager::GetInstance().TakeTask(param_.taskId);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.totalSize = total;
        record_.downloadedSize = downloaded;
    }
    bool success = false;
    int code = DLT_SUCCESS;
    if (complete) {
        if (!CheckDownloadFileSize()) {
            DeleteFileW(platform::Utf8ToWide(param_.savePath).c_str());
            code = DLT_SIZE_MISMATCH;
        } else if (!CheckDownloadFileSha256()) {
            DeleteFileW(platform::Utf8ToWide(param_.savePath).c_str());
            code = DLT_HASH_MISMATCH;
        } else {
            success = true;
        }
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.success = success;
        record_.status = complete ? 5 : 4;
        name = record_.name;
    }
    LogUtf8(LOG_LEVEL_PROGRESS,
            std::string("FinishDownDCB  status: success: ") + (success ? "1" : "0") +
                ", DriverName: " + name + ", NextVersion: " + param_.version,
            kWhere);
    NotifyListeners(5, code);
    ExitDownloadCallback();
}

// The check's algorithm: SHA-256 when the list names it, MD5 for any other.
std::string DownloadTask::DigestAlgorithm() const {
    std::string algorithm = param_.hashAlgorithm;
    for (char& c : algorithm)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return algorithm == "sha256" ? "sha256" : "md5";
}

int DownloadTask::CheckableCode() const {
    if (param_.fileSize <= 0)
        return DLT_SIZE_MISMATCH;
    if (param_.hashAlgorithm.empty() || param_.hashValue.empty())
        return DLT_HASH_MISMATCH;
    return DLT_SUCCESS;
}

void DownloadTask::RefuseUncheckable(int code) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.success = false;
        record_.status = 4;
        name = record_.name;
    }
    LogUtf8(LOG_LEVEL_ERROR,
            "FileValid check impossible, no " + std::string(code == DLT_SIZE_MISMATCH ? "size" : "hash") +
                " in filelist, DriverName: " + name + ", NextVersion: " + param_.version,
            kWhere);
    NotifyListeners(5, code);
    ExitDownloadCallback();
}

// A package is installed by whoever gets success: a file whose size or digest was never compared is
// not one.
bool DownloadTask::CheckDownloadFileSize() {
    if (param_.fileSize <= 0) {
        Log(LOG_LEVEL_ERROR, "no FileSize in filelist", kWhere);
        return false;
    }
    int64_t size = 0;
    if (!GetLocalFileSize(param_.savePath, size))
        return false;
    Log(LOG_LEVEL_PROGRESS,
        "Calc FileSize is : " + std::to_string(size) + " and size in filelist is " +
            std::to_string(param_.fileSize),
        kWhere);
    return size == param_.fileSize;
}

bool DownloadTask::CheckDownloadFileSha256() {
    std::string algorithm;
    std::string expected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (record_.hashAlgorithm.empty() || record_.hashValue.empty()) {
            Log(LOG_LEVEL_ERROR, "no hashValue in filelist", kWhere);
            return false;
        }
        for (char& c : record_.hashValue)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char& c : record_.hashAlgorithm)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        algorithm = record_.hashAlgorithm;
        expected = record_.hashValue;
    }
    // The transfer's digest of the file as it wrote it, when every byte went through it; else the file
    // is read.
    std::string digest = curl_.fileDigest;
    if (digest.empty()) {
        std::wstring path = platform::Utf8ToWide(param_.savePath);
        digest = algorithm == "sha256" ? DE::GetFileSha256Hex(path) : DE::GetFileMd5Hex(path);
    }
    Log(LOG_LEVEL_PROGRESS, algorithm + " Calc hashValue: " + digest + " and hash in filelist is " + expected,
        kWhere);
    return !digest.empty() && digest == expected;
}

bool DownloadTask::GetLocalFileSize(const std::string& path, int64_t& size) {
    struct _stat64 info {};
    int result = _wstat64(platform::Utf8ToWide(path).c_str(), &info);
    if (result != 0) {
        Log(LOG_LEVEL_ERROR,
            "stat failed: " + std::to_string(result) + " error: " + std::to_string(::GetLastError()), kWhere);
        return false;
    }
    size = static_cast<int64_t>(info.st_size);
    Log(LOG_LEVEL_PROGRESS, "Downloaded Size: " + std::to_string(size), kWhere);
    return true;
}

void DownloadTask::ErrorDownloadCallback(CURLcode code, const char* text) {
    if (code == CURLE_COULDNT_RESOLVE_PROXY && proxyRestarts_ <= kMaxProxyRestarts) {
        ++proxyRestarts_;
        int started = BeginCurlDownload();
        LogUtf8(LOG_LEVEL_ERROR, "could not resolve proxy, driver " + param_.taskId, kWhere);
        if (started == DLT_SUCCESS)
            return;
        // A restart that cannot even start ends the task like any failed transfer, so that it
        // neither stays registered nor keeps itself alive.
    }
    if (proxyRestarts_ > kMaxProxyRestarts)
        proxyRestarts_ = 0;
    CDownloadManager::GetInstance().TakeTask(param_.taskId);
    if (code == CURLE_FILESIZE_EXCEEDED) {
        // The server sent more than the file list's size: the package fails its size check.
        DeleteFileW(platform::Utf8ToWide(param_.savePath).c_str());
        std::string name;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.success = false;
            record_.status = 5;
            name = record_.name;
        }
        LogUtf8(LOG_LEVEL_ERROR,
                "FinishDownDCB  status: success: 0, more bytes than the size in filelist, DriverName: " +
                    name + ", NextVersion: " + param_.version,
                kWhere);
        NotifyListeners(5, DLT_SIZE_MISMATCH);
        ExitDownloadCallback();
        return;
    }
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.errorCode = static_cast<int>(code);
        record_.errorText = text ? text : "";
        record_.status = 4;
        name = record_.name;
    }
    LogUtf8(LOG_LEVEL_ERROR,
            "ErrorDownDCB error string is " + std::string(text ? text : "") +
                ", error: " + std::to_string(static_cast<int>(code)) + ", m_DriverName: " + name +
                ", m_NextVersion: " + param_.version,
            kWhere);
    NotifyListeners(6, 0);
    ExitDownloadCallback();
}

void DownloadTask::CancelDownloadCallback() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.status = 2;
        name = record_.name;
    }
    LogUtf8(LOG_LEVEL_PROGRESS, "CancelDownDCB, DriverName: " + name + ", NextVersion: " + param_.version,
            kWhere);
    NotifyListeners(7, 0);
    ExitDownloadCallback();
}

void DownloadTask::ExitDownloadCallback() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.status = 6;
        LogUtf8(LOG_LEVEL_PROGRESS, "ExitDownDCB, DriverName: " + record_.name, kWhere);
    }
    NotifyListeners(8, 0);
    // The last reference may go here; nothing of the task is touched afterwards.
    std::shared_ptr<DownloadTask> self = self_.exchange(nullptr);
    self.reset();
}

CDownloadManager& CDownloadManager::GetInstance() {
    static CDownloadManager instance;
    return instance;
}

DLTCode CDownloadManager::BeginDownload(const std::string& taskId, const DownloadParam& param,
                                        const DownloadTaskCallbackSet& callbacks,
                                        std::function<bool(int, const char*)> report) {
    if (taskId.empty()) {
        Log(LOG_LEVEL_ERROR, "uniqueId is empty", L"CDownloadManager::BeginDownload");
        return DLT_REGISTER_FAILED;
    }
    std::shared_ptr<DownloadTask> running;
    bool joined = false;
    std::shared_ptr<DownloadTask> refused;
    int refusal = DLT_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, inserted] = tasks_.try_emplace(taskId);
        if (!inserted && it->second) {
            // The task runs already: the listener joins it, and the start's result reaches every
            // listener once the manager's lock is released, so that a listener may call the manager.
            // Until the joined one has heard it, the task's events are held for it.
            joined = it->second->AddJoiningListener(param.listenerType, callbacks);
            running = it->second;
        } else {
            std::shared_ptr<DownloadTask> task;
            try {
                task = std::make_shared<DownloadTask>(param, std::move(report));
            } catch (const std::bad_alloc&) {
                tasks_.erase(it);
                return DLT_CREATE_FAILED;
            }
            task->AddListener(param.listenerType, callbacks);
            // The task holds itself before its transfer starts: a transfer that ends at once (a file
            // that is already complete) still reaches the listeners, and releases the task itself.
            task->SetSelf(task);
            refusal = task->CheckableCode();
            if (refusal != DLT_SUCCESS) {
                // A package that could not be checked is refused before a byte is fetched or the
                // save path touched; its listeners hear it once the manager's lock is released.
                tasks_.erase(it);
                task->SetRegistered();
                refused = std::move(task);
            } else {
                it->second = task;
                int code = task->StartDownload();
                if (code != 0) {
                    task->SetSelf(nullptr);
                    tasks_.erase(taskId);
                    return static_cast<DLTCode>(code);
                }
                task->SetRegistered();
                return DLT_SUCCESS;
            }
        }
    }
    if (refused) {
        refused->RefuseUncheckable(refusal);
        return DLT_SUCCESS;
    }
    LogUtf8(LOG_LEVEL_PROGRESS, "StartDownload, driverId is " + taskId, L"DownloadTask");
    running->NotifyListeners(0, 0);
    if (joined)
        running->JoinStart(param.listenerType);
    return DLT_SUCCESS;
}

std::shared_ptr<DownloadTask> CDownloadManager::TakeTask(const std::string& taskId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.find(taskId);
    if (it == tasks_.end())
        return nullptr;
    std::shared_ptr<DownloadTask> task = std::move(it->second);
    tasks_.erase(it);
    return task;
}

DLTCode CDownloadManager::CancelDownload(const std::string& taskId) {
    LogUtf8(LOG_LEVEL_PROGRESS, "CancelDownload, uniqueId is " + taskId, L"CDownloadManager::CancelDownload");
    std::shared_ptr<DownloadTask> task = TakeTask(taskId);
    if (!task)
        return DLT_NOT_FOUND;
    LogUtf8(LOG_LEVEL_PROGRESS, "CancelDownload, driverId is " + task->TaskId(),
            L"CDownloadManager::CancelDownload");
    // Event 3 goes out before the transfer is told: its thread may end the task (events 7 and 8)
    // before this thread would get to it.
    task->NotifyListeners(3, 0);
    task->Curl().DownLoadCancel();
    return DLT_SUCCESS;
}

// What the old PC's run tells its host: the host's callbacks and the internal ones that reach them, and
// the run's state the exports read (status, current file, failed files, whether the walk finished).
#include "CargolineClient.h"
#include "CargolineLog.h"

using cargoline_log::Log;

void CargolineClient::InitCallBack() {
    auto callbacks = std::make_unique<BusinessesCb>();
    callbacks->progress = [this](RecvFileProgressData data) { OnSendProgress(data); };
    callbacks->error = [this](int code) {
        Log(LOG_LEVEL_ERROR, L"Transfer callback error, errorCode: " + std::to_wstring(code),
            L"CargolineClient::ModeFileTranErrorCb");
        if (auto callback = host_.error.load())
            callback(static_cast<uint32_t>(code));
    };
    callbacks->result = [this](int64_t successNum, int64_t failedNum, int64_t successBytes,
                               MapFailPariNode* failed) {
        if (auto callback = host_.result.load())
            callback(successNum, failedNum, successBytes, failed);
        std::lock_guard<std::mutex> lock(statusLock_);
        currentFileName_.clear();
    };
    callbacks->itemStatus = [this](int32_t a, int64_t b, const wchar_t* name, int32_t c, int64_t d,
                                   uint32_t e) { OnFileTransStatus(a, b, name, c, d, e); };
    callbacks_ = std::move(callbacks);
}

void CargolineClient::SetHostCallbacks(TransferProgressCallback progress, TransferErrorCallback error,
                                       TransferResultCallback result, TransferCancelCallback cancel) {
    host_.progress.store(progress);
    host_.error.store(error);
    host_.result.store(result);
    host_.cancel.store(cancel);
}

void CargolineClient::OnSendProgress(RecvFileProgressData data) {
    TransferStatus copy;
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        status_.sentSize = static_cast<uint64_t>(data.runningBytes);
        copy = status_;
    }
    if (auto callback = host_.progress.load())
        callback(&copy);
}

void CargolineClient::OnFileTransStatus(int32_t, int64_t, const wchar_t* name, int32_t, int64_t, uint32_t) {
    std::lock_guard<std::mutex> lock(statusLock_);
    currentFileName_ = name ? name : L"";
}

void CargolineClient::ReportProgress(uint64_t sentBytes) {
    if (callbacks_ && callbacks_->progress) {
        RecvFileProgressData data;
        data.runningBytes = static_cast<int64_t>(sentBytes);
        callbacks_->progress(data);
    }
}

TransferStatus CargolineClient::GetStatus() {
    std::lock_guard<std::mutex> lock(statusLock_);
    return status_;
}

std::wstring CargolineClient::GetCurrentFileName() {
    std::lock_guard<std::mutex> lock(statusLock_);
    return currentFileName_;
}

std::vector<SendFailedFileInfo> CargolineClient::GetSendFailedFiles() {
    std::lock_guard<std::mutex> lock(failedLock_);
    return sendFailedMap;
}

std::vector<SendFailedFileInfo> CargolineClient::TakeDbFailedFiles() {
    std::lock_guard<std::mutex> lock(failedLock_);
    std::vector<SendFailedFileInfo> taken;
    taken.swap(dbFailedFiles_);
    return taken;
}

bool CargolineClient::IsSendFinished() {
    std::lock_guard<std::mutex> lock(sendFinishedLock_);
    return sendFinished_;
}

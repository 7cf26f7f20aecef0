// What the new PC's run tells its host: the host's callbacks and the internal ones that reach them, and
// the run's state the exports read (status, the file being placed, the files kept beside others).
#include "CargolineServer.h"

void CargolineServer::InitCallBack() {
    auto callbacks = std::make_unique<BusinessesCb>();
    callbacks->progress = [this](RecvFileProgressData data) { OnRecvProgress(data); };
    callbacks->error = [this](int code) {
        if (auto callback = host_.error.load())
            callback(static_cast<uint32_t>(code));
    };
    callbacks->result = [this](int64_t a, int64_t b, int64_t c, MapFailPariNode* d) {
        if (auto callback = host_.result.load())
            callback(a, b, c, d);
        std::lock_guard<std::mutex> lock(nameLock_);
        changedFileName_.clear();
    };
    callbacks->itemStatus = [this](int32_t, int64_t, const wchar_t* name, int32_t, int64_t, uint32_t) {
        std::lock_guard<std::mutex> lock(nameLock_);
        changedFileName_ = name ? name : L"";
    };
    callbacks_ = std::move(callbacks);
}

void CargolineServer::SetHostCallbacks(RecvProgressCallback progress, TransferErrorCallback error,
                                       TransferResultCallback result, ServerTransferCancelCallback cancel) {
    host_.progress.store(progress);
    host_.error.store(error);
    host_.result.store(result);
    host_.cancel.store(cancel);
}

void CargolineServer::OnRecvProgress(const RecvFileProgressData& data) {
    RecvTransferStatus copy;
    {
        std::lock_guard<std::mutex> lock(statusLock_);
        status_.recvSize = data.runningBytes;
        copy = status_;
    }
    if (auto callback = host_.progress.load())
        callback(&copy);
}

std::wstring CargolineServer::GetChangedFileName() {
    std::lock_guard<std::mutex> lock(nameLock_);
    return changedFileName_;
}

std::vector<std::pair<std::wstring, std::wstring>> CargolineServer::GetKeptBeside() {
    std::lock_guard<std::mutex> lock(nameLock_);
    return keptBeside_;
}

std::wstring CargolineServer::NoteKeptBeside(const RecvFileItem& item) {
    if (item.requestedPath.empty() || item.targetPath == item.requestedPath)
        return {};
    std::lock_guard<std::mutex> lock(nameLock_);
    keptBeside_.emplace_back(item.requestedPath, item.targetPath);
    return item.targetPath;
}

RecvTransferStatus CargolineServer::GetStatus() {
    std::lock_guard<std::mutex> lock(statusLock_);
    return status_;
}

std::vector<std::pair<std::wstring, int>> CargolineServer::GetFailedFiles() {
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    return failedFiles_;
}

int64_t CargolineServer::EarlierReceivedSize() {
    std::lock_guard<std::mutex> lock(signalLock_);
    return reTransferInfo_.lastTaskSuccessSize;
}

// The new PC's word to the old PC about the items it took: each item's status (one at a time, or
// gathered from the placing workers and sent together) and, at the stream's end, the verdict.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "StageAccount.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "TransferTask.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"
#include "platform/text.h"

using cargoline_log::Log;

namespace {

// Item statuses the workers send together: one write each would cost both PCs a call per item.
constexpr size_t STATUSES_PER_WRITE = 32;

std::string Narrow(int64_t value) {
    return std::to_string(value);
}

} // namespace

void CargolineServer::ReportFileTransStatus(int errCode, int status, const std::wstring& sendPath,
                                            const std::wstring& keptAs) {
    SendItemStatus(errCode, status, sendPath, curFileIndex_, placedSize_, completeEmptyFolder_, false,
                   keptAs);
}

void CargolineServer::SendItemStatus(int errCode, int status, const std::wstring& sendPath, int32_t index,
                                     int64_t recvSize, int32_t emptyFolders, bool gather,
                                     const std::wstring& keptAs) {
    // An item dropped unplaced (a cancel, a broken stream) is sent again by a resumed run: no failure.
    if (status != ITEM_PLACED && errCode != ERR_INCOMPLETE) {
        std::lock_guard<std::mutex> lock(failedItemsLock_);
        failedFiles_.emplace_back(sendPath, errCode);
    }
    // Built member by member: the members' texts need no parsing to tell numbers from the path, and
    // no list of pairs is made first, for each item received.
    nlohmann::json document(nlohmann::json::value_t::object);
    document["errCode"] = errCode;
    document["status"] = status;
    document["sendPath"] = platform::WideToUtf8(sendPath);
    document["curFileIndex"] = index;
    document["totalRecvSize"] = recvSize;
    document["completeEmptyFolder"] = emptyFolders;
    // Only where a file was kept beside another: an old PC that does not know the member passes it by.
    if (!keptAs.empty())
        document["keptAs"] = platform::WideToUtf8(keptAs);
    std::string json;
    try {
        json = document.dump();
    } catch (const nlohmann::json::exception&) {
        json.clear(); // a path that is no valid UTF-8 sends the empty status it always did
    }
    if (gather) {
        std::lock_guard<std::mutex> lock(gatheredLock_);
        gatheredStatuses_.push_back(std::move(json));
        return;
    }
    SendTlvData2Client(MSG_FILE_TRANS_STATUS, json.data(), static_cast<unsigned int>(json.size()));
}

void CargolineServer::SendGatheredStatuses(bool idle) {
    cargoline::stages::Timer sending(cargoline::stages::STATUS_BACK);
    std::vector<std::string> statuses;
    {
        std::lock_guard<std::mutex> lock(gatheredLock_);
        if (gatheredStatuses_.empty() || (!idle && gatheredStatuses_.size() < STATUSES_PER_WRITE))
            return;
        statuses.swap(gatheredStatuses_);
    }
    ControlChannelManager::GetInstance().SendTlvRecords2Client(MSG_FILE_TRANS_STATUS, statuses);
}

void CargolineServer::NotifyAllFileRecvFinish(int32_t successCount) {
    std::string json;
    BasicApi::AddStringVectorToJsonString(
        json, {{"successSize", Narrow(placedSize_)}, {"successNum", Narrow(successCount)}});
    SendTlvData2Client(MSG_ALL_FILE_RECV_FINISH, json.data(), static_cast<unsigned int>(json.size()));
    Log(LOG_LEVEL_PROGRESS,
        L"successSize: " + std::to_wstring(placedSize_.load()) + L", successNum: " +
            std::to_wstring(successCount),
        L"CargolineServer::NotifyAllFileRecvFinish");
}

int CargolineServer::FailedItemCode(int32_t index) {
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    auto it = failedItems_.find(index);
    return it == failedItems_.end() ? 0 : it->second;
}

// What the new PC's run tells the old PC and the host: each item's status (one at a time, or gathered
// from the placing workers and sent together) and, at the stream's end, the verdict; the host's progress
// and the run's state the exports read (status, the file being placed, the files kept beside others,
// the failures); and the usage reports of the migration's start and result.
#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "CargolineLog.h"
#include "EngineMessages.h"
#include "ReceiveRun.h"
#include "RelocraDataReport.h"
#include "StageAccount.h"
#include "TransferTask.h"
#include "platform/text.h"

using cargoline_log::Log;

namespace {

// Item statuses the workers send together: one write each would cost both PCs a call per item.
constexpr size_t STATUSES_PER_WRITE = 32;
constexpr int32_t EVENT_FILE_MIGRATION = 992612400;
constexpr int32_t EVENT_RETRANSFER = 992612410;

std::string Narrow(int64_t value) {
    return std::to_string(value);
}

} // namespace

namespace cargoline {

void ReceiveRun::InitCallBack() {
    auto callbacks = std::make_unique<BusinessesCb>();
    callbacks->progress = [this](RecvFileProgressData data) { OnRecvProgress(data); };
    callbacks->error = [this](int code) {
        if (auto callback = host_.error.load())
            callback(static_cast<uint32_t>(code));
    };
    callbacks->result = [this](int64_t a, int64_t b, int64_t c, MapFailPariNode* d) {
        if (auto callback = host_.result.load())
            callback(a, b, c, d);
        locking::MutexLock lock(nameLock_);
        changedFileName_.clear();
    };
    callbacks->itemStatus = [this](int32_t, int64_t, const wchar_t* name, int32_t, int64_t, uint32_t) {
        locking::MutexLock lock(nameLock_);
        changedFileName_ = name ? name : L"";
    };
    callbacks_ = std::move(callbacks);
}

void ReceiveRun::OnRecvProgress(const RecvFileProgressData& data) {
    RecvTransferStatus copy;
    {
        locking::MutexLock lock(statusLock_);
        status_.recvSize = data.runningBytes;
        copy = status_;
    }
    if (auto callback = host_.progress.load())
        callback(&copy);
}

std::wstring ReceiveRun::GetChangedFileName() {
    locking::MutexLock lock(nameLock_);
    return changedFileName_;
}

std::vector<std::pair<std::wstring, std::wstring>> ReceiveRun::GetKeptBeside() {
    std::vector<std::pair<std::wstring, std::wstring>> kept;
    {
        locking::MutexLock lock(nameLock_);
        kept = keptBeside_;
    }
    // A run that continues a task names the files its earlier runs kept beside as well: the task's
    // record holds them, as the old PC's task does.
    if (received_)
        for (auto& item : received_->KeptBeside())
            if (std::find(kept.begin(), kept.end(), item) == kept.end())
                kept.push_back(std::move(item));
    return kept;
}

std::wstring ReceiveRun::NoteKeptBeside(const RecvFileItem& item) {
    if (item.requestedPath.empty() || item.targetPath == item.requestedPath)
        return {};
    locking::MutexLock lock(nameLock_);
    keptBeside_.emplace_back(item.requestedPath, item.targetPath);
    return item.targetPath;
}

RecvTransferStatus ReceiveRun::GetStatus() {
    locking::MutexLock lock(statusLock_);
    return status_;
}

std::vector<std::pair<std::wstring, int>> ReceiveRun::GetFailedFiles() {
    locking::MutexLock lock(failedItemsLock_);
    return failedFiles_;
}

ReceiveRun::Outcome ReceiveRun::Snapshot(bool lists) {
    Outcome outcome;
    outcome.status = GetStatus();
    outcome.earlierReceived = EarlierReceivedSize();
    outcome.changedFileName = GetChangedFileName();
    if (lists) {
        outcome.keptBeside = GetKeptBeside();
        outcome.failedFiles = GetFailedFiles();
    }
    outcome.notMoved = GetNotMovedNum();
    return outcome;
}

int64_t ReceiveRun::EarlierReceivedSize() {
    locking::MutexLock lock(recordLock_);
    return reTransferInfo_.lastTaskSuccessSize;
}

void ReceiveRun::ReportFileTransStatus(int errCode, ItemStatus status, const std::wstring& sendPath,
                                       const std::wstring& keptAs, int64_t placedBytes) {
    SendItemStatus(errCode, status, sendPath, curFileIndex_, placedSize_, completeEmptyFolder_, false, keptAs,
                   placedBytes);
}

void ReceiveRun::SendItemStatus(int errCode, ItemStatus status, const std::wstring& sendPath, int32_t index,
                                int64_t recvSize, int32_t emptyFolders, bool gather,
                                const std::wstring& keptAs, int64_t placedBytes) {
    // An item dropped unplaced (a cancel, a broken stream) is sent again by a resumed run: no failure.
    if (status != ITEM_PLACED && errCode != item_codes::CUT_BY_CANCEL) {
        locking::MutexLock lock(failedItemsLock_);
        failedFiles_.emplace_back(sendPath, errCode);
    }
    // Built member by member: the members' texts need no parsing to tell numbers from the path, and
    // no list of pairs is made first, for each item received.
    nlohmann::json document(nlohmann::json::value_t::object);
    document["errCode"] = errCode;
    document["status"] = static_cast<int>(status);
    document["sendPath"] = platform::WideToUtf8(sendPath);
    document["curFileIndex"] = index;
    document["totalRecvSize"] = recvSize;
    document["completeEmptyFolder"] = emptyFolders;
    // Only where a file was kept beside another: an old PC that does not know the member passes it by.
    if (!keptAs.empty())
        document["keptAs"] = platform::WideToUtf8(keptAs);
    // The bytes a file was placed with, which the old PC keeps as moved whatever becomes of its source.
    if (status == ITEM_PLACED && placedBytes >= 0)
        document["placedSize"] = placedBytes;
    std::string json;
    try {
        json = document.dump();
    } catch (const nlohmann::json::exception&) {
        json.clear(); // a path that is no valid UTF-8 sends the empty status it always did
    }
    if (gather) {
        locking::MutexLock lock(gatheredLock_);
        gatheredStatuses_.push_back(std::move(json));
        return;
    }
    control_.Send(MSG_FILE_TRANS_STATUS, json.data(), static_cast<unsigned int>(json.size()));
}

void ReceiveRun::SendGatheredStatuses(bool idle) {
    stages::Timer sending(stages::STATUS_BACK);
    std::vector<std::string> statuses;
    {
        locking::MutexLock lock(gatheredLock_);
        if (gatheredStatuses_.empty() || (!idle && gatheredStatuses_.size() < STATUSES_PER_WRITE))
            return;
        statuses.swap(gatheredStatuses_);
    }
    control_.SendRecords(MSG_FILE_TRANS_STATUS, statuses);
}

void ReceiveRun::NotifyAllFileRecvFinish(int32_t successCount) {
    std::string json;
    BasicApi::AddStringVectorToJsonString(
        json, {{"successSize", Narrow(placedSize_)}, {"successNum", Narrow(successCount)}});
    // The settings an earlier run of the migration applied: an old PC of an earlier version passes the
    // member by, and this PC then answers them applied without applying them again. The applications an
    // earlier run installed go the same way: an earlier old PC asks them again and has them answered
    // installed.
    if (!settingsAppliedBefore_.empty() || !appsInstalledBefore_.empty()) {
        nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
        if (document.is_object()) {
            auto list = [](const std::vector<std::wstring>& names) {
                nlohmann::json texts = nlohmann::json::array();
                for (const std::wstring& name : names)
                    texts.push_back(platform::WideToUtf8(name));
                return texts;
            };
            if (!settingsAppliedBefore_.empty())
                document["appliedSettings"] = list(settingsAppliedBefore_);
            if (!appsInstalledBefore_.empty())
                document["installedApplications"] = list(appsInstalledBefore_);
            json = document.dump();
        }
    }
    control_.Send(MSG_ALL_FILE_RECV_FINISH, json.data(), static_cast<unsigned int>(json.size()));
    Log(LOG_LEVEL_PROGRESS,
        L"successSize: " + std::to_wstring(placedSize_.load()) + L", successNum: " +
            std::to_wstring(successCount),
        L"ReceiveRun::NotifyAllFileRecvFinish");
}

int ReceiveRun::FailedItemCode(int32_t index) {
    return mailbox_->FailedItemCode(session_, index);
}

void ReceiveRun::ReportFileTransStart(int32_t count, int64_t total) {
    std::string version = telemetry_.GetRelocarVersion();
    ZoEvent event(EVENT_FILE_MIGRATION);
    event.PutInt("FILE_SIZE", static_cast<int32_t>(total / 1048576));
    event.PutInt("FILE_NUM", count);
    event.PutInt("SUCCESS_NUM", -1);
    event.PutInt("TRANS_TIME", -1);
    event.PutString("AVERAGE_RATE", "-1.0");
    event.PutString("VERSION", version);
    telemetry_.DataReportAsync(event);
    std::wstringstream line;
    line << L"start file transport, file size : " << total / 1048576 << L" MB,file num:" << count;
    Log(LOG_LEVEL_PROGRESS, line.str(), L"ReceiveRun::ReportFileTransStart");
    ReTransferInfo record;
    {
        locking::MutexLock lock(recordLock_);
        record = reTransferInfo_;
    }
    if (record.isUserReTransfer) {
        ZoEvent again(EVENT_RETRANSFER);
        again.PutInt("SUCCESS_FILE_NUM", record.lastTaskSuccessNum);
        again.PutInt("TOTAL_FILE_NUM", count);
        again.PutInt("SUCCESS_FILE_SIZE", static_cast<int32_t>(record.lastTaskSuccessSize / 1048576));
        again.PutInt("TOTAL_FILE_SIZE", static_cast<int32_t>(total / 1048576));
        telemetry_.DataReportAsync(again);
        std::wstringstream more;
        more << L"Last task complete file num: " << record.lastTaskCompleteNum << L" ,success file size: "
             << record.lastTaskSuccessSize;
        Log(LOG_LEVEL_PROGRESS, more.str(), L"ReceiveRun::ReportFileTransStart");
    }
}

void ReceiveRun::ReportFileTransResult(int32_t count, int32_t successCount, int64_t bytes,
                                       uint64_t elapsedMs) {
    std::string version = telemetry_.GetRelocarVersion();
    // A stream that took no measurable time reports the rate of one millisecond.
    double rate = static_cast<double>(bytes) * 1000.0 /
                  static_cast<double>(std::max<uint64_t>(elapsedMs, 1)) / 1024.0 / 1024.0;
    ZoEvent event(EVENT_FILE_MIGRATION);
    event.PutInt("FILE_SIZE", static_cast<int32_t>(bytes / 1048576));
    event.PutInt("FILE_NUM", count);
    event.PutInt("SUCCESS_NUM", successCount);
    event.PutInt("TRANS_TIME", static_cast<int32_t>(std::min<uint64_t>(elapsedMs, INT32_MAX)));
    event.PutString("AVERAGE_RATE", std::to_string(rate));
    event.PutString("VERSION", version);
    telemetry_.DataReportAsync(event);
    std::wstringstream line;
    line << L"file size : " << bytes / 1048576 << L" MB,file num:" << count << L", success num:"
         << successCount << L",time : " << elapsedMs << L"ms, rate : " << rate << L"MB/s," << L"version : "
         << version.c_str();
    Log(LOG_LEVEL_PROGRESS, line.str(), L"ReceiveRun::ReportFileTransResult");
}

} // namespace cargoline

// The new PC's usage reports of a file migration: its start (and, for a task sent again, what the
// earlier runs had moved) and its result.
#include <algorithm>
#include <sstream>
#include <string>

#include "CargolineLog.h"
#include "CargolineServer.h"
#include "RelocraDataReport.h"

using cargoline_log::Log;

namespace {

constexpr int32_t EVENT_FILE_MIGRATION = 992612400;
constexpr int32_t EVENT_RETRANSFER = 992612410;

} // namespace

void CargolineServer::ReportFileTransStart(int32_t count, int64_t total) {
    std::string version = RelocraBasicInfo::GetInstance().GetRelocarVersion();
    ZoEvent event(EVENT_FILE_MIGRATION);
    event.PutInt("FILE_SIZE", static_cast<int32_t>(total / 1048576));
    event.PutInt("FILE_NUM", count);
    event.PutInt("SUCCESS_NUM", -1);
    event.PutInt("TRANS_TIME", -1);
    event.PutString("AVERAGE_RATE", "-1.0");
    event.PutString("VERSION", version);
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
    std::wstringstream line;
    line << L"start file transport, file size : " << total / 1048576 << L" MB,file num:" << count;
    Log(LOG_LEVEL_PROGRESS, line.str(), L"CargolineServer::ReportFileTransStart");
    if (reTransferInfo_.isUserReTransfer) {
        ZoEvent again(EVENT_RETRANSFER);
        again.PutInt("SUCCESS_FILE_NUM", reTransferInfo_.lastTaskSuccessNum);
        again.PutInt("TOTAL_FILE_NUM", count);
        again.PutInt("SUCCESS_FILE_SIZE",
                     static_cast<int32_t>(reTransferInfo_.lastTaskSuccessSize / 1048576));
        again.PutInt("TOTAL_FILE_SIZE", static_cast<int32_t>(total / 1048576));
        RelocraBasicInfo::GetInstance().DataReportAsync(again);
        std::wstringstream more;
        more << L"Last task complete file num: " << reTransferInfo_.lastTaskCompleteNum
             << L" ,success file size: " << reTransferInfo_.lastTaskSuccessSize;
        Log(LOG_LEVEL_PROGRESS, more.str(), L"CargolineServer::ReportFileTransStart");
    }
}

void CargolineServer::ReportFileTransResult(int32_t count, int32_t successCount, int64_t bytes,
                                            uint64_t elapsedMs) {
    std::string version = RelocraBasicInfo::GetInstance().GetRelocarVersion();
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
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
    std::wstringstream line;
    line << L"file size : " << bytes / 1048576 << L" MB,file num:" << count << L", success num:"
         << successCount << L",time : " << elapsedMs << L"ms, rate : " << rate << L"MB/s," << L"version : "
         << version.c_str();
    Log(LOG_LEVEL_PROGRESS, line.str(), L"CargolineServer::ReportFileTransResult");
}

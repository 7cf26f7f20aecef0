#include "ReportExports.h"

#include <sstream>
#include <string>
#include <thread>

#include "DEStringHelpers.h"
#include "QrLogger.h"
#include "RelocraDataReport.h"

void FirstInstallDataReport() {
    RelocraDataReport::GetInstance().FirstInstallDataReport();
}

void ReportBasicInfo(int status) {
    std::thread([status] { RelocraDataReport::GetInstance().ReportBasicInfo(status); }).detach();
}

void ReportCancelReason(const wchar_t* reason, const wchar_t* remarks) {
    RelocraDataReport::GetInstance().ReportCancelReason(reason != nullptr ? reason : L"",
                                                        remarks != nullptr ? remarks : L"");
}

void ReportDiskInfo(int status, const char* diskType) {
    RelocraDataReport::GetInstance().ReportDiskInfo(status, diskType != nullptr ? diskType : "");
}

// ---- Log ----

void Log(int type, const char* text) {
    LOG_MESSAGE_LEVEL level;
    if (type == 2)
        level = LOG_LEVEL_PROGRESS;
    else if (type == 3)
        level = LOG_LEVEL_ERROR;
    else
        return;
    std::wstringstream line;
    line << DE::AnsiToWString(text != nullptr ? text : "") << L"(Log)";
    QrLogger::GetInstance()->Log(level, line);
}

void StopLogger() {}

// The migration tool's telemetry: RelocraBasicInfo hands events of the maker's event SDK over for
// reporting (on the caller's thread or on a thread of their own) and reads the tool's version;
// RelocraDataReport builds the events of the first install, the basic machine facts, a cancelled
// migration, a connection error and the disk information.
#pragma once

#include <cstdint>
#include <string>

#include "ZoEvent.h"
#include "services_export.h"

enum RelocraEventId : int32_t {
    EVENT_WIFI_OPERATION = 992612402,
    EVENT_WIFI_CONNECTED = 992612403,
    EVENT_INSTALL_OPERATION = 992612404,
    EVENT_BASIC_INFO = 992612405,
    EVENT_CONNECT_FAILURE = 992612406,
    EVENT_CONNECT_ERROR = 992612411,
    EVENT_DISK_INFO = 992612413,
};

class SERVICES_EXPORT RelocraBasicInfo {
  public:
    static RelocraBasicInfo& GetInstance();
    RelocraBasicInfo& operator=(const RelocraBasicInfo&) { return *this; }
    RelocraBasicInfo& operator=(RelocraBasicInfo&&) { return *this; }

    // Reports a copy of the event on a detached thread; the caller may change or destroy its event
    // as soon as this returns.
    void DataReportAsync(ZoEvent& event);
    void DataReportSync(ZoEvent& event);
    // The version text of config/AppUpdateStatus.xml beside the program, upper-cased; empty when the
    // file or its version element is missing. Read anew at every call.
    std::string GetRelocarVersion();

  private:
    RelocraBasicInfo() = default;
};

class SERVICES_EXPORT RelocraDataReport {
  public:
    static RelocraDataReport& GetInstance();
    RelocraDataReport& operator=(const RelocraDataReport&) { return *this; }
    RelocraDataReport& operator=(RelocraDataReport&&) { return *this; }

    void FirstInstallDataReport();
    void ReportBasicInfo(int status);
    void ReportCancelReason(const std::wstring& reason, const std::wstring& remarks);
    // Sent only when the PC has a Wi-Fi card.
    void ReportConnectError(int code);
    void ReportDiskInfo(int status, const std::string& diskType);
    // The registry's system manufacturer and family. A key that cannot be opened leaves both as
    // passed; a value that cannot be read becomes empty.
    void GetBrandAndModel(std::wstring& brand, std::wstring& model);

  private:
    RelocraDataReport() = default;
};

// ZoEventDataReportWrapper: one product telemetry event, named by its BI event id, made into an event
// of the event-reporting SDK (zoevent) and reported. The host takes the record from GetMsg, may add
// values, files and the application version, and sends it with SendMsg; the wrapper keeps no state.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tallyman_export.h"

// One event on its way to the SDK.
struct TALLYMAN_EXPORT LogInfo {
    int32_t level = 0;      // from the event id's first character: 9, 8, 7, else 6
    std::string eventId;    // the BI event id
    int32_t reportFlag = 0; // cleared by SendMsg; the host's own
    int32_t reserved = 0;   // the host's own
    std::string extra;      // the host's own
    std::string appVersion; // sent under "ZoAppVersion__" when not empty
    std::vector<std::string> filePaths;
    std::vector<std::string> moreFilePaths;
    std::string time; // local time, "%Y%m%d%H%M%S"
    std::string json; // a JSON object whose top-level members are the event's values
    std::map<int32_t, std::string> indexedValues;
    std::vector<std::pair<std::string, std::string>> keyValues;
};

class TALLYMAN_EXPORT ZoEventDataReportWrapper {
  public:
    static ZoEventDataReportWrapper& Instance();

    // Loads the event-id map.
    void Init();
    // A record for the event, stamped with the current local time.
    LogInfo GetMsg(const std::string& biId, const std::string& json);
    // Reports the event; false, and nothing reported, for an event the event-id map does not hold.
    // The values come from the JSON payload, else the key and value list, else the indexed values.
    bool SendMsg(LogInfo& info);

    ZoEventDataReportWrapper(const ZoEventDataReportWrapper&) = delete;
    ZoEventDataReportWrapper& operator=(const ZoEventDataReportWrapper&) = delete;

  private:
    ZoEventDataReportWrapper() = default;
    ~ZoEventDataReportWrapper() = default;

    // A 14-digit local time to seconds; any other text gives the current time.
    static int64_t StringToDatetime(const std::string& text);
};

// The key of the event's value at this position: the event class's, else the built-in keys of the
// three events that have them; "" when neither names one.
TALLYMAN_EXPORT std::string EventKeyNameForIndex(const std::string& biId, int position);

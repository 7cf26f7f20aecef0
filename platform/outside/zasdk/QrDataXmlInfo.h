// The maker's analytics SDK, as far as the product uses it: the table of event classes that
// "config/bigdata_event_id.xml" describes. The file's format is documented beside the shipped sample
// (config/bigdata_event_id.format.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zasdk_export.h"

// One event class. A default record (all zero, no parameters) stands for an unknown event.
struct ZASDK_EXPORT ServerEventInfo {
    int32_t eventType = 0;  // 0 for a class the SDK cannot describe
    int32_t classFlags = 0; // bit 2: reported through ZoView outside China; bit 4: in China
    // The event's values in order: (key name, type name).
    std::vector<std::pair<std::string, std::string>> params;
};

class ZASDK_EXPORT QrDataXmlInfo {
  public:
    // Fills both tables from the file at path (a Windows path in the ANSI code page): each table is
    // replaced by the file's section for it. A missing or malformed file leaves both tables as they
    // were; the SDK reports nothing either way.
    static void GetQrDataXmlInfo(const std::string& path, std::map<std::string, ServerEventInfo>& firstTable,
                                 std::map<std::string, ServerEventInfo>& secondTable);
};

// Fixture files of the telemetry wrapper's tests: the event-id map and the event classes beside the
// current machine's host program, and the logger's lines of the current case.
#pragma once

#include <filesystem>
#include <string>

#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/testing.h"

namespace tallyman_test {

inline const std::wstring kConfigDir = L"C:\\Program Files\\Quarion\\Relocra\\config";
inline const std::string kMapPath = "C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_map.xml";

inline std::filesystem::path MapFile() {
    return *platform::MapPath(kConfigDir + L"\\bigdata_map.xml");
}

inline std::filesystem::path EventClassFile() {
    return *platform::MapPath(kConfigDir + L"\\bigdata_event_id.xml");
}

// One "report" element; an empty enable text leaves the attribute out, a null sub-element name
// leaves that sub-element out.
inline std::string Report(const std::string& zoViewId, const std::string& biId, const char* zasdk = "true",
                          const char* bi = "true", const std::string& missing = "",
                          const std::string& name = "report") {
    auto enable = [](const char* value) {
        return std::string(value && *value ? std::string(" enable=\"") + value + "\"" : "");
    };
    std::string xml = "<" + name + ">";
    if (missing != "zoview")
        xml += "<zoview id=\"" + zoViewId + "\"/>";
    if (missing != "orvane")
        xml += "<orvane id=\"" + biId + "\"/>";
    if (missing != "zasdkReport")
        xml += "<zasdkReport" + enable(zasdk) + "/>";
    if (missing != "biReport")
        xml += "<biReport" + enable(bi) + "/>";
    return xml + "</" + name + ">";
}

inline std::string MapXml(const std::string& reports) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><bigdataMap>" + reports + "</bigdataMap>";
}

inline void WriteMap(const std::string& xml) {
    platform::testing::WriteBytes(MapFile(), xml);
}

// One event class of the analytics SDK's file.
inline std::string EventClass(const std::string& id, int type, int flags, const std::string& keys = "") {
    std::string xml = "<event id=\"" + id + "\" type=\"" + std::to_string(type) + "\" flags=\"" +
                      std::to_string(flags) + "\">";
    size_t start = 0;
    while (start < keys.size()) {
        size_t comma = keys.find(',', start);
        if (comma == std::string::npos)
            comma = keys.size();
        xml += "<param key=\"" + keys.substr(start, comma - start) + "\" type=\"std::string\"/>";
        start = comma + 1;
    }
    return xml + "</event>";
}

inline void WriteEventClasses(const std::string& first, const std::string& second = "") {
    platform::testing::WriteBytes(EventClassFile(), "<bigdataEventId><firstTable>" + first +
                                                        "</firstTable><secondTable>" + second +
                                                        "</secondTable></bigdataEventId>");
}

// Whether the logger wrote this line at this level in the current case.
inline bool Logged(int level, const std::wstring& text) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.level == level && line.text == text)
            return true;
    return false;
}

} // namespace tallyman_test

#include "ZoEventDataReportWrapper.h"

#include <array>
#include <regex>

#include "BigdataMapUtil.h"
#include "JsonSdk.h"
#include "ZoEvent.h"
#include "ZoServerEventClassFactory.h"
#include "crt_time.h"

namespace {

struct BuiltInKeys {
    const char* biId;
    std::array<std::pair<const char*, const char*>, 2> keys; // (key name, type name) by position
};

// Events whose values have keys even where the event classes name none.
const BuiltInKeys kBuiltInKeys[] = {
    {"619001200", {{{"install_version", "std::string"}, {"install_result", "std::string"}}}},
    {"619001201", {{{"install_version", "std::string"}, {"install_result", "std::string"}}}},
    {"619003006", {{{"startTypeBefore", "std::string"}, {"startTypeAfter", "std::string"}}}},
};

} // namespace

ZoEventDataReportWrapper& ZoEventDataReportWrapper::Instance() {
    static ZoEventDataReportWrapper instance;
    return instance;
}

void ZoEventDataReportWrapper::Init() {
    BigdataMapUtil::GetInstance().LoadBigdataMap();
}

LogInfo ZoEventDataReportWrapper::GetMsg(const std::string& biId, const std::string& json) {
    LogInfo info;
    char first = biId.empty() ? '\0' : biId[0];
    info.level = first == '9' ? 9 : first == '8' ? 8 : first == '7' ? 7 : 6;
    info.eventId = biId;
    info.json = json;
    __time64_t now = 0;
    struct tm local = {};
    char buffer[100] = {};
    if (_time64(&now) != -1 && _localtime64_s(&local, &now) == 0 &&
        std::strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%S", &local) != 0)
        info.time = buffer;
    return info;
}

bool ZoEventDataReportWrapper::SendMsg(LogInfo& info) {
    info.reportFlag = 0;
    // One lookup both decides and names the event, so a reload in between cannot send id -1.
    int zoViewId = BigdataMapUtil::GetInstance().ZoViewIdFromBI(info.eventId);
    if (zoViewId < 0)
        return false;
    ZoEvent event(zoViewId);
    if (!info.json.empty()) {
        std::vector<std::pair<std::string, std::string>> members;
        JsonSdk json;
        if (json.JsonToVecString(members, info.json))
            for (const auto& [key, value] : members)
                event.PutString(key, value);
    } else if (!info.keyValues.empty()) {
        for (const auto& [key, value] : info.keyValues)
            event.PutString(key, value);
    } else {
        for (const auto& [position, value] : info.indexedValues)
            event.PutString(EventKeyNameForIndex(info.eventId, position), value);
    }
    for (const auto& path : info.filePaths)
        event.AddFilePath(path);
    for (const auto& path : info.moreFilePaths)
        event.AddFilePath(path);
    if (!info.appVersion.empty())
        event.PutString("ZoAppVersion__", info.appVersion);
    event.SetTime(static_cast<time_t>(StringToDatetime(info.time)));
    ZoView::Report(event);
    return true;
}

int64_t ZoEventDataReportWrapper::StringToDatetime(const std::string& text) {
    static const std::regex kStamp(R"((\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2}))");
    std::smatch parts;
    if (std::regex_match(text, parts, kStamp)) {
        struct tm local = {};
        local.tm_year = std::stoi(parts[1]) - 1900;
        local.tm_mon = std::stoi(parts[2]) - 1;
        local.tm_mday = std::stoi(parts[3]);
        local.tm_hour = std::stoi(parts[4]);
        local.tm_min = std::stoi(parts[5]);
        local.tm_sec = std::stoi(parts[6]);
        local.tm_isdst = 0;
        __time64_t seconds = _mktime64(&local);
        // A stamp outside the runtime's range has no time; the event then carries the current one,
        // like any other text that names none.
        if (seconds != -1)
            return seconds;
    }
    return _time64(nullptr);
}

std::string EventKeyNameForIndex(const std::string& biId, int position) {
    if (position < 0)
        return {};
    ServerEventInfo info = ZoBigdataDef::ZoServerEventClassFactory::GetInstance().GetEventInfo(biId);
    if (info.eventType != 0 && static_cast<size_t>(position) < info.params.size())
        return info.params[static_cast<size_t>(position)].first;
    for (const auto& entry : kBuiltInKeys)
        if (biId == entry.biId)
            return static_cast<size_t>(position) < entry.keys.size() ? entry.keys[position].first : "";
    return {};
}

// The maker's event-reporting SDK: an event is an id with ordered integer and string members, the
// paths of files attached to it and its time, and ZoView::Report records it. Here a report appends the event
// as one JSON line to the machine's <machine>/telemetry/events.jsonl, so any thread or process of the machine
// may report and tests read the events back (platform/testing/telemetry_reader.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "zoevent_export.h"

class ZOEVENT_EXPORT ZoEvent {
  public:
    explicit ZoEvent(int32_t eventId);
    ZoEvent(const ZoEvent& other);
    ZoEvent& operator=(const ZoEvent& other);
    ~ZoEvent();

    // Members keep the order in which they were put; a key put twice is sent twice, as put.
    void PutInt(const std::string& key, int32_t value);
    // The value's bytes are sent as given (UTF-8 or any other encoding).
    void PutString(const std::string& key, const std::string& value);

    // Files travel with the event, in the order attached; the path is recorded as given.
    void AddFilePath(const std::string& path);
    // When the event happened (seconds since 1970, UTC); an event without one is stamped when reported.
    void SetTime(time_t time);

    int32_t GetEventId() const { return eventId_; }

  private:
    friend class ZoView;
    struct Member {
        std::string key;
        bool isInt = false;
        int32_t intValue = 0;
        std::string text;
    };
    int32_t eventId_;
    std::vector<Member> members_;
    std::vector<std::string> filePaths_;
    std::optional<int64_t> time_;
};

class ZOEVENT_EXPORT ZoView {
  public:
    // Records the event; nothing comes back, as the telemetry service answers nobody.
    static void Report(const ZoEvent& event);
};

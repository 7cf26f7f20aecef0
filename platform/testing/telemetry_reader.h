// Reads back the telemetry events that zoevent recorded on this process's machine
// (<machine>/telemetry/events.jsonl), in the order they were reported by every process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::testing {

struct TelemetryMember {
    std::string key;
    bool isInt = false;
    int32_t intValue = 0;
    std::string text; // string members: the bytes as put
};

struct TelemetryEvent {
    int32_t id = 0;
    std::vector<TelemetryMember> members;
    std::vector<std::string> files; // attached file paths, in order, as given
    int64_t time = 0;               // the event's time, seconds since 1970 (UTC)
    nlohmann::json line;            // the whole recorded line, for members the fields above do not cover

    std::vector<std::string> Keys() const;
    // The first member of that key, or null.
    const TelemetryMember* Find(const std::string& key) const;
};

// Every recorded event of the current machine; a line that cannot be parsed is skipped.
std::vector<TelemetryEvent> TelemetryEvents();
// Waits until at least count events are recorded or the bound (real time) has passed, and returns
// what is recorded then.
std::vector<TelemetryEvent>
WaitForTelemetryEvents(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20));
// Forgets every recorded event of the current machine.
void ClearTelemetry();

} // namespace platform::testing

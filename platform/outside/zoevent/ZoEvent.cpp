// zoevent, the maker's event-reporting SDK. State: none in memory; each report appends one line to
// <machine>/telemetry/events.jsonl under an exclusive file lock, so lines of several threads and
// processes never interleave.
//
// Line format (one JSON object per line, so later members can join it):
//   {"id":992612404,"members":[{"key":"OPERATION","type":"int","value":1},
//                              {"key":"REMARKS","type":"string","value":"..."}],
//    "files":["C:\\logs\\a.log"],"time":1709222399}
// A key or string value that is not valid UTF-8 is written as "keyHex"/"valueHex" (its bytes in
// lower-case hexadecimal) in place of "key"/"value", so every byte survives; a file path that is not
// valid UTF-8 is written as {"pathHex":"..."} in place of its text. "time" is the event's time in
// seconds since 1970 (UTC), the time of the report when the event was given none.
#include "ZoEvent.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "crt_time.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace {

void PutText(nlohmann::json& out, const char* name, const char* hexName, const std::string& bytes) {
    std::wstring ignored;
    if (platform::Utf8ToWideStrict(bytes, ignored)) {
        out[name] = bytes;
        return;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0x0F]);
    }
    out[hexName] = hex;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

ZoEvent::ZoEvent(int32_t eventId) : eventId_(eventId) {}
ZoEvent::ZoEvent(const ZoEvent& other) = default;
ZoEvent& ZoEvent::operator=(const ZoEvent& other) = default;
ZoEvent::~ZoEvent() = default;

void ZoEvent::PutInt(const std::string& key, int32_t value) {
    Member m;
    m.key = key;
    m.isInt = true;
    m.intValue = value;
    members_.push_back(std::move(m));
}

void ZoEvent::PutString(const std::string& key, const std::string& value) {
    Member m;
    m.key = key;
    m.text = value;
    members_.push_back(std::move(m));
}

void ZoEvent::AddFilePath(const std::string& path) {
    filePaths_.push_back(path);
}

void ZoEvent::SetTime(time_t time) {
    time_ = static_cast<int64_t>(time);
}

void ZoView::Report(const ZoEvent& event) {
    nlohmann::json line;
    line["id"] = event.eventId_;
    nlohmann::json members = nlohmann::json::array();
    for (const auto& m : event.members_) {
        nlohmann::json member;
        PutText(member, "key", "keyHex", m.key);
        member["type"] = m.isInt ? "int" : "string";
        if (m.isInt)
            member["value"] = m.intValue;
        else
            PutText(member, "value", "valueHex", m.text);
        members.push_back(std::move(member));
    }
    line["members"] = std::move(members);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& path : event.filePaths_) {
        std::wstring ignored;
        if (platform::Utf8ToWideStrict(path, ignored)) {
            files.push_back(path);
        } else {
            nlohmann::json hex;
            PutText(hex, "path", "pathHex", path);
            files.push_back(std::move(hex));
        }
    }
    line["files"] = std::move(files);
    line["time"] = event.time_ ? *event.time_ : static_cast<int64_t>(_time64(nullptr));
    std::string text = line.dump() + "\n";

    std::filesystem::path dir = platform::Machine::Current().TelemetryDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int fd = ::open((dir / "events.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return; // like the real SDK, a report that cannot be recorded is dropped silently
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    WriteAll(fd, text);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

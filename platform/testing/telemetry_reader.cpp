#include "telemetry_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/machine.h"

namespace platform::testing {

namespace {

std::filesystem::path EventsFile() {
    return platform::Machine::Current().TelemetryDir() / "events.jsonl";
}

std::string FromHex(const std::string& hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

std::string Text(const nlohmann::json& member, const char* name, const char* hexName) {
    if (member.contains(name))
        return member.at(name).get<std::string>();
    if (member.contains(hexName))
        return FromHex(member.at(hexName).get<std::string>());
    return {};
}

// The file's contents, read under the writers' lock so no half line is seen.
std::string ReadLocked() {
    int fd = ::open(EventsFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return data;
}

} // namespace

std::vector<std::string> TelemetryEvent::Keys() const {
    std::vector<std::string> keys;
    for (const auto& m : members)
        keys.push_back(m.key);
    return keys;
}

const TelemetryMember* TelemetryEvent::Find(const std::string& key) const {
    for (const auto& m : members)
        if (m.key == key)
            return &m;
    return nullptr;
}

std::vector<TelemetryEvent> TelemetryEvents() {
    std::vector<TelemetryEvent> events;
    std::istringstream in(ReadLocked());
    std::string text;
    while (std::getline(in, text)) {
        try {
            TelemetryEvent event;
            event.line = nlohmann::json::parse(text);
            event.id = event.line.at("id").get<int32_t>();
            for (const auto& m : event.line.at("members")) {
                TelemetryMember member;
                member.key = Text(m, "key", "keyHex");
                member.isInt = m.at("type") == "int";
                if (member.isInt)
                    member.intValue = m.at("value").get<int32_t>();
                else
                    member.text = Text(m, "value", "valueHex");
                event.members.push_back(std::move(member));
            }
            for (const auto& f : event.line.value("files", nlohmann::json::array()))
                event.files.push_back(f.is_string() ? f.get<std::string>() : Text(f, "path", "pathHex"));
            event.time = event.line.value("time", int64_t{0});
            events.push_back(std::move(event));
        } catch (const std::exception&) {
        }
    }
    return events;
}

std::vector<TelemetryEvent> WaitForTelemetryEvents(size_t count, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto events = TelemetryEvents();
        if (events.size() >= count || std::chrono::steady_clock::now() >= end)
            return events;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ClearTelemetry() {
    int fd = ::open(EventsFile().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::ftruncate(fd, 0) != 0) {
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

} // namespace platform::testing

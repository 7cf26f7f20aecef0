// Helpers shared by the WMI library's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <utility>
#include <string>
#include <thread>

#include "WmiStatistics.h"

namespace wmitest {

// The statistics worker folds reports later; wait (without judging the time) until text shows up.
inline std::wstring WaitForSummary(const std::wstring& expected) {
    std::wstring text;
    for (int i = 0; i < 2000; ++i) {
        text = QrSDK::WmiStatistics::GetInstance().GetSummaryInfo();
        if (text.find(expected) != std::wstring::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
}

// The summary element of one key, without the counters' values.
inline std::wstring ItemHead(int type, const std::wstring& name) {
    return L"<item><wmiType>" + std::to_wstring(type) + L"</wmiType><operateValue>" + name +
           L"</operateValue>";
}

inline std::wstring Item(int type, const std::wstring& name, unsigned times, unsigned fails, unsigned max,
                         unsigned min, unsigned ave) {
    return ItemHead(type, name) + L"<times>" + std::to_wstring(times) + L"</times><failTimes>" +
           std::to_wstring(fails) + L"</failTimes><maxTime>" + std::to_wstring(max) + L"</maxTime><minTime>" +
           std::to_wstring(min) + L"</minTime><aveTime>" + std::to_wstring(ave) + L"</aveTime></item>";
}

// The times and failTimes counted for one key so far ("" when the key has no summary yet).
inline std::wstring Counts(const std::wstring& summary, int type, const std::wstring& name) {
    std::wstring head = ItemHead(type, name);
    size_t at = summary.find(head);
    if (at == std::wstring::npos)
        return L"";
    size_t end = summary.find(L"<maxTime>", at);
    return summary.substr(at + head.size(), end - at - head.size());
}

inline std::wstring CountsText(unsigned times, unsigned fails) {
    return L"<times>" + std::to_wstring(times) + L"</times><failTimes>" + std::to_wstring(fails) +
           L"</failTimes>";
}

using Pair = std::pair<unsigned, unsigned>;

// The times and failTimes of one key in a summary text ({0, 0} when it has none).
inline Pair Parse(const std::wstring& summary, int type, const std::wstring& name) {
    std::wstring head = ItemHead(type, name) + L"<times>";
    size_t at = summary.find(head);
    if (at == std::wstring::npos)
        return {0, 0};
    at += head.size();
    unsigned times = static_cast<unsigned>(std::stoul(summary.substr(at)));
    at = summary.find(L"<failTimes>", at) + 11;
    return {times, static_cast<unsigned>(std::stoul(summary.substr(at)))};
}

// Reports are folded in the order they were queued: once a marker shows up, every report queued
// before it is in the summary.
inline std::wstring Flush() {
    static std::atomic<int> count{0};
    std::wstring marker = L"\x02"
                          L"flush" +
                          std::to_wstring(++count);
    QrSDK::WmiStatistics::GetInstance().AddTask(QrSDK::WmiType::Method, marker, 0, 0);
    return WaitForSummary(ItemHead(1, marker));
}

// What one key gained since the counter was made (the process's statistics outlive each test).
class Counter {
  public:
    Counter(int type, std::wstring name)
        : type_(type), name_(std::move(name)), start_(Parse(Flush(), type_, name_)) {}
    Pair Added() const {
        Pair now = Parse(Flush(), type_, name_);
        return {now.first - start_.first, now.second - start_.second};
    }

  private:
    int type_;
    std::wstring name_;
    Pair start_;
};

} // namespace wmitest

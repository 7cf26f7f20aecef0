// Durations and results of every WMI call of the process, folded per kind and name by a worker
// thread and rendered for the GUI host by GetSummaryInfo.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "WmiDefine.h"

namespace QrSDK {

struct WmiTask {
    WmiType type = WmiType::Empty;
    std::wstring name;
    uint32_t elapsed = 0;
    int32_t result = -1;
};

struct WmiItemSummary {
    uint32_t times = 0;
    uint32_t failTimes = 0;
    uint32_t maxTime = 0;
    uint32_t minTime = 0;
    uint32_t totalTime = 0;
};

// Ordered by kind, then by name in UTF-16 code units compared as unsigned numbers.
struct WmiItemKey {
    WmiType type;
    std::wstring name;
    bool operator<(const WmiItemKey& other) const;
};

class FIRMWIRE_EXPORT WmiStatistics {
  public:
    static WmiStatistics& GetInstance();

    // Queues one report; a kind of 4 or more or an empty name is dropped.
    void AddTask(WmiType type, const std::wstring& name, unsigned long elapsed, int result);
    std::wstring GetSummaryInfo();

    ~WmiStatistics();
    WmiStatistics(const WmiStatistics&) = delete;
    WmiStatistics& operator=(const WmiStatistics&) = delete;

  private:
    WmiStatistics();
    void Work();
    void Fold(const WmiTask& task);

    std::list<WmiTask> queue_;
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::map<WmiItemKey, WmiItemSummary> summaries_;
    std::mutex summaryMutex_;
    uint64_t createTime_ = 0;
    bool stop_ = false;
    // Joined by the destructor, so the worker never outlives the queue, its mutex and condition.
    std::thread worker_;
};

} // namespace QrSDK

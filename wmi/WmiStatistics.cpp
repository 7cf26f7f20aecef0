#include "WmiStatistics.h"

#include "WmiCallTimer.h"
#include "sysinfoapi.h"

namespace QrSDK {

bool WmiItemKey::operator<(const WmiItemKey& other) const {
    if (type != other.type)
        return static_cast<int>(type) < static_cast<int>(other.type);
    size_t n = std::min(name.size(), other.name.size());
    for (size_t i = 0; i < n; ++i) {
        auto a = static_cast<uint16_t>(name[i]);
        auto b = static_cast<uint16_t>(other.name[i]);
        if (a != b)
            return a < b;
    }
    return name.size() < other.name.size();
}

WmiStatistics& WmiStatistics::GetInstance() {
    static WmiStatistics instance;
    return instance;
}

WmiStatistics::WmiStatistics() : createTime_(GetTickCount64()) {
    worker_ = std::thread([this] { Work(); });
}

WmiStatistics::~WmiStatistics() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stop_ = true;
    }
    queueCondition_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void WmiStatistics::AddTask(WmiType type, const std::wstring& name, unsigned long elapsed, int result) {
    if (static_cast<int>(type) >= static_cast<int>(WmiType::Empty) || name.empty())
        return;
    WmiTask task{type, name, static_cast<uint32_t>(elapsed), result};
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(task));
    queueCondition_.notify_one();
}

void WmiStatistics::Work() {
    while (true) {
        WmiTask task;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCondition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task.type != WmiType::Empty)
            Fold(task);
    }
}

void WmiStatistics::Fold(const WmiTask& task) {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    auto [it, created] = summaries_.try_emplace(WmiItemKey{task.type, task.name});
    WmiItemSummary& s = it->second;
    uint32_t failed = task.result != 0 ? 1 : 0;
    if (created) {
        s = WmiItemSummary{1, failed, task.elapsed, task.elapsed, task.elapsed};
        return;
    }
    ++s.times;
    s.failTimes += failed;
    s.totalTime += task.elapsed; // wraps at 2^32, as the summary's counters do
    if (task.elapsed > s.maxTime)
        s.maxTime = task.elapsed;
    if (task.elapsed < s.minTime)
        s.minTime = task.elapsed;
}

std::wstring WmiStatistics::GetSummaryInfo() {
    std::wstring text =
        L"<wmiItems><duration>" + std::to_wstring(GetTickCount64() - createTime_) + L"</duration>";
    std::lock_guard<std::mutex> lock(summaryMutex_);
    for (const auto& [key, s] : summaries_) {
        uint32_t succeeded = s.times - s.failTimes;
        uint32_t average = succeeded == 0 ? 0 : s.totalTime / succeeded;
        text += L"<item><wmiType>" + std::to_wstring(static_cast<int>(key.type)) +
                L"</wmiType><operateValue>" + key.name + L"</operateValue><times>" +
                std::to_wstring(s.times) + L"</times><failTimes>" + std::to_wstring(s.failTimes) +
                L"</failTimes><maxTime>" + std::to_wstring(s.maxTime) + L"</maxTime><minTime>" +
                std::to_wstring(s.minTime) + L"</minTime><aveTime>" + std::to_wstring(average) +
                L"</aveTime></item>";
    }
    text += L"</wmiItems>";
    return text;
}

WmiCallTimer::WmiCallTimer(WmiType type, std::wstring name, const int* result)
    : start_(GetTickCount64()), type_(type), name_(std::move(name)), result_(result) {}

WmiCallTimer::~WmiCallTimer() {
    auto elapsed = static_cast<uint32_t>(GetTickCount64() - start_);
    WmiStatistics::GetInstance().AddTask(type_, name_, elapsed, result_ ? *result_ : 0);
}

} // namespace QrSDK

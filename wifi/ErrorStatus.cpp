// The error bus: a bounded history and a queue of deliveries run one at a time by one worker.
#include "ErrorStatus.h"

#include <chrono>

ErrorStatus::ErrorStatus() {
    texts_ = {{CONNECT_SUCCESS, "success"},
              {CONNECT_GO_ALREADY_EXIST, "go already exist"},
              {CONNECT_BLE_SEND_FAIL, "ble send fail"}};
    workers_.emplace_back([this] { Work(); });
}

ErrorStatus::~ErrorStatus() {
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        stopped = stop_;
    }
    if (!stopped)
        DestroyInstance();
}

ErrorStatus* ErrorStatus::GetInstance() {
    static ErrorStatus instance;
    return &instance;
}

std::string ErrorStatus::GetErrorString(ConnectErrorCode code) {
    auto it = texts_.find(code);
    return it == texts_.end() ? "unknow" : it->second;
}

void ErrorStatus::PostNotification(ConnectErrorCode code) {
    {
        std::lock_guard lock(mutex_);
        if (history_.size() >= historyLimit_)
            history_.pop_front();
        if (code == CONNECT_SUCCESS)
            history_.clear();
        ErrorDetail detail;
        // 100-ns units since 1970, as the system time is read.
        detail.time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() /
                      100;
        detail.code = code;
        detail.text = GetErrorString(code);
        history_.push_back(detail);
        for (ErrorListener* listener : listeners_)
            queue_.emplace_back([listener, detail] { listener->OnErrorNotification(detail); }, listener);
    }
    wake_.notify_all();
}

bool ErrorStatus::RegistListener(ErrorListener* listener) {
    if (!listener)
        return false;
    std::lock_guard lock(mutex_);
    return listeners_.insert(listener).second;
}

bool ErrorStatus::UnregistListener(ErrorListener* listener) {
    if (!listener)
        return false;
    std::lock_guard lock(mutex_);
    return listeners_.erase(listener) > 0;
}

size_t ErrorStatus::HistorySize() {
    std::lock_guard lock(mutex_);
    return history_.size();
}

void ErrorStatus::Work() {
    for (;;) {
        std::function<void()> delivery;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_ && queue_.empty())
                return;
            auto [call, listener] = std::move(queue_.front());
            queue_.pop_front();
            if (!listeners_.count(listener))
                continue;
            delivery = std::move(call);
        }
        delivery();
    }
}

void ErrorStatus::DestroyInstance() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
}

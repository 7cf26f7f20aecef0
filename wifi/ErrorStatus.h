// The error bus: a connection error code posted here reaches every registered listener on the bus's
// own worker thread, so a poster never waits for a listener.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Wavecrest_export.h"

enum ConnectErrorCode : uint32_t {
    CONNECT_SUCCESS = 0,
    CONNECT_GO_ALREADY_EXIST = 0x10000001,
    CONNECT_BLE_SEND_FAIL = 0x20000000,
};

struct ErrorDetail {
    int64_t time = 0; // 100-nanosecond units since 1970-01-01 UTC
    ConnectErrorCode code = CONNECT_SUCCESS;
    std::string text;
};

class WAVECREST_EXPORT ErrorListener {
  public:
    virtual ~ErrorListener() = default;
    virtual void OnErrorNotification(ErrorDetail detail) = 0;
};

class WAVECREST_EXPORT ErrorStatus {
  public:
    static ErrorStatus* GetInstance();
    void PostNotification(ConnectErrorCode code);
    bool RegistListener(ErrorListener* listener);
    bool UnregistListener(ErrorListener* listener);
    std::string GetErrorString(ConnectErrorCode code);
    void DestroyInstance();
    // How many notifications the history holds (diagnostics).
    size_t HistorySize();

  private:
    ErrorStatus();
    ~ErrorStatus();
    void Work();

    std::unordered_map<uint32_t, std::string> texts_;
    std::mutex mutex_;
    std::unordered_set<ErrorListener*> listeners_;
    std::list<ErrorDetail> history_;
    uint32_t historyLimit_ = 256;
    std::deque<std::pair<std::function<void()>, ErrorListener*>> queue_;
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

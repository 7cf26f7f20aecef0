// Times one WMI operation and reports it, with the operation's final result, when it leaves scope.
#pragma once

#include <cstdint>
#include <string>

#include "WmiDefine.h"

namespace QrSDK {

class WmiCallTimer {
  public:
    WmiCallTimer(WmiType type, std::wstring name, const int* result);
    ~WmiCallTimer();
    WmiCallTimer(const WmiCallTimer&) = delete;
    WmiCallTimer& operator=(const WmiCallTimer&) = delete;

  private:
    uint64_t start_;
    WmiType type_;
    std::wstring name_;
    const int* result_;
};

} // namespace QrSDK

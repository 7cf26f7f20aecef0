// WMI's event subscriptions (ExecNotificationQueryAsync), as the service hands them to delivery.
#pragma once

#include <filesystem>
#include <string>

#include "wmi/wmi_internal.h"

namespace platform::wmi::detail {

struct Subscription {
    std::wstring nameSpace;
    std::wstring className;
    std::filesystem::path machine;
    IWbemObjectSink* sink;
    LONG flags;
};

// The sink is held until the subscription is cancelled.
void Subscribe(Subscription s);
// False when the sink has no subscription; no event reaches it once this returns.
bool CancelSubscription(IWbemObjectSink* sink);

} // namespace platform::wmi::detail

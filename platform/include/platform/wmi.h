// The machine's WMI service, as tests and simulated providers see it.
//
// Namespaces ROOT, ROOT\CIMV2 and ROOT\WMI always exist; machine.json's "wmi" object adds namespaces
// and classes: "wmi": {"ROOT\\CIMV2": {"Win32_Service": [{"Name": "Spooler", "State": "Running"}]}}.
// A class listed there replaces a class the layer derives itself (Win32_BIOS and
// Win32_ComputerSystem from "smbios" and "computerName", Win32_OperatingSystem from "os",
// Win32_Service from "services"). A property value is a JSON string, number, bool, array or null, or
// {"type": "uint8[]", "value": [1, 2]} with a CIM type name (sint8 ... uint64, real32, real64,
// boolean, string, datetime, an array with "[]").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wbemidl.h"

namespace platform::wmi {

struct ParamSpec {
    std::wstring name;
    CIMTYPE type;
};

// Runs a method: target is the instance the call names (null for a call on the class), in holds the
// caller's in-parameters (null when none were given), out is a fresh instance of the out-parameters.
using MethodHandler =
    std::function<HRESULT(IWbemClassObject* target, IWbemClassObject* in, IWbemClassObject* out)>;

// Adds a method to a class of this process's machines (the class is created when it has none).
PLATFORM_EXPORT void RegisterMethod(const std::wstring& nameSpace, const std::wstring& className,
                                    const std::wstring& methodName, std::vector<ParamSpec> in,
                                    std::vector<ParamSpec> out, MethodHandler handler);
PLATFORM_EXPORT void ClearMethods();

// Queues one batch of event objects (property name -> value, as in machine.json) of an event class;
// the delivery thread hands the batch to each subscribed sink in one Indicate call.
PLATFORM_EXPORT void RaiseEvents(const std::wstring& nameSpace, const std::wstring& className,
                                 const std::vector<nlohmann::json>& events);
// Returns once every batch queued so far has been delivered.
PLATFORM_EXPORT void WaitEventsDelivered();
// Sinks subscribed at the moment (a cancelled subscription is gone).
PLATFORM_EXPORT size_t SubscriptionCount();

} // namespace platform::wmi

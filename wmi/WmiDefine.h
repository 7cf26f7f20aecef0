// Names and result codes shared by the whole WMI library and its callers.
#pragma once

#include <string>

#include <wrl/client.h>

#include "Firmwire_export.h"
#include "comutil.h"
#include "oleauto.h"
#include "wbemidl.h"

namespace QrSDK {

using Microsoft::WRL::ComPtr;

inline const std::wstring WMI_NAMESPACE_ROOT_WMI = L"ROOT\\WMI";
inline const std::wstring WMI_NAMESPACE_ROOT_CIMV2 = L"ROOT\\CIMV2";

// The kind of a timed call; 4 marks an empty task and is never stored.
enum class WmiType : int {
    Query = 0,
    Method = 1,
    BiosMethod = 2,
    BiosEvent = 3,
    Empty = 4,
};

// Every operation of the library returns one of these, 0 for success.
enum WmiResultCode : int {
    WMI_SUCCESS = 0,
    WMI_SECURITY_INIT_FAILED = -3,
    WMI_LOCATOR_FAILED = -4,
    WMI_CONNECT_FAILED = -5,
    WMI_PROXY_SECURITY_FAILED = -6,
    WMI_GET_CLASS_FAILED = -7,
    WMI_GET_METHOD_FAILED = -8,
    WMI_SPAWN_INSTANCE_FAILED = -9,
    BIOS_WMI_EXEC_FAILED = -11,
    BIOS_WMI_OUTPUT_FAILED = -12,
    BIOS_WMI_STATUS_FAILED = -13,
    WMI_QUERY_EXEC_FAILED = -14,
    WMI_QUERY_NO_RESULT = -15,
    WMI_QUERY_GET_FAILED = -16,
    BIOS_EVENT_APARTMENT_FAILED = -17,
    BIOS_EVENT_SINK_ALLOC_FAILED = -18,
    BIOS_EVENT_STUB_FAILED = -19,
    BIOS_EVENT_SINK_QUERY_FAILED = -20,
    BIOS_EVENT_SUBSCRIBE_FAILED = -21,
    BIOS_EVENT_CANCEL_FAILED = -22,
    BIOS_WMI_INVALID_MODE = -23,
    BIOS_EVENT_INVALID_REQUEST = -2001,
    BIOS_WMI_PARAM_FAILED = 10,
};

} // namespace QrSDK

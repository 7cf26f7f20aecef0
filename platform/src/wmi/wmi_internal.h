// What the WMI service, COM and the simulated BIOS share inside the platform library.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/wmi.h"
#include "wbemidl.h"

namespace platform::com {
bool ThreadInitialized();
} // namespace platform::com

namespace platform::wmi::detail {

struct MethodDef {
    std::wstring name;
    std::vector<ParamSpec> in;
    std::vector<ParamSpec> out;
    MethodHandler handler;
};

struct ClassDef {
    std::wstring name;
    std::vector<ParamSpec> properties;
    std::wstring key; // empty: a singleton class (path Class=@)
    std::vector<MethodDef> methods;
    std::vector<nlohmann::json> instances; // property name (UTF-8) -> value
};

HRESULT CreateLocator(REFIID riid, void** ppv);
HRESULT CreateUnsecuredApartment(REFIID riid, void** ppv);

// Reads a numeric or boolean property as unsigned 64-bit; false when absent, null or not a number.
bool GetUInt64(IWbemClassObject* object, const wchar_t* name, uint64_t& value);

} // namespace platform::wmi::detail

namespace platform::bios::detail {
// The BIOS's classes of a namespace on the current machine (ROOT\WMI only).
void Contribute(const std::wstring& nameSpace, std::vector<platform::wmi::detail::ClassDef>& classes);
} // namespace platform::bios::detail

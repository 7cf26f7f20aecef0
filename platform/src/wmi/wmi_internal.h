// What the WMI service's parts, COM and the simulated BIOS share: class definitions and the schema.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/failpoints.h"
#include "platform/wmi.h"
#include "wbemidl.h"

// Returns the HRESULT a test told the named WMI call to fail with.
#define WMI_FAIL_POINT(name)                                                                                 \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name))                                                \
            return static_cast<HRESULT>(*failure_);                                                          \
    } while (0)

namespace platform::wmi::detail {

using Json = nlohmann::json;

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

// A namespace as WMI names it (upper case, backslashes), or empty when it names another computer.
std::wstring NormalizeNamespace(std::wstring ns);
// The namespace's classes on the current machine, or false when the namespace does not exist.
bool BuildNamespace(const std::wstring& ns, std::vector<ClassDef>& classes);
ClassDef* FindClass(std::vector<ClassDef>& classes, const std::wstring& name);

HRESULT CreateLocator(REFIID riid, void** ppv);
HRESULT CreateUnsecuredApartment(REFIID riid, void** ppv);

// Reads a numeric or boolean property as unsigned 64-bit; false when absent, null or not a number.
bool GetUInt64(IWbemClassObject* object, const wchar_t* name, uint64_t& value);

} // namespace platform::wmi::detail

namespace platform::bios::detail {
// The BIOS's classes of a namespace on the current machine (ROOT\WMI only).
void Contribute(const std::wstring& nameSpace, std::vector<platform::wmi::detail::ClassDef>& classes);
} // namespace platform::bios::detail

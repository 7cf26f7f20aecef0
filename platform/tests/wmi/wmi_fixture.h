// The WMI service of a test machine with three services and a BIOS serial number, reached as a
// client reaches it: through COM, the locator and ROOT\CIMV2.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "comutil.h"
#include "machine_builder.h"
#include "objbase.h"
#include "wbemidl.h"

namespace wmiservice {

using Microsoft::WRL::ComPtr;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Json = nlohmann::json;

// A text property, "<null>", "<other>" for another type, or "<failed>".
inline std::wstring Text(IWbemClassObject* object, const wchar_t* name) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(name, 0, &v, nullptr, nullptr)))
        return L"<failed>";
    std::wstring text = v.vt == VT_BSTR ? v.bstrVal : v.vt == VT_NULL ? L"<null>" : L"<other>";
    VariantClear(&v);
    return text;
}

class WmiServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ComPtr<IWbemLocator> locator;
        ASSERT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
            S_OK);
        ASSERT_EQ(locator->ConnectServer(_bstr_t(L"root\\cimv2"), nullptr, nullptr, nullptr, 0, nullptr,
                                         nullptr, &service_),
                  S_OK);
    }
    void TearDown() override {
        service_ = nullptr;
        CoUninitialize();
    }

    // The names of what a query selects, or the failure of ExecQuery or Next.
    std::vector<std::wstring> Names(const wchar_t* query, HRESULT* failure = nullptr,
                                    LONG flags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY) {
        std::vector<std::wstring> names;
        ComPtr<IEnumWbemClassObject> rows;
        HRESULT hr = service_->ExecQuery(_bstr_t(L"WQL"), _bstr_t(query), flags, nullptr, &rows);
        while (SUCCEEDED(hr)) {
            ComPtr<IWbemClassObject> row;
            ULONG returned = 0;
            hr = rows->Next(WBEM_INFINITE, 1, &row, &returned);
            if (hr != WBEM_S_NO_ERROR)
                break;
            names.push_back(Text(row.Get(), L"Name"));
        }
        if (failure)
            *failure = FAILED(hr) ? hr : S_OK;
        return names;
    }

    ScopedMachine machine_{MachineBuilder()
                               .Fact("/services", Json::array({{{"name", "Alpha"}, {"state", "Running"}},
                                                               {{"name", "beta"}, {"state", "Stopped"}},
                                                               {{"name", "Gamma_1"}, {"processId", 40}}}))
                               .Fact("/smbios/serialNumber", "SN-42")};
    ComPtr<IWbemServices> service_;
};

} // namespace wmiservice

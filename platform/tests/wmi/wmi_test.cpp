#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "comutil.h"
#include "machine_builder.h"
#include "objbase.h"
#include "platform/bios.h"
#include "platform/text.h"
#include "platform/wmi.h"
#include "wbemidl.h"

using Microsoft::WRL::ComPtr;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Json = nlohmann::json;

namespace {

std::wstring Text(IWbemClassObject* object, const wchar_t* name) {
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

} // namespace

TEST_F(WmiServiceTest, WqlSelectsByCondition) {
    using V = std::vector<std::wstring>;
    struct Case {
        const wchar_t* query;
        V names;
    } cases[] = {
        {L"SELECT * FROM Win32_Service", {L"Alpha", L"beta", L"Gamma_1"}},
        {L"select name from win32_service where NAME = 'ALPHA'", {L"Alpha"}},
        {L"SELECT Name FROM Win32_Service WHERE Name like'b%'", {L"beta"}},
        {L"SELECT * FROM Win32_Service WHERE Name LIKE '_amma[_]1'", {L"Gamma_1"}},
        {L"SELECT * FROM Win32_Service WHERE Name LIKE '[a-b]%'", {L"Alpha", L"beta"}},
        {L"SELECT * FROM Win32_Service WHERE State <> 'Running'", {L"beta"}},
        {L"SELECT * FROM Win32_Service WHERE ProcessId > 39 AND Name != \"x\"", {L"Gamma_1"}},
        {L"SELECT * FROM Win32_Service WHERE Name = 'alpha%'", {}},
    };
    for (const auto& c : cases) {
        HRESULT failure = S_OK;
        EXPECT_EQ(Names(c.query, &failure), c.names) << platform::WideToUtf8(c.query);
        EXPECT_EQ(failure, S_OK);
    }
}

TEST_F(WmiServiceTest, BadQueriesFailWhereWmiReportsThem) {
    ComPtr<IEnumWbemClassObject> rows;
    EXPECT_EQ(service_->ExecQuery(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM"), 0, nullptr, &rows),
              WBEM_E_INVALID_QUERY);
    EXPECT_EQ(
        service_->ExecQuery(_bstr_t(L"SQL"), _bstr_t(L"SELECT * FROM Win32_Service"), 0, nullptr, &rows),
        WBEM_E_INVALID_QUERY_TYPE);
    // A missing class or property: at once for a synchronous call, at the first Next otherwise.
    HRESULT failure = S_OK;
    EXPECT_EQ(service_->ExecQuery(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM Win32_None"), 0, nullptr, &rows),
              WBEM_E_INVALID_CLASS);
    EXPECT_TRUE(Names(L"SELECT * FROM Win32_None", &failure).empty());
    EXPECT_EQ(failure, WBEM_E_INVALID_CLASS);
    EXPECT_TRUE(Names(L"SELECT Bogus FROM Win32_Service", &failure).empty());
    EXPECT_EQ(failure, WBEM_E_INVALID_QUERY);
}

TEST_F(WmiServiceTest, ObjectsCarryPathsAndOnlyTheSelectedProperties) {
    ComPtr<IEnumWbemClassObject> rows;
    ASSERT_EQ(service_->ExecQuery(_bstr_t(L"WQL"),
                                  _bstr_t(L"SELECT State FROM Win32_Service WHERE Name='beta'"), 0, nullptr,
                                  &rows),
              S_OK);
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    ASSERT_EQ(rows->Next(WBEM_INFINITE, 1, &row, &returned), S_OK);
    EXPECT_EQ(Text(row.Get(), L"state"), L"Stopped");
    EXPECT_EQ(Text(row.Get(), L"Name"), L"beta"); // the key comes along
    EXPECT_EQ(Text(row.Get(), L"DisplayName"), L"<failed>");
    EXPECT_EQ(Text(row.Get(), L"__CLASS"), L"Win32_Service");
    EXPECT_EQ(Text(row.Get(), L"__RELPATH"), L"Win32_Service.Name=\"beta\"");
    EXPECT_EQ(Text(row.Get(), L"__PATH"), L"\\\\DESKTOP-RELOCRA\\ROOT\\CIMV2:Win32_Service.Name=\"beta\"");
    EXPECT_EQ(rows->Next(WBEM_INFINITE, 1, &row, &returned), WBEM_S_FALSE);
    EXPECT_EQ(returned, 0u);

    ComPtr<IWbemClassObject> bios;
    ASSERT_EQ(service_->GetObject(_bstr_t(L"Win32_BIOS"), 0, nullptr, &bios, nullptr), S_OK);
    VARIANT genus;
    ASSERT_EQ(bios->Get(L"__GENUS", 0, &genus, nullptr, nullptr), S_OK);
    EXPECT_EQ(genus.lVal, 1);
    EXPECT_EQ(Names(L"SELECT SerialNumber FROM Win32_BIOS").size(), 1u);
    ComPtr<IWbemClassObject> instance;
    ASSERT_EQ(service_->GetObject(_bstr_t(L"Win32_Service.Name='GAMMA_1'"), 0, nullptr, &instance, nullptr),
              S_OK);
    EXPECT_EQ(Text(instance.Get(), L"Name"), L"Gamma_1");
    EXPECT_EQ(service_->GetObject(_bstr_t(L"Win32_Service.Name=\"none\""), 0, nullptr, &instance, nullptr),
              WBEM_E_NOT_FOUND);
}

TEST_F(WmiServiceTest, PutChecksNamesAndTypes) {
    ComPtr<IWbemClassObject> instance;
    ASSERT_EQ(service_->GetObject(_bstr_t(L"Win32_Service.Name=\"Alpha\""), 0, nullptr, &instance, nullptr),
              S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"12");
    EXPECT_EQ(instance->Put(L"ProcessId", 0, &v, 0), S_OK); // numeric text becomes the number
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"twelve");
    EXPECT_EQ(instance->Put(L"ProcessId", 0, &v, 0), WBEM_E_TYPE_MISMATCH);
    EXPECT_EQ(instance->Put(L"NoSuchProperty", 0, &v, 0), WBEM_E_NOT_FOUND);
    EXPECT_EQ(instance->Put(L"__CLASS", 0, &v, 0), WBEM_E_ACCESS_DENIED);
    EXPECT_EQ(instance->Put(L"State", 0, &v, CIM_UINT32), WBEM_E_TYPE_MISMATCH);
    VariantClear(&v);
    EXPECT_EQ(instance->Put(L"State", 0, nullptr, 0), S_OK);
    EXPECT_EQ(Text(instance.Get(), L"State"), L"<null>");
    VARIANT pid;
    ASSERT_EQ(instance->Get(L"ProcessId", 0, &pid, nullptr, nullptr), S_OK);
    EXPECT_EQ(pid.vt, VT_I4);
    EXPECT_EQ(pid.lVal, 12);
}

namespace {

class RecordingSink : public IWbemObjectSink {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IWbemObjectSink)
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP Indicate(LONG count, IWbemClassObject** objects) override {
        thread = std::this_thread::get_id();
        for (LONG i = 0; i < count; ++i) {
            VARIANT v;
            objects[i]->Get(L"Force", 0, &v, nullptr, nullptr);
            forces.push_back(v.lVal);
        }
        ++batches;
        return S_OK;
    }
    STDMETHODIMP SetStatus(LONG flags, HRESULT hr, BSTR, IWbemClassObject*) override {
        status = hr;
        statusFlags = flags;
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::vector<LONG> forces;
    int batches = 0;
    HRESULT status = S_OK;
    LONG statusFlags = -1;
    std::thread::id thread;
};

} // namespace

TEST_F(WmiServiceTest, EventsReachSubscribersOnTheirOwnThreadUntilCancelled) {
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
              S_OK);
    ComPtr<IWbemServices> wmi;
    ASSERT_EQ(
        locator->ConnectServer(_bstr_t(L"ROOT\\WMI"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &wmi),
        S_OK);
    RecordingSink sink;
    EXPECT_EQ(wmi->ExecNotificationQueryAsync(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM NoSuchEvent"), 0,
                                              nullptr, &sink),
              WBEM_E_INVALID_CLASS);
    ASSERT_EQ(wmi->ExecNotificationQueryAsync(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM OemWMIEvent"),
                                              WBEM_FLAG_SEND_STATUS, nullptr, &sink),
              S_OK);
    EXPECT_EQ(sink.refs, 2u);
    platform::bios::InjectEvents({1, 2});
    platform::bios::InjectEvents({3});
    platform::wmi::WaitEventsDelivered();
    EXPECT_EQ(sink.forces, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(sink.batches, 2);
    EXPECT_NE(sink.thread, std::this_thread::get_id());

    EXPECT_EQ(wmi->CancelAsyncCall(&sink), S_OK);
    EXPECT_EQ(sink.status, WBEM_E_CALL_CANCELLED);
    EXPECT_EQ(sink.statusFlags, WBEM_STATUS_COMPLETE);
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(wmi->CancelAsyncCall(&sink), WBEM_E_NOT_FOUND);
    platform::bios::InjectEvents({4});
    platform::wmi::WaitEventsDelivered();
    EXPECT_EQ(sink.forces.size(), 3u);
}

TEST_F(WmiServiceTest, NamespacesComeFromTheMachine) {
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
              S_OK);
    ComPtr<IWbemServices> other;
    EXPECT_EQ(locator->ConnectServer(_bstr_t(L"ROOT\\StandardCimv2"), nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr, &other),
              WBEM_E_INVALID_NAMESPACE);
    ScopedMachine machine(MachineBuilder().Fact("/wmi/ROOT\\StandardCimv2/MSFT_NetAdapter",
                                                Json::array({{{"Name", "Wi-Fi"}, {"Speed", 866700000}}})));
    ASSERT_EQ(locator->ConnectServer(_bstr_t(L"ROOT\\StandardCimv2"), nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr, &other),
              S_OK);
    ComPtr<IEnumWbemClassObject> rows;
    ASSERT_EQ(other->ExecQuery(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM MSFT_NetAdapter WHERE Speed > 1000"),
                               0, nullptr, &rows),
              S_OK);
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    ASSERT_EQ(rows->Next(WBEM_INFINITE, 1, &row, &returned), S_OK);
    EXPECT_EQ(Text(row.Get(), L"Name"), L"Wi-Fi");
}

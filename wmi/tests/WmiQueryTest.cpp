#include <thread>

#include <gtest/gtest.h>

#include "Firmwire.h"
#include "WmiQuery.h"
#include "WmiTestSupport.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/wmi.h"
#include "platform/text.h"

using namespace QrSDK;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Json = nlohmann::json;

namespace {

MachineBuilder ServiceMachine() {
    Json services = Json::array({
        {{"name", "Spooler"}, {"displayName", "Print Spooler"}, {"state", "Running"}},
        {{"name", "QrShareSvc"}, {"displayName", "Share"}, {"state", "Running"}},
        {{"name", "QrAppSvc"}, {"displayName", "Apps"}, {"state", "Stopped"}},
    });
    Json items = Json::array({
        {{"Name", "a"}, {"Count", 7}, {"Flag", true}, {"Bytes", {{"type", "uint8[]"}, {"value", {1, 2, 3}}}}},
        {{"Name", "b"}, {"Count", 9}},
    });
    return MachineBuilder().Fact("/services", services).Fact("/wmi/ROOT\\CIMV2/Relocra_Item", items);
}

} // namespace

class WmiQueryTest : public ::testing::Test {
  protected:
    void TearDown() override { platform::testing::ClearFailures(); }
    ScopedMachine machine_{ServiceMachine()};
};

TEST_F(WmiQueryTest, StringQueriesCollectTheirValues) {
    struct Case {
        const wchar_t* query;
        const wchar_t* property;
        bool stopAfterFirst;
        int result;
        std::vector<std::wstring> values;
    } cases[] = {
        {L"SELECT Name FROM Win32_Service WHERE Name like'QrShare%'", L"Name", true, 0, {L"QrShareSvc"}},
        {L"SELECT Name FROM Win32_Service WHERE Name like'qr%'",
         L"Name",
         false,
         0,
         {L"QrShareSvc", L"QrAppSvc"}},
        {L"SELECT * FROM Win32_Service", L"Name", true, 0, {L"Spooler"}},
        {L"SELECT * FROM Win32_Service WHERE State = 'Stopped'", L"DisplayName", false, 0, {L"Apps"}},
        // No object, or no object with a value: nothing collected.
        {L"SELECT * FROM Win32_Service WHERE Name = 'Nothing'", L"Name", false, WMI_QUERY_NO_RESULT, {}},
        {L"SELECT * FROM Win32_Service", L"Description", false, WMI_QUERY_NO_RESULT, {}},
        // A class WMI reports missing only while the rows are fetched reads as no result.
        {L"SELECT * FROM Win32_Nothing", L"Name", false, WMI_QUERY_NO_RESULT, {}},
        {L"SELECT * FROM Win32_Service", L"NoSuchProperty", false, WMI_QUERY_GET_FAILED, {}},
        {L"SELEC Name FROM Win32_Service", L"Name", false, WMI_QUERY_EXEC_FAILED, {}},
    };
    WmiQuery query(L"ROOT\\CIMV2");
    for (const auto& c : cases) {
        std::vector<std::wstring> values = {L"stale"};
        EXPECT_EQ(query.ExcuteQuery(c.query, c.property, values, c.stopAfterFirst), c.result)
            << platform::WideToUtf8(c.query);
        EXPECT_EQ(values, c.values) << platform::WideToUtf8(c.query);
    }
}

TEST_F(WmiQueryTest, NumberBoolAndByteConverters) {
    WmiQuery query(L"root\\cimv2");
    std::vector<unsigned int> counts;
    EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Relocra_Item", L"Count", counts, false), 0);
    EXPECT_EQ(counts, (std::vector<unsigned int>{7, 9}));
    std::vector<unsigned long> wide;
    EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Relocra_Item WHERE Count > 8", L"Count", wide, false), 0);
    EXPECT_EQ(wide, (std::vector<unsigned long>{9}));
    // A null value is not empty: it reads as false.
    std::vector<bool> flags;
    EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Relocra_Item", L"Flag", flags, false), 0);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    std::vector<unsigned char> bytes;
    EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Relocra_Item", L"Bytes", bytes, false), 0);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(WmiQueryTest, EachFailingStepGivesItsOwnCode) {
    struct Case {
        const char* function;
        HRESULT error;
        int result;
    } cases[] = {
        {"CoInitializeSecurity", E_ACCESSDENIED, WMI_SECURITY_INIT_FAILED},
        {"CoCreateInstance", REGDB_E_CLASSNOTREG, WMI_LOCATOR_FAILED},
        {"IWbemLocator::ConnectServer", WBEM_E_ACCESS_DENIED, WMI_CONNECT_FAILED},
        {"CoSetProxyBlanket", E_ACCESSDENIED, WMI_PROXY_SECURITY_FAILED},
        {"IWbemServices::ExecQuery", WBEM_E_FAILED, WMI_QUERY_EXEC_FAILED},
        {"IEnumWbemClassObject::Next", WBEM_E_FAILED, WMI_QUERY_NO_RESULT},
        {"IWbemClassObject::Get", WBEM_E_FAILED, WMI_QUERY_GET_FAILED},
    };
    WmiQuery query(L"ROOT\\CIMV2");
    for (const auto& c : cases) {
        platform::testing::FailNext(c.function, static_cast<DWORD>(c.error));
        std::vector<std::wstring> values;
        EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false), c.result)
            << c.function;
        platform::testing::ClearFailures();
    }
    // "Already set" security is no failure.
    std::vector<std::wstring> values;
    EXPECT_EQ(query.ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false), 0);
}

TEST_F(WmiQueryTest, UnknownNamespaceFailsToConnect) {
    std::vector<std::wstring> values;
    EXPECT_EQ(WmiQuery(L"ROOT\\Nowhere").ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false),
              WMI_CONNECT_FAILED);
    EXPECT_EQ(WmiQuery(L"\\\\OTHERPC\\ROOT\\CIMV2")
                  .ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false),
              WMI_CONNECT_FAILED);
    EXPECT_EQ(
        WmiQuery(L"\\\\.\\ROOT\\CIMV2").ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, true),
        0);
}

TEST_F(WmiQueryTest, ComInitialisationStaysBalanced) {
    auto run = [] {
        std::vector<std::wstring> values;
        return WmiQuery(L"ROOT\\CIMV2").ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false);
    };
    std::thread([&] {
        // Not initialised before: nothing is left initialised after.
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Initialised once before: one CoUninitialize ends it after the query.
        EXPECT_EQ(run(), 0);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
    std::thread([&] {
        // A single-threaded apartment refuses the multithreaded initialisation; the query still runs and
        // the thread keeps its apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}

TEST_F(WmiQueryTest, EveryQueryIsTimedWithItsResult) {
    const std::wstring good = L"ROOT\\CIMV2:SELECT * FROM Win32_Service:Name";
    const std::wstring bad = L"ROOT\\CIMV2:SELECT * FROM Win32_Service:Bogus";
    wmitest::Counter goodCounter(0, good), badCounter(0, bad);
    std::vector<std::wstring> values;
    WmiQuery query(L"ROOT\\CIMV2");
    query.ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false);
    query.ExcuteQuery(L"SELECT * FROM Win32_Service", L"Name", values, false);
    query.ExcuteQuery(L"SELECT * FROM Win32_Service", L"Bogus", values, false);
    EXPECT_EQ(goodCounter.Added(), (wmitest::Pair{2, 0}));
    EXPECT_EQ(badCounter.Added(), (wmitest::Pair{1, 1}));
}

class FirmwireTest : public WmiQueryTest {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        CoUninitialize();
        WmiQueryTest::TearDown();
    }
};

TEST_F(FirmwireTest, ObjectPathOfTheFirstSelectedInstance) {
    ComPtr<IWbemServices> service;
    ASSERT_EQ(Firmwire::GetLocalWmiService(L"ROOT\\CIMV2", &service), 0);
    ASSERT_TRUE(service);
    struct Case {
        const wchar_t* query;
        const char* fail;
        int result;
        std::wstring path;
    } cases[] = {
        {L"SELECT * FROM Win32_Service WHERE Name LIKE 'Qr%'", nullptr, 0,
         L"\\\\DESKTOP-RELOCRA\\ROOT\\CIMV2:Win32_Service.Name=\"QrShareSvc\""},
        {L"SELECT * FROM Win32_Service WHERE Name = 'None'", nullptr, WMI_QUERY_NO_RESULT, L"kept"},
        {L"SELECT FROM", nullptr, WMI_QUERY_EXEC_FAILED, L"kept"},
        {L"SELECT * FROM Win32_Service", "IWbemClassObject::Get", WMI_QUERY_GET_FAILED, L"kept"},
    };
    for (const auto& c : cases) {
        if (c.fail)
            platform::testing::FailNext(c.fail, static_cast<DWORD>(WBEM_E_FAILED));
        std::wstring path = L"kept";
        EXPECT_EQ(Firmwire::GetClassObjectPath(service, c.query, path), c.result)
            << platform::WideToUtf8(c.query);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(FirmwireTest, InParameterObjectOfAMethod) {
    platform::wmi::RegisterMethod(
        L"ROOT\\CIMV2", L"Relocra_Item", L"Touch", {{L"When", CIM_STRING}}, {},
        [](IWbemClassObject*, IWbemClassObject*, IWbemClassObject*) { return S_OK; });
    ComPtr<IWbemServices> service;
    ASSERT_EQ(Firmwire::GetLocalWmiService(L"ROOT\\CIMV2", &service), 0);

    ComPtr<IWbemClassObject> in;
    ASSERT_EQ(Firmwire::CreateClassMethodObject(service.Get(), L"Relocra_Item", L"Touch", &in), 0);
    ASSERT_TRUE(in);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(in->Get(L"When", 0, &value, nullptr, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.vt, VT_NULL); // fresh and empty

    struct Case {
        const wchar_t* className;
        const wchar_t* method;
        const char* fail;
        int result;
    } cases[] = {
        {L"Relocra_Missing", L"Touch", nullptr, WMI_GET_CLASS_FAILED},
        {L"Relocra_Item", L"Touch", "IWbemServices::GetObject", WMI_GET_CLASS_FAILED},
        {L"Relocra_Item", L"Missing", nullptr, WMI_GET_METHOD_FAILED},
        {L"Relocra_Item", L"Touch", "IWbemClassObject::GetMethod", WMI_GET_METHOD_FAILED},
        {L"Relocra_Item", L"Touch", "IWbemClassObject::SpawnInstance", WMI_SPAWN_INSTANCE_FAILED},
    };
    for (const auto& c : cases) {
        if (c.fail)
            platform::testing::FailNext(c.fail, static_cast<DWORD>(WBEM_E_FAILED));
        ComPtr<IWbemClassObject> kept = in;
        EXPECT_EQ(Firmwire::CreateClassMethodObject(service.Get(), c.className, c.method, &kept), c.result)
            << platform::WideToUtf8(c.method);
        EXPECT_EQ(kept.Get(), in.Get());
    }
    platform::wmi::ClearMethods();
}

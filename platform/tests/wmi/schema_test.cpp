#include <gtest/gtest.h>

#include "wmi_fixture.h"

using namespace wmiservice;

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

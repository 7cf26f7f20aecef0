#include <gtest/gtest.h>

#include "wmi_fixture.h"

using namespace wmiservice;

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

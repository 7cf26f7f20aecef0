#include <gtest/gtest.h>

#include "platform/text.h"
#include "wmi_fixture.h"

using namespace wmiservice;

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

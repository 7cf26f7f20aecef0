#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"
#include "winerror.h"
#include "child_process.h"

using identity_test::CountDebugLines;
using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

TEST(SystemEnvironmentLanguage, TheLanguageConfigurationMapsExactNames) {
    struct Case {
        const wchar_t* locale;
        const wchar_t* language;
    } cases[] = {
        {L"zh-HK", L"zh-TW"}, {L"zh-hk", L"zh-hk"}, // exact, case-sensitive
        {L"en-GB", L"en-US"}, {L"pt-BR", L"pt-BR"}, // no entry: the locale itself
        {L"", L"en-US"},                            // no locale: the user language's fallback
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().Locale(c.locale, L"US"));
        EXPECT_EQ(SystemEnvironment::GetCurrentUserLanguage(), c.language) << std::wstring(c.locale);
    }
}

TEST(SystemEnvironmentLanguage, WithoutTheConfigurationTheLocaleStands) {
    ScopedMachine m(MachineBuilder().Locale(L"zh-HK", L"HK"));
    std::filesystem::remove(m.Map(kProgramDirW + L"\\config\\LanguageConfig.xml"));
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(SystemEnvironment::GetCurrentUserLanguage(), L"zh-HK");
    EXPECT_EQ(CountDebugLines(L"fail to get LanguageConfig full path."), 1);
    EXPECT_EQ(CountDebugLines(L"\\config\\LanguageConfig.xml(SystemEnvironment::GetCurrentUserLanguage)"), 1);
}

TEST(SystemEnvironmentLanguage, CultureAndUserLanguageFallBackDifferently) {
    {
        ScopedMachine m(MachineBuilder().Locale(L"", L""));
        EXPECT_EQ(SystemEnvironment::GetCulture(), "zh-CN");
        EXPECT_EQ(SystemEnvironment::GetUserLanguage(), L"en-US");
        EXPECT_EQ(SystemEnvironment().GetAreaCode(), "");
    }
    {
        ScopedMachine m(MachineBuilder().Locale(L"", L"").RegString(L"HKCU\\Control Panel\\International",
                                                                    L"LocaleName", L""));
        EXPECT_EQ(SystemEnvironment::GetCulture(), "zh-CN");
    }
    ScopedMachine m(MachineBuilder().Locale(L"fr-FR", L"FR"));
    EXPECT_EQ(SystemEnvironment::GetCulture(), "fr-FR");
    EXPECT_EQ(SystemEnvironment().GetAreaCode(), "FR");
}

TEST(SystemEnvironmentCountry, TheSaleCountry) {
    const wchar_t* account = L"HKCU\\Software\\Quarion\\QRID";
    struct Case {
        const wchar_t* oemString;
        const wchar_t* saleCountry; // null: absent
        const char* expected;
    } cases[] = {
        {L"$QUA000CN", L"FR", "CN"},   // a machine for China answers CN whatever the registry holds
        {L"$QUA000DE", L"FR", "FR"},   // elsewhere the account service's value wins
        {L"$QUA000DE", nullptr, "AT"}, // then the home location
        {L"$QUA000DE", L"", "AT"},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        builder.OemStrings({c.oemString}).Locale(L"de-AT", L"AT");
        if (c.saleCountry)
            builder.RegString(account, L"SaleCountry", c.saleCountry);
        ScopedMachine m(builder);
        EXPECT_EQ(SystemEnvironment().GetSaleCountry(), c.expected) << std::wstring(c.oemString);
    }
    ScopedMachine m(MachineBuilder().RegString(account, L"ServerCountry", L"SG"));
    EXPECT_EQ(SystemEnvironment().GetCountryFromRegistry("ServerCountry"), "SG");
    EXPECT_EQ(SystemEnvironment().GetCountryFromRegistry("servercountry"), "SG"); // names ignore case
    EXPECT_EQ(SystemEnvironment().GetCountryFromRegistry("Missing"), "");
    EXPECT_EQ(SystemEnvironment().GetCurrentUserServiceCountry(), "SG");
}

TEST(SystemEnvironmentLanguage, TheSystemDefaultLanguageMustFit) {
    ScopedMachine m(MachineBuilder().SystemLocale(L"en-US"));
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_TRUE(GetSystemDefaultLanguage(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "en-US");

    char small[3];
    EXPECT_FALSE(GetSystemDefaultLanguage(small, sizeof(small)));
    EXPECT_STREQ(small, "en"); // truncated
    EXPECT_TRUE(HasDebugLine(L"wcstombs_s copy language is fail!(GetSystemDefaultLanguage)\n"));

    EXPECT_FALSE(GetSystemDefaultLanguage(nullptr, 16));
    EXPECT_FALSE(GetSystemDefaultLanguage(buffer, 0));
    EXPECT_EQ(CountDebugLines(L"language is null;(GetSystemDefaultLanguage)\n"), 2);

    platform::testing::FailNext("GetSystemDefaultLocaleName", ERROR_INVALID_PARAMETER);
    std::strcpy(buffer, "kept");
    EXPECT_FALSE(GetSystemDefaultLanguage(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "kept");
    EXPECT_TRUE(HasDebugLine(L"System Language get is fail!(GetSystemDefaultLanguage)\n"));
}

} // namespace

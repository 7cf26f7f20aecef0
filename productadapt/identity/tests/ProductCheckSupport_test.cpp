#include "ProductCheckSupport.h"

#include <string>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "IdentityTestSupport.h"
#include "QrXMLDocument.h"
#include "windows.h"

using identity_test::CountDebugLines;
using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using identity_test::MachineOfProduct;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

bool SupportOf(const std::string& element) {
    QrXMLDocument document;
    EXPECT_EQ(document.Parse(element), 0);
    return ProductCheckSupport::IsFuncSupportMachine(document.RootElement());
}

TEST(ProductCheckSupportModel, TheSupportAttributeIsCaseSensitive) {
    {
        ScopedMachine m; // a model that is not identified
        ReloadIdentity();
        EXPECT_TRUE(SupportOf("<f/>"));
        EXPECT_TRUE(SupportOf("<f support=\"\"/>"));
        EXPECT_FALSE(SupportOf("<f support=\"Alder;Cedar;\"/>"));
        EXPECT_EQ(ProductCheckSupport::GetDeviceTypeEx(), "");
        EXPECT_EQ(CountDebugLines(L"fail to get product name. result:"), 1);
        EXPECT_EQ(ProductCheckSupport::GetProductNameForQrshare(), L"");
    }
    ScopedMachine m(MachineOfProduct(L"Alder"));
    ReloadIdentity();
    REQUIRE_MODEL("Alder");
    struct Case {
        const char* element;
        bool supported;
    } cases[] = {
        {"<f/>", true},
        {"<f support=\"Alder;Cedar;\"/>", true},
        {"<f support=\"alder;cedar;\"/>", false},
        {"<f support=\"Cedar;Alder\"/>", false}, // the name must be followed by ";"
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportOf(c.element), c.supported) << c.element;
}

TEST(ProductCheckSupportSound, TheDriverVersionComparesPartByPart) {
    const std::string both = "<QUARIONSOUND><support>quince;</support></QUARIONSOUND>\n"
                             "<AudioDevice><support>quince;</support></AudioDevice>\n";
    const std::string deviceOnly = "<AudioDevice><support>quince;</support></AudioDevice>\n";
    struct Case {
        const wchar_t* driver;
        const std::string& features;
        int result;
    } cases[] = {
        {L"3.16.5", both, 1}, // the third part is larger: the features decide
        {L"3.16.5", deviceOnly, 2},    {L"3.16.4.1", both, 1}, // equal
        {L"3.16.4", both, 1},                                  // only three parts are compared
        {L"3.9.0.0", both, 0},                                 // 9 is smaller than 16
        {L"3.16.4a.9", both, 0},                               // 4a reads as -1
        {L"3.16.3.99", deviceOnly, 0},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineOfProduct(L"Quince").AudioCard(L"Senary Audio", c.driver));
        WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\ProductFeature.xml"),
                   "<ProductFeature>" + c.features + "</ProductFeature>");
        ReloadIdentity();
        REQUIRE_MODEL("Quince");
        EXPECT_EQ(ProductCheckSupport::IsSupportQuarionSound(), c.result) << std::wstring(c.driver);
        EXPECT_EQ(CountDebugLines(L"Audio Card Name Get Error"), 0);
    }
    // Another card only says so; the features still decide.
    ScopedMachine m(MachineOfProduct(L"Quince").AudioCard(L"Other Audio", L"3.16.4.1"));
    WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\ProductFeature.xml"),
               "<ProductFeature>" + both + "</ProductFeature>");
    ReloadIdentity();
    EXPECT_EQ(ProductCheckSupport::IsSupportQuarionSound(), 1);
    EXPECT_TRUE(HasDebugLine(L"Audio Card Name Get Error, name = Other Audio"
                             L"(ProductCheckSupport::IsSupportQuarionSound)\n"));
}

TEST(ProductCheckSupportSound, AProductOutsideTheTableAsksTheFeaturesOnly) {
    ScopedMachine m(MachineBuilder().AudioCard(L"Senary Audio", L"1.0"));
    ReloadIdentity();
    EXPECT_EQ(ProductCheckSupport::IsSupportQuarionSound(), 0);
    EXPECT_TRUE(HasDebugLine(L"Not Support QUARION SOUND(ProductCheckSupport::IsSupportQuarionSound)\n"));
    EXPECT_EQ(CountDebugLines(L"src ="), 0);
}

TEST(ProductCheckSupportUpgrade, TheMachineValueWinsOverTheUserValue) {
    const wchar_t* machineKey = L"HKLM\\SOFTWARE\\Keelhouse\\setting";
    const wchar_t* userKey = L"HKCU\\SOFTWARE\\Quarion\\Orvane\\setting";
    struct Case {
        int machineValue; // -1: absent
        int userValue;
        bool open;
    } cases[] = {
        {0, 1, false}, // the machine value decides, even against the user's
        {5, 0, true},
        {-1, 1, true},
        {-1, 0, false},
        // Neither: the switch is open where the network-access feature is not supported (on a
        // machine whose features are not loaded, nowhere).
        {-1, -1, true},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (c.machineValue >= 0)
            builder.RegDword(machineKey, L"forceupdate", static_cast<DWORD>(c.machineValue));
        if (c.userValue >= 0)
            builder.RegDword(userKey, L"forceupdate", static_cast<DWORD>(c.userValue));
        ScopedMachine m(builder);
        ReloadIdentity();
        EXPECT_EQ(ProductCheckSupport::IsForceUpgradeSwitchOpen(), c.open)
            << c.machineValue << " " << c.userValue;
    }
    // A value that is not a 32-bit number is not read.
    ScopedMachine m(
        MachineBuilder().RegString(machineKey, L"forceupdate", L"0").RegDword(userKey, L"forceupdate", 0));
    ReloadIdentity();
    EXPECT_FALSE(ProductCheckSupport::IsForceUpgradeSwitchOpen());
}

TEST(ProductCheckSupportUpgrade, TheNetworkAccessFeatureClosesTheSwitch) {
    ScopedMachine m(MachineOfProduct(L"Alder").SmBios("secondarySku", L"SEC-CN-01"));
    WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\ProductFeature.xml"),
               "<ProductFeature><MIITNetworkAccessAuthentication><support>sec-cn-01;</support>"
               "</MIITNetworkAccessAuthentication></ProductFeature>");
    ReloadIdentity();
    REQUIRE_MODEL("Alder");
    EXPECT_FALSE(ProductCheckSupport::IsForceUpgradeSwitchOpen());
}

} // namespace

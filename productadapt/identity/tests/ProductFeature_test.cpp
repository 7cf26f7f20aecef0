#include "ProductFeature.h"

#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "IdentityTestSupport.h"
#include "ProductCheckSupport.h"
#include "SystemEnvironment.h"

using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using identity_test::MachineOfProduct;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::ProductFeature;

namespace {

const wchar_t* kFeatureFile = L"\\config\\product_adapter\\ProductFeature.xml";

void InstallFeatures(const ScopedMachine& m, const std::string& body) {
    WriteBytes(m.Map(kProgramDirW + kFeatureFile),
               "<?xml version=\"1.0\"?>\n<ProductFeature>\n" + body + "</ProductFeature>\n");
}

// The version gate refuses when the common package's version file is not the one the integrity list
// vouches for.
void BreakVersionGate(const ScopedMachine& m) {
    WriteBytes(m.Map(kProgramDirW + L"\\config\\AppUpdateStatus.xml"), "<config>changed</config>");
}

const ProductFeature& Features() {
    return ProductFeature::GetInstance();
}

TEST(ProductFeatureFile, SupportUnsupportAndNeither) {
    ScopedMachine m(MachineOfProduct(L"Alder"));
    InstallFeatures(m, "<btgpio><support>Alder;Cedar;</support></btgpio>\n"
                       "<wifigpio><unsupport>alder;</unsupport></wifigpio>\n"
                       "<cpupower><unsupport>birch;</unsupport></cpupower>\n"
                       "<energystar></energystar>\n"
                       "<setepp><support>xalder;</support></setepp>\n"
                       "<sqgdata><support>cedar;</support><unsupport>birch;</unsupport></sqgdata>\n"
                       "<aiminutes><support>alder;</support></aiminutes>\n");
    ReloadIdentity();
    REQUIRE_MODEL("Alder");
    struct Case {
        const char* key;
        bool supported;
    } cases[] = {
        {"btgpio", true},         // the list is lower-cased before the search
        {"wifigpio", false},      // listed as not supporting
        {"cpupower", true},       // not listed as not supporting
        {"energystar", false},    // neither child: not in the table
        {"setepp", true},         // a plain substring search: xalder; holds alder;
        {"sqgdata", false},       // support wins over unsupport
        {"aiminutes", true},      // a key without a getter
        {"keyboardLight", false}, // no element at all
    };
    for (const Case& c : cases) {
        bool value = !c.supported;
        EXPECT_EQ(Features().GetSupportFeature(c.key, value), 0) << c.key;
        EXPECT_EQ(value, c.supported) << c.key;
    }
    bool value = false;
    EXPECT_EQ(Features().GetBtGpioStatus(value), 0);
    EXPECT_TRUE(value);
    EXPECT_EQ(Features().GetEnergyStarStatus(value), 0);
    EXPECT_FALSE(value);
}

TEST(ProductFeatureFile, TheNetworkAccessKeyFollowsTheSecuritySku) {
    struct Case {
        const wchar_t* sku;
        bool supported;
        const char* list;
    } cases[] = {
        {L"ABC-1", true, "<support>abc-1;</support>"},
        {L"abc-1", true, "<support>ABC-1;</support>"},
        {L"ABC-2", false, "<support>abc-1;</support>"},
        {L"ABC-2", true, "<unsupport>abc-1;</unsupport>"},
        // A machine without a security SKU is in no list.
        {L"", false, "<support>abc-1;</support>"},
        {L"", true, "<unsupport>abc-1;</unsupport>"},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineOfProduct(L"Hazel").SmBios("secondarySku", c.sku));
        // The product name is not in the list: only the SKU decides.
        InstallFeatures(m, std::string("<MIITNetworkAccessAuthentication>") + c.list +
                               "</MIITNetworkAccessAuthentication>\n");
        ReloadIdentity();
        REQUIRE_MODEL("Hazel");
        bool value = !c.supported;
        EXPECT_EQ(Features().GetSupportMiitAuthentication(value), 0);
        EXPECT_EQ(value, c.supported) << std::wstring(c.sku) << " " << c.list;
        EXPECT_EQ(IsSupportMiitAuthentication(), c.supported);
    }
}

TEST(ProductFeatureFile, AFailedLoadAnswersFalseWithResultZero) {
    const std::string everything = "<integratedGraphics><unsupport>none;</unsupport></integratedGraphics>\n"
                                   "<btgpio><unsupport>none;</unsupport></btgpio>\n";
    // The gate refuses; and a machine whose model is not identified has no product name.
    for (bool gateRefuses : {true, false}) {
        ScopedMachine m(gateRefuses ? MachineOfProduct(L"Alder") : MachineBuilder());
        InstallFeatures(m, everything);
        if (gateRefuses)
            BreakVersionGate(m);
        ReloadIdentity();
        for (const char* key : {"btgpio", "integratedGraphics", "exscreen"}) {
            bool value = true;
            EXPECT_EQ(Features().GetSupportFeature(key, value), 0) << key;
            EXPECT_FALSE(value) << key;
        }
        bool value = true;
        EXPECT_EQ(Features().GetSupportIntegratedGraphics(value), 0);
        EXPECT_FALSE(value);
        EXPECT_FALSE(IsSupportMiitAuthentication());
        EXPECT_FALSE(SystemEnvironment::IsSupportDFSSearchFeature());
    }
}

TEST(ProductFeatureFile, TheFingerprintReaderCheckComesBeforeTheFile) {
    // Without a reader (and a security type the check applies to) the answer is false with the load
    // status; security types 10 and 32 leave the decision to the file.
    {
        ScopedMachine m(MachineOfProduct(L"Alder"));
        InstallFeatures(m, "<fingerprint><support>alder;</support></fingerprint>\n");
        BreakVersionGate(m);
        ReloadIdentity();
        bool value = true;
        EXPECT_EQ(Features().GetFingerprintStatus(value), -1);
        EXPECT_FALSE(value);
        EXPECT_FALSE(ProductCheckSupport::IsSupportFingerPrint());
        EXPECT_TRUE(
            HasDebugLine(L"result=-1IsSupportFingerPrint=0(ProductCheckSupport::IsSupportFingerPrint)\n"));
    }
    for (int secType : {10, 32}) {
        ScopedMachine m(MachineOfProduct(L"Alder").Fact("/smbios/secType", secType));
        InstallFeatures(m, "<fingerprint><support>alder;</support></fingerprint>\n");
        ReloadIdentity();
        REQUIRE_MODEL("Alder");
        bool value = false;
        EXPECT_EQ(Features().GetFingerprintStatus(value), 0);
        EXPECT_TRUE(value) << secType;
    }
}

TEST(ProductFeatureFile, ThePowerSafeAnswerFollowsTheProductNameAlone) {
    {
        ScopedMachine m; // no model: the answer is true with -7
        ReloadIdentity();
        bool value = false;
        EXPECT_EQ(Features().GetPowerSafeMgrStatus(value), -7);
        EXPECT_TRUE(value);
    }
    struct Case {
        const wchar_t* product;
        bool answer;
    } cases[] = {{L"TQ", false},    {L"Alder", false}, {L"Birch", false},
                 {L"Cedar", false}, {L"Hazel", true},  {L"alder", true}};
    for (const Case& c : cases) {
        ScopedMachine m(MachineOfProduct(c.product));
        ReloadIdentity();
        std::string name(c.product, c.product + std::wcslen(c.product));
        bool value = !c.answer;
        EXPECT_EQ(Features().GetPowerSafeMgrStatus(value), 0) << name;
        EXPECT_EQ(value, c.answer) << name;
    }
}

} // namespace

#include "MachineOSInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "Chassislink.h"
#include "DERegistry.h"
#include "IdentityTestSupport.h"
#include "MachineType.h"
#include "platform/text.h"
#include "windows.h"

using identity_test::HasDebugLine;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using ProductAdapt::MachineOSInfo;

namespace {

const wchar_t* kOemCacheKey = L"HKLM\\HARDWARE\\DESCRIPTION\\System\\Product";
const wchar_t* kCurrentVersionKey = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t* kBiosKey = L"HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS";

std::string Utf16File(const std::wstring& text) {
    return "\xFF\xFE" + platform::ToUtf16LE(text);
}

class MachineOSInfoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::ClearCaptured("debug");
        CDeviceId::Instance().SetDeviceId("");
    }
    void TearDown() override { CDeviceId::Instance().SetDeviceId(""); }
};

TEST_F(MachineOSInfoTest, OemVersionAndCVersion) {
    const std::string longText(63, 'A');
    struct Case {
        const char* name;
        std::optional<std::string> file; // the image's version file, byte for byte
        std::wstring cached;             // "Version" already in the registry
        std::wstring sku;
        std::string version;
        std::string cVersion;
    } cases[] = {
        {"nothing anywhere", std::nullopt, L"", L"", "", ""},
        {"nothing but a C-version SKU", std::nullopt, L"", L"C233", "", "C233"},
        {"ANSI file with suffix and CR LF", "AB-1234 1.0.2(C233)_x\r\n", L"", L"", "AB-1234 1.0.2(C233)",
         "C233"},
        {"SKU wins over the version", "AB-1234 1.0.2(C432)\r\n", L"", L"C233", "AB-1234 1.0.2(C432)", "C233"},
        {"lower-case SKU", "AB-1234 1.0.2(C432)", L"", L"c233", "AB-1234 1.0.2(C432)", "C432"},
        {"short SKU", "AB-1234 1.0.2(C432)", L"", L"C23", "AB-1234 1.0.2(C432)", "C432"},
        {"long SKU", "AB-1234 1.0.2(C432)", L"", L"C2334", "AB-1234 1.0.2(C432)", "C432"},
        {"UTF-16 file", Utf16File(L"  XY-5678 2.0.1(C001)_beta\r\n"), L"", L"", "XY-5678 2.0.1(C001)",
         "C001"},
        {"control characters inside", "A\tB\x7F-1 C12x C123", L"", L"", "AB-1 C12x C123", "C123"},
        {"first C-version from the left", "C1 C9999 C111", L"", L"", "C1 C9999 C111", "C999"},
        {"missing file keeps the cached value", std::nullopt, L"  OLD-1 C777_9", L"", "OLD-1 C777", "C777"},
        {"empty file keeps the cached value", "", L"OLD-1 C777", L"", "OLD-1 C777", "C777"},
        {"file replaces the cached value", "NEW-2 C555", L"OLD-1 C777", L"", "NEW-2 C555", "C555"},
        {"62 characters fit", std::nullopt, std::wstring(62, L'B'), L"", std::string(62, 'B'), ""},
        {"63 characters do not", longText, L"", L"", "", ""},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        builder.SmBios("sku", c.sku);
        if (c.file)
            builder.OemVersionFile(*c.file);
        if (!c.cached.empty())
            builder.RegString(kOemCacheKey, L"Version", c.cached);
        ScopedMachine m(builder);
        EXPECT_EQ(MachineOSInfo::GetVersion(), c.version) << c.name;
        EXPECT_EQ(MachineOSInfo::GetCVersion(), c.cVersion) << c.name;
    }
}

TEST_F(MachineOSInfoTest, VersionFileIsCopiedIntoTheRegistry) {
    ScopedMachine m(MachineBuilder().OemVersionFile("AB-1234 1.0.2(C233)_x\r\n"));
    EXPECT_EQ(MachineOSInfo::GetVersion(), "AB-1234 1.0.2(C233)");
    std::wstring cached;
    ASSERT_TRUE(DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\Product",
                                       L"Version", cached, KEY_ALL_ACCESS));
    EXPECT_EQ(cached, L"AB-1234 1.0.2(C233)_x\r\n");

    ScopedMachine bare;
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(MachineOSInfo::GetVersion(), "");
    EXPECT_TRUE(
        HasDebugLine(L"Registry GetValue fail(ProductAdapt::MachineOSInfo::GetVersionFromRegistry)\n"));
}

TEST_F(MachineOSInfoTest, WindowsVersionValues) {
    struct Case {
        const char* name;
        std::optional<DWORD> ubr;
        std::string buildVersion;
        std::string ubrText;
    } cases[] = {
        {"with UBR", 3803, "19045.3803", "3803"},
        {"UBR zero", 0, "19045.0", "0"},
        {"without UBR", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().OsBuild(19045, c.ubr, L"vb_release"));
        EXPECT_EQ(MachineOSInfo::GetOSCurrentBuildNumber(), "19045") << c.name;
        EXPECT_EQ(MachineOSInfo::GetOSUBR(), c.ubrText) << c.name;
        EXPECT_EQ(MachineOSInfo::GetOSBuildVersion(), c.buildVersion) << c.name;
        EXPECT_EQ(MachineOSInfo::GetOSBuildBranch(), "vb_release") << c.name;
        EXPECT_EQ(MachineOSInfo::GetOSVersion(), "Windows 10 Pro") << c.name;
    }
}

TEST_F(MachineOSInfoTest, WindowsVersionLengthLimits) {
    {
        ScopedMachine m(MachineBuilder()
                            .RegString(kCurrentVersionKey, L"ProductName", std::wstring(127, L'P'))
                            .RegString(kCurrentVersionKey, L"BuildBranch", std::wstring(128, L'b'))
                            .RegString(kCurrentVersionKey, L"CurrentBuildNumber", std::wstring(128, L'1')));
        EXPECT_EQ(MachineOSInfo::GetOSVersion(), std::string(127, 'P'));
        EXPECT_EQ(MachineOSInfo::GetOSBuildBranch(), "");
        EXPECT_TRUE(HasDebugLine(L"strcpy_s fail(ProductAdapt::MachineOSInfo::GetOSBuildBranch)\n"));
        EXPECT_EQ(MachineOSInfo::GetOSCurrentBuildNumber(), std::string(128, '1'));
    }
    {
        ScopedMachine m(MachineBuilder()
                            .Fact("/os/productName", nullptr)
                            .OsBuild(19045, 1, L"")
                            .RegString(kCurrentVersionKey, L"CurrentBuildNumber", std::wstring(129, L'1')));
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(MachineOSInfo::GetOSVersion(), "");
        EXPECT_TRUE(HasDebugLine(L"Get registry value fail(ProductAdapt::MachineOSInfo::GetOSVersion)\n"));
        EXPECT_EQ(MachineOSInfo::GetOSBuildBranch(), "");
        EXPECT_EQ(identity_test::CountDebugLines(L"GetOSBuildBranch"), 0);
        EXPECT_EQ(MachineOSInfo::GetOSCurrentBuildNumber(), "");
        EXPECT_EQ(MachineOSInfo::GetOSBuildVersion(), ".1"); // the revision alone, as Windows stores it
    }
}

TEST_F(MachineOSInfoTest, DeviceIdSources) {
    struct Case {
        const char* name;
        std::wstring registrySerial;
        std::wstring firmwareSerial;
        std::string id;
        std::string held; // what the hardware library holds afterwards
    } cases[] = {
        {"no serial anywhere", L"", L"", "21111111111111111111", ""},
        {"registry serial", L"REG-SN-1", L"FW-SN-1", "REG-SN-1", "REG-SN-1"},
        {"firmware serial", L"", L"FW-SN-1", "FW-SN-1", "FW-SN-1"},
        {"registry serial of 64 characters", std::wstring(64, L'S'), L"FW-SN-1", "21111111111111111111", ""},
        {"registry serial of 63 characters", std::wstring(63, L'S'), L"", std::string(63, 'S'),
         std::string(63, 'S')},
    };
    for (const auto& c : cases) {
        CDeviceId::Instance().SetDeviceId("");
        MachineBuilder builder;
        builder.SmBios("serialNumber", c.firmwareSerial);
        if (!c.registrySerial.empty())
            builder.RegString(kBiosKey, L"BIOSSerialNumber", c.registrySerial);
        ScopedMachine m(builder);
        EXPECT_EQ(MachineOSInfo::GetDeviceId(), c.id) << c.name;
        EXPECT_EQ(CDeviceId::Instance().GetDeviceId(), c.held) << c.name;
    }
}

TEST_F(MachineOSInfoTest, DeviceIdIsKeptOnceFoundAndTheFirmwareSerialIsRecorded) {
    ScopedMachine m(MachineBuilder().SmBios("serialNumber", L"FW-SN-2"));
    EXPECT_EQ(MachineOSInfo::GetDeviceId(), "FW-SN-2");
    std::wstring recorded;
    ASSERT_TRUE(DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS",
                                       L"BIOSSerialNumber", recorded, KEY_ALL_ACCESS));
    EXPECT_EQ(recorded, L"FW-SN-2");
    // The held identifier answers without the registry.
    ASSERT_TRUE(DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS",
                                       L"BIOSSerialNumber", std::wstring(L"OTHER"), KEY_ALL_ACCESS));
    EXPECT_EQ(MachineOSInfo::GetDeviceId(), "FW-SN-2");
}

TEST_F(MachineOSInfoTest, ServiceCountryPrecedence) {
    const wchar_t* account = L"HKCU\\Software\\Quarion\\QRID";
    struct Case {
        const char* name;
        std::optional<std::wstring> serverCountry;
        std::optional<std::wstring> saleCountry;
        std::wstring oemString;
        std::wstring geo;
        std::string country;
    } cases[] = {
        {"server country wins over a CN BIOS", L"DE", L"FR", L"$QUA000CN", L"JP", "DE"},
        {"CN BIOS wins over the sale country", std::nullopt, L"FR", L"$QUA000CN", L"JP", "CN"},
        {"an empty server country does not count", L"", L"FR", L"$QUA000CN", L"JP", "CN"},
        {"sale country elsewhere", std::nullopt, L"FR", L"$QUA000DE", L"JP", "FR"},
        {"home location last", std::nullopt, L"", L"$QUA000DE", L"JP", "JP"},
        {"no home location", std::nullopt, std::nullopt, L"$QUA000DE", L"", "US"},
        {"no OEM string counts as CN", std::nullopt, L"FR", L"", L"JP", "CN"},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        builder.Locale(L"en-US", c.geo)
            .OemStrings(c.oemString.empty() ? std::vector<std::wstring>{}
                                            : std::vector<std::wstring>{c.oemString});
        if (c.serverCountry)
            builder.RegString(account, L"ServerCountry", *c.serverCountry);
        if (c.saleCountry)
            builder.RegString(account, L"SaleCountry", *c.saleCountry);
        ScopedMachine m(builder);
        EXPECT_EQ(MachineOSInfo::GetCurrentUserServiceCountry(), c.country) << c.name;
    }
}

TEST_F(MachineOSInfoTest, BiosCountryCode) {
    struct Case {
        std::wstring oemString;
        std::wstring code;
    } cases[] = {
        {L"$QUA000UK", L"GB"}, {L"$QUA000KP", L"KR"}, {L"$QUA000DE", L"DE"}, {L"$QUA000DE-extra", L"DE"},
        {L"$QUA000D", L"CN"},  {L"#QUA000DE", L"CN"}, {L"$QUA00012", L"12"}, {L"", L"CN"},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().OemStrings({c.oemString}));
        EXPECT_EQ(ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode(), c.code) << c.oemString;
    }
    ScopedMachine none(MachineBuilder().WithoutSmBios());
    EXPECT_EQ(ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode(), L"CN");
}

TEST_F(MachineOSInfoTest, ConsoleUsersLocaleAndHomeLocation) {
    {
        ScopedMachine m(MachineBuilder().Locale(L"zh-CN", L"CN"));
        EXPECT_EQ(MachineOSInfo::GetUserLanguage(), L"zh-CN");
        EXPECT_EQ(MachineOSInfo::GetDeliveryAreaCode(), "CN");
    }
    {
        ScopedMachine m(MachineBuilder().Locale(L"", L""));
        EXPECT_EQ(MachineOSInfo::GetUserLanguage(), L"en-US");
        EXPECT_EQ(MachineOSInfo::GetDeliveryAreaCode(), "US");
    }
    {
        // The values of another user of the machine are not the console user's.
        ScopedMachine m(MachineBuilder().Locale(L"", L"").RegString(
            L"HKU\\S-1-5-21-1-2-3-1002\\Control Panel\\International", L"LocaleName", L"fr-FR"));
        EXPECT_EQ(MachineOSInfo::GetUserLanguage(), L"en-US");
    }
    {
        ScopedMachine m(
            MachineBuilder()
                .Locale(L"de-DE", L"\x00C4T")
                .RegString(L"HKCU\\Control Panel\\International\\Geo", L"Name", std::wstring(L"X\xD800")));
        EXPECT_EQ(MachineOSInfo::GetDeliveryAreaCode(), "US"); // no UTF-8 form
    }
    {
        ScopedMachine m(MachineBuilder().Locale(L"de-DE", L"\x00C4T"));
        EXPECT_EQ(MachineOSInfo::GetDeliveryAreaCode(), "\xC3\x84T"); // UTF-8, not ANSI
    }
}

} // namespace

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Chassislink.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

TEST(Chassislink, SmBiosStringsComeFromTheFirmwareFacts) {
    ScopedMachine m(MachineBuilder()
                        .SmBios("sku", L"C233")
                        .SmBios("family", L"MateBook X")
                        .SmBios("oemProductName", L"XYZ-W19")
                        .SmBios("secondarySku", L"SEC\x00E9")
                        .OemStrings({L"$QUA0001DE", L"second"})
                        .Fact("/smbios/brandType", 2)
                        .Fact("/smbios/auric", true)
                        .Fact("/smbios/secType", 32));
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    ASSERT_NE(smbios, nullptr);
    struct {
        std::wstring got, want;
    } cases[] = {
        {smbios->GetSysSKU(), L"C233"},
        {smbios->GetSysFamily(), L"MateBook X"},
        {smbios->GetOemProductName(), L"XYZ-W19"},
        {smbios->GetSysManufactor(), L"Quarion"},
        {smbios->GetSysProductName(), L"Relocra Reference PC"},
        {smbios->GetBIOSSysVersion(), L"1.00"},
        {smbios->GetOemString1(), L"$QUA0001DE"},
        {smbios->GetSecSKU(), L"SEC\x00E9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    EXPECT_EQ(smbios->GetSecSkuA(), "SEC\xE9"); // ANSI, code page 1252
    EXPECT_EQ(smbios->GetBrandType(), BRAND_TYPE_WISELINE);
    EXPECT_TRUE(smbios->IsAuricDevice());
    EXPECT_EQ(smbios->GetSecType(), 32);
}

TEST(Chassislink, AbsentFactsAnswerEmptyOrNull) {
    {
        ScopedMachine m(MachineBuilder().SmBios("manufacturer", L"").SmBios("serialNumber", L""));
        SmBiosHelper* smbios = SmBiosHelper::GetInstance();
        ASSERT_NE(smbios, nullptr);
        EXPECT_EQ(smbios->GetSysManufactor(), L"");
        EXPECT_EQ(smbios->GetSysSKU(), L"");
        EXPECT_EQ(smbios->GetOemString1(), L"");
        EXPECT_EQ(smbios->GetSecSkuA(), "");
        EXPECT_FALSE(smbios->IsAuricDevice());
        DeviceConsumerType type = CONSUMER_TYPE_UNKNOWN;
        EXPECT_FALSE(smbios->GetComsumerType(type));
        EXPECT_EQ(Baseboard().GetBIOSSerialNumber(), L"");
        EXPECT_EQ(Biometric().GetHardwareId(), L"");
        EXPECT_EQ(Bluetooth().GetDriverVersion(), L"");
        char buffer[70] = {};
        EXPECT_EQ(SystemInfo().GetDeviceSerialNumberEx(buffer, sizeof(buffer)), SN_NOT_AVAILABLE);
    }
    {
        ScopedMachine m(MachineBuilder().WithoutSmBios());
        EXPECT_EQ(SmBiosHelper::GetInstance(), nullptr);
    }
}

TEST(Chassislink, DeviceSerialFillsTheCallersBuffer) {
    ScopedMachine m(MachineBuilder().SmBios("serialNumber", L"SN-0042"));
    struct {
        int size;
        bool nullBuffer;
        SNErrorCode code;
        const char* text;
    } cases[] = {
        {70, false, SN_SUCCESS, "SN-0042"},   {8, false, SN_SUCCESS, "SN-0042"},
        {7, false, SN_BUFFER_TOO_SMALL, ""},  {0, false, SN_INVALID_PARAMETER, ""},
        {70, true, SN_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        char buffer[70] = {};
        EXPECT_EQ(SystemInfo().GetDeviceSerialNumberEx(c.nullBuffer ? nullptr : buffer, c.size), c.code)
            << c.size;
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(Baseboard().GetBIOSSerialNumber(), L"SN-0042");
}

TEST(Chassislink, WifiCardVendorAndPciIds) {
    struct {
        const char* vendor;
        WifiCardManuType type;
        const wchar_t* pciVendor;
    } cases[] = {
        {"Intel", WifiCardManuType::Intel, L"VEN_8086"},
        {"realtek", WifiCardManuType::Realtek, L"VEN_10EC"},
        {"Qualcomm", WifiCardManuType::Qualcomm, L"VEN_17CB"},
        {"MediaTek", WifiCardManuType::Unknown, nullptr},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().WifiCard(c.vendor, L"Wireless Card", L"22.190.0.4"));
        EXPECT_EQ(NetworkAdapter().GetWifiManuType(), c.type) << c.vendor;
        std::vector<std::wstring> ids = NetworkCard().GetAllPciHardId();
        if (c.pciVendor) {
            ASSERT_EQ(ids.size(), 1u) << c.vendor;
            EXPECT_NE(ids[0].find(c.pciVendor), std::wstring::npos) << c.vendor;
        } else {
            EXPECT_TRUE(ids.empty()) << c.vendor;
        }
        std::unique_ptr<NetworkCard> card(NetworkCard::Create(NetworkCard::kWifiCard));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->GetDisplayName(), L"Wireless Card");
        EXPECT_EQ(card->GetDriverVersion(), L"22.190.0.4");
    }
    ScopedMachine listed(
        MachineBuilder().PciHardwareIds({L"PCI\\VEN_8086&DEV_A0F0", L"PCI\\VEN_10DE&DEV_1F9D"}));
    EXPECT_EQ(NetworkCard().GetAllPciHardId().size(), 2u);

    ScopedMachine none(MachineBuilder().WithoutWifiCard());
    EXPECT_EQ(NetworkCard::Create(NetworkCard::kWifiCard), nullptr);
    EXPECT_EQ(NetworkAdapter().GetWifiManuType(), WifiCardManuType::Unknown);
    EXPECT_TRUE(NetworkCard().GetAllPciHardId().empty());
}

TEST(Chassislink, DeviceFactsAndTheDeviceIdHolder) {
    ScopedMachine m(MachineBuilder()
                        .SystemDpi(144)
                        .AudioCard(L"Realtek High Definition Audio", L"6.0.9235.1")
                        .FingerprintReader(L"USB\\VID_27C6&PID_55A4")
                        .BluetoothDriver(L"22.190.0.2")
                        .Fact("/smbios/consumerType", 4));
    EXPECT_EQ(SystemInfo().GetSystemDPI(), 144);
    EXPECT_EQ(AudioCard().GetAudioCardName(), L"Realtek High Definition Audio");
    EXPECT_EQ(AudioCard().GetDriverVersion(), L"6.0.9235.1");
    EXPECT_EQ(Biometric().GetHardwareId(), L"USB\\VID_27C6&PID_55A4");
    EXPECT_EQ(Bluetooth().GetDriverVersion(), L"22.190.0.2");
    DeviceConsumerType type = CONSUMER_TYPE_UNKNOWN;
    EXPECT_TRUE(SmBiosHelper::GetInstance()->GetComsumerType(type));
    EXPECT_EQ(type, 4);
    EXPECT_TRUE(SystemEnvironmentInfo::IsWin64OS());

    CDeviceId::Instance().SetDeviceId("");
    EXPECT_EQ(CDeviceId::Instance().GetDeviceId(), "");
    CDeviceId::Instance().SetDeviceId("PF2ABCDE");
    EXPECT_EQ(CDeviceId::Instance().GetDeviceId(), "PF2ABCDE");
    CDeviceId::Instance().SetDeviceId("");
}

TEST(Chassislink, IsFileUnicodeLooksForTheLittleEndianMark) {
    ScopedMachine m;
    struct {
        const char* name;
        std::string bytes;
        bool unicode;
    } cases[] = {
        {"le.txt",
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         true},
        {"mark-only.txt", "\xFF\xFE", true},
        {"be.txt", std::string("\xFE\xFF\0A", 4), false},
        {"ansi.txt", "AB-1234", false},
        {"short.txt", "\xFF", false},
        {"empty.txt", "", false},
    };
    for (const auto& c : cases) {
        platform::testing::WriteBytes(
            m.Map(L"C:\\Temp\\" + std::wstring(c.name, c.name + std::strlen(c.name))), c.bytes);
        EXPECT_EQ(SystemEnvironmentInfo::IsFileUnicode(std::string("c:\\temp\\") + c.name), c.unicode)
            << c.name;
    }
    EXPECT_FALSE(SystemEnvironmentInfo::IsFileUnicode("C:\\Temp\\missing.txt"));
}

TEST(Chassislink, WifiAndBluetoothPresence) {
    struct Case {
        bool wifi;
        bool bluetooth;
        bool unsupported;
    } cases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (c.wifi)
            builder.WifiCard("Intel");
        else
            builder.WithoutWifiCard();
        if (c.bluetooth)
            builder.BluetoothDriver(L"1.0");
        ScopedMachine m(builder);
        EXPECT_EQ(SmBiosHelper::GetInstance()->IsUnsupportWifiAndBT(), c.unsupported)
            << c.wifi << c.bluetooth;
    }
}

} // namespace

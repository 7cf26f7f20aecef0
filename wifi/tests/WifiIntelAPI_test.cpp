// The Intel backend over its library, found through the software-component device or the PROSet
// registry value and loaded by full path only; and a hosted network on the band and channel the country
// rules choose through it.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "LegacyAP.h"
#include "SoftAPManager.h"
#include "WifiIntelAPI.h"
#include "WifiTestKit.h"
#include "murocapi.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"
#include "platform/wifi_vendor.h"
#include "winreg.h"

using namespace wifi_test;
using namespace VivuzudUve;
namespace air = platform::air;

namespace {

const std::wstring PROSET_KEY = L"HKLM\\SOFTWARE\\Intel\\Wireless";
const std::wstring PROSET_FOLDER = L"C:\\Program Files\\Intel\\WiFi\\bin\\";
const std::wstring PIE_FOLDER = L"C:\\Program Files\\Intel\\Intel(R) Wireless Bluetooth(R)\\PIE";
const std::wstring PIE_DRIVER = L"{4d36e97d-e325-11ce-bfc1-08002be10318}\\0042";
const std::wstring CLASS_KEY = L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\";

struct Head {
    uint32_t word, size;
    uint8_t zero[8];
    int32_t adapter;
};

Head LastHead(const char* function) {
    uint8_t bytes[16];
    Head head{};
    MurocApiTest_LastHead(function, bytes, &head.adapter);
    std::memcpy(&head.word, bytes, 4);
    std::memcpy(&head.size, bytes + 4, 4);
    std::memcpy(head.zero, bytes + 8, 8);
    return head;
}

void ExpectHead(const char* function, uint32_t size, int32_t adapter) {
    SCOPED_TRACE(function);
    Head head = LastHead(function);
    EXPECT_EQ(head.word, 156u);
    EXPECT_EQ(head.size, size);
    EXPECT_EQ(std::memcmp(head.zero, "\0\0\0\0\0\0\0\0", 8), 0);
    EXPECT_EQ(head.adapter, adapter);
}

class IntelTest : public TwoPcs {
  protected:
    void SetUp() override {
        TwoPcs::SetUp();
        MurocApiTest_Reset();
    }
    void TearDown() override {
        MurocApiTest_Reset();
        TwoPcs::TearDown();
    }
    // An Intel machine as the new PC, the current machine; extra adds facts or registry values.
    void UseIntelPc(const std::function<void(platform::testing::MachineBuilder&)>& extra = {}) {
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
        platform::testing::MachineBuilder builder;
        builder.ComputerName(L"NEW-PC").WifiCard("Intel");
        if (extra)
            extra(builder);
        newPc_ = builder.Build();
        platform::Machine::Use(newPc_);
    }
    // The library's file installed in a folder of the current machine.
    static void Install(const std::wstring& folder) {
        auto mapped = platform::MapPath(folder + L"murocapi.dll");
        ASSERT_TRUE(mapped);
        platform::testing::WriteBytes(*mapped, "MZ");
    }
    static std::function<void(platform::testing::MachineBuilder&)> PieDevice(const std::wstring& hint) {
        return [hint](platform::testing::MachineBuilder& b) {
            nlohmann::json device = {{"class", "System"},
                                     {"description", "Intel(R) Wireless Bluetooth(R)"},
                                     {"hardwareIds", {"SWC\\VID_8086&PID_PIE&SID_0001", "SWC\\VID_8086"}},
                                     {"driver", platform::WideToUtf8(PIE_DRIVER)}};
            b.Fact("/devices", nlohmann::json::array({device}));
            b.RegString(CLASS_KEY + PIE_DRIVER, L"PiePathHint", hint);
        };
    }
};

TEST_F(IntelTest, LibraryFromThePROSetFolderTakesEachChannelRequest) {
    // The folder as Intel stores it, and one stored without its final separator.
    for (std::wstring stored : {PROSET_FOLDER, std::wstring(L"C:\\Intel\\WiFi\\bin")}) {
        SCOPED_TRACE(platform::WideToUtf8(stored));
        MurocApiTest_Reset();
        int32_t handles[] = {0x10, 0x20, 0x30}, inUse[] = {1, 0, 1};
        MurocApiTest_SetAdapters(3, handles, inUse);
        UseIntelPc([&](auto& b) { b.RegString(PROSET_KEY, L"PROSetBinDir", stored); });
        Install(stored.back() == L'\\' ? stored : stored + L"\\");

        WifiIntelAPI intel;
        EXPECT_EQ(IntelLibrarySource(), 1);
        EXPECT_EQ(intel.LastErrorCode(), 0);
        EXPECT_EQ(intel.AdapterHandle(), 0x30) << "the last adapter in use";
        ExpectHead("WifiGetAdapterList", 25124, 0);

        _GO_SUPPORTTED_CHANNELS channels{};
        ASSERT_EQ(intel.GetSupportedChannels(&channels), 0);
        EXPECT_EQ(channels.countryCode, 0x5553);
        EXPECT_EQ(channels.count, 24);
        ExpectHead("WifiPanQuerySupportedChannels", 4, 0x30);

        _INTEL_GO_PREFERRED_CHANNEL preferred{};
        preferred.head = 1;
        preferred.band5 = {1, 1, 2, {40, 44}};
        ASSERT_EQ(intel.SetPreferredChannelSettings(&preferred), 0);
        ExpectHead("WifiPanSetPreferredChannelSettings", 532, 0x30);
        auto set = platform::wifi_vendor::LastPreferred();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->band, 5);
        EXPECT_EQ(set->channels, (std::vector<int>{40, 44}));

        _GO_OPERATION_CHANNEL_SETTING setting{};
        ASSERT_EQ(intel.GetPreferredChannelSetting(&setting), 0);
        EXPECT_EQ(setting.bytes[8], 40);
        ExpectHead("WifiPanQueryPreferredChannelSetting", 16, 0x30);

        ASSERT_EQ(intel.ResetPreferredChannelSettings(), 0);
        ExpectHead("WifiPanResetPreferredChannelSettings", 0, 0x30);
        EXPECT_FALSE(platform::wifi_vendor::LastPreferred());
        for (const char* unused : {"WifiPanSetDiscoveryFilter", "WifiPanReSetDiscoveryFilter",
                                   "WifiLegacyGoSetScanFilter", "WifiPanReSetLegacyGoScanFilter"})
            EXPECT_EQ(MurocApiTest_Calls(unused), 0) << unused;
    }
}

TEST_F(IntelTest, SoftwareComponentDeviceNamesTheFolderFirst) {
    int32_t handles[] = {0x51, 0x52}, inUse[] = {0, 1};
    MurocApiTest_SetAdapters(2, handles, inUse);
    UseIntelPc([](auto& b) {
        PieDevice(PIE_FOLDER)(b);
        b.RegString(PROSET_KEY, L"PROSetBinDir", PROSET_FOLDER); // no library there
    });
    Install(PIE_FOLDER + L"\\");
    WifiIntelAPI intel;
    EXPECT_EQ(IntelLibrarySource(), 2);
    EXPECT_EQ(intel.AdapterHandle(), 0x51) << "the first adapter of the list, in use or not";
    _GO_SUPPORTTED_CHANNELS channels{};
    ASSERT_EQ(intel.GetSupportedChannels(&channels), 0);
    ExpectHead("WifiPanQuerySupportedChannels", 258, 0x51);
    EXPECT_EQ(channels.count, 24);
}

TEST_F(IntelTest, NoLibraryGivesItsErrorCodeAndNothingIsLoadedByBareName) {
    struct Case {
        const char* name;
        std::function<void(platform::testing::MachineBuilder&)> machine;
        std::vector<std::wstring> installed;
        int error;
    } cases[] = {
        {"nothing anywhere", {}, {}, -71},
        {"file in the default folder, registry unreadable", {}, {PROSET_FOLDER}, -75},
        {"registry folder without the file",
         [](auto& b) { b.RegString(PROSET_KEY, L"PROSetBinDir", L"C:\\Intel\\Missing\\"); },
         {L"C:\\Program Files\\Quarion\\Relocra\\", L"C:\\Windows\\System32\\"},
         -72},
        {"relative registry folder",
         [](auto& b) { b.RegString(PROSET_KEY, L"PROSetBinDir", L"Intel\\"); },
         {L"C:\\Program Files\\Quarion\\Relocra\\Intel\\", L"C:\\Program Files\\Quarion\\Relocra\\"},
         -72},
        // 511 characters and the separator no longer fit the path buffer: the hint is not used, and
        // the library is not looked for by its bare name in the program's or the system folder.
        {"software-component hint too long",
         PieDevice(L"C:\\" + std::wstring(508, L'x')),
         {L"C:\\Program Files\\Quarion\\Relocra\\", L"C:\\Windows\\System32\\"},
         -72},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MurocApiTest_Reset();
        UseIntelPc(c.machine);
        for (const auto& folder : c.installed)
            Install(folder);
        WifiIntelAPI intel;
        EXPECT_FALSE(intel.LibraryLoaded());
        EXPECT_EQ(intel.LastErrorCode(), c.error);
        EXPECT_EQ(intel.AdapterHandle(), -1);
        EXPECT_EQ(MurocApiTest_Calls("WifiGetAdapterList"), 0);
        _INTEL_GO_PREFERRED_CHANNEL preferred{};
        _GO_OPERATION_CHANNEL_SETTING setting{};
        EXPECT_EQ(intel.SetPreferredChannelSettings(&preferred), -1);
        EXPECT_EQ(intel.ResetPreferredChannelSettings(), -1);
        EXPECT_EQ(intel.GetPreferredChannelSetting(&setting), c.error) << "the stored code";
    }
}

TEST_F(IntelTest, ChannelQueryRetriesTheLookupWhileNoLibraryIsLoaded) {
    UseIntelPc();
    Install(PROSET_FOLDER);
    WifiIntelAPI intel;
    EXPECT_EQ(intel.LastErrorCode(), -75);
    _GO_SUPPORTTED_CHANNELS channels{};
    EXPECT_EQ(intel.GetSupportedChannels(&channels), -1);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Intel\\Wireless", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring folder = PROSET_FOLDER;
    RegSetValueExW(key, L"PROSetBinDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    EXPECT_EQ(intel.GetSupportedChannels(&channels), 0);
    EXPECT_TRUE(intel.LibraryLoaded());
    EXPECT_EQ(channels.count, 24);
}

TEST_F(IntelTest, AdapterListWithoutAnAdapterInUse) {
    UseIntelPc([](auto& b) { b.RegString(PROSET_KEY, L"PROSetBinDir", PROSET_FOLDER); });
    Install(PROSET_FOLDER);
    {
        int32_t handles[] = {0x10, 0x20}, inUse[] = {0, 0};
        MurocApiTest_SetAdapters(2, handles, inUse);
        WifiIntelAPI intel;
        EXPECT_FALSE(intel.LibraryLoaded()) << "unloaded again";
        EXPECT_EQ(intel.LastErrorCode(), -76);
        EXPECT_EQ(intel.AdapterHandle(), -1);
    }
    {
        // No list at all: the library stays loaded without its entry points.
        MurocApiTest_SetAdapters(0, nullptr, nullptr);
        WifiIntelAPI intel;
        EXPECT_TRUE(intel.LibraryLoaded());
        EXPECT_EQ(intel.AdapterHandle(), -1);
        EXPECT_EQ(intel.LastErrorCode(), 0);
        _GO_SUPPORTTED_CHANNELS channels{};
        EXPECT_EQ(intel.GetSupportedChannels(&channels), -1);
        EXPECT_EQ(MurocApiTest_Calls("WifiPanQuerySupportedChannels"), 0);
    }
}

TEST_F(IntelTest, PreferredChannelQueryIsTriedTwice) {
    UseIntelPc([](auto& b) { b.RegString(PROSET_KEY, L"PROSetBinDir", PROSET_FOLDER); });
    Install(PROSET_FOLDER);
    WifiIntelAPI intel;
    platform::wifi_vendor::SetPreferred({2, {6}});
    _GO_OPERATION_CHANNEL_SETTING setting{};

    MurocApiTest_FailPreferredQueries(2);
    EXPECT_EQ(intel.GetPreferredChannelSetting(&setting), -74);
    EXPECT_EQ(intel.LastErrorCode(), -74);
    EXPECT_EQ(MurocApiTest_Calls("WifiPanQueryPreferredChannelSetting"), 2);

    MurocApiTest_FailPreferredQueries(1);
    EXPECT_EQ(intel.GetPreferredChannelSetting(&setting), 0);
    EXPECT_EQ(intel.LastErrorCode(), 0) << "a success clears the stored code";
    EXPECT_EQ(setting.bytes[8], 6);
    EXPECT_EQ(MurocApiTest_Calls("WifiPanQueryPreferredChannelSetting"), 4);
}

TEST_F(IntelTest, HostedNetworkGoesOnTheBandAndChannelTheRulesChoose) {
    struct Case {
        const char* country;
        const wchar_t* bios;
        uint8_t want5G;
        int band, channel;
    } cases[] = {{"US", L"US", 1, 5, 36}, {"DE", L"US", 1, 2, 1}, {"US", L"GB", 1, 2, 1}};
    platform::clock::SetScale(PUBLISHER_SCALE);
    for (auto& c : cases) {
        SCOPED_TRACE(c.country);
        UseIntelPc([&](auto& b) {
            b.RegString(PROSET_KEY, L"PROSetBinDir", PROSET_FOLDER)
                .Fact("/wifi/country", c.country)
                .OemStrings({std::wstring(L"$QUA000") + c.bios});
        });
        Install(PROSET_FOLDER);
        delete ReplaceWifiBackendForTest(new WifiIntelAPI);
        SoftAPInfo info;
        info.ssid = SSID;
        info.passphrase = KEY;
        info.use5G = c.want5G;
        ASSERT_EQ(SoftAPManager::GetInstance()->CreateSoftAP(info), 0);
        platform::Machine::Use(oldPc_);
        auto networks = air::Networks();
        ASSERT_EQ(networks.size(), 1u);
        EXPECT_EQ(networks[0].band, c.band);
        EXPECT_EQ(networks[0].channel, c.channel);
        EXPECT_EQ(air::Join(SSID, "WPA2PSK", "AES", KEY), air::JoinError::None);
        air::Leave();
        platform::Machine::Use(newPc_);
        SoftAPManager::GetInstance()->DestroySoftAP();
        ASSERT_TRUE(WaitFor([] { return air::Networks().empty(); }));
        ASSERT_TRUE(WaitFor([] { return LegacyAP::GetInstance()->GetLegacyAPStatus() == Stopped; }));
        ASSERT_TRUE(PublisherSettled());
        EXPECT_FALSE(platform::wifi_vendor::LastPreferred()) << "destroying resets the preferred channels";
    }
    delete ReplaceWifiBackendForTest(nullptr);
}

} // namespace

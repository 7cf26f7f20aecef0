// The Realtek backend over the library's ordinals, and a hosted network on the band and channel the
// country rules choose through it.
#include <cstring>

#include <gtest/gtest.h>

#include "LegacyAP.h"
#include "RealtekWiFi.h"
#include "SoftAPManager.h"
#include "WifiRealtekAPI.h"
#include "WifiTestKit.h"
#include "platform/wifi_vendor.h"
#include "winrt/wifidirect.h"

using namespace wifi_test;
using namespace VivuzudUve;
namespace air = platform::air;

namespace {

class RealtekTest : public TwoPcs {
  protected:
    void UseNewPc(const std::string& country, const std::wstring& bios) {
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
        newPc_ = platform::testing::MachineBuilder()
                     .ComputerName(L"NEW-PC")
                     .WifiCard("Realtek")
                     .Fact("/wifi/country", country)
                     .OemStrings({L"$QUA000" + bios})
                     .Build();
        platform::Machine::Use(newPc_);
    }
};

TEST_F(RealtekTest, EmptyChannelAnswerRestartsTheLibraryOnce) {
    UseNewPc("US", L"US");
    WifiRealtekAPI realtek;
    int inits = RealtekWiFiTest_Initialised(), uninits = RealtekWiFiTest_Uninitialised();
    _GO_SUPPORTTED_CHANNELS channels{};
    RealtekWiFiTest_AnswerEmpty(1);
    EXPECT_EQ(realtek.GetSupportedChannels(&channels), 0);
    EXPECT_EQ(channels.countryCode, 0x5553);
    EXPECT_EQ(channels.count, 24);
    EXPECT_EQ(RealtekWiFiTest_Initialised(), inits + 1);
    EXPECT_EQ(RealtekWiFiTest_Uninitialised(), uninits + 1);

    std::memset(&channels, 0, sizeof(channels));
    RealtekWiFiTest_AnswerEmpty(2);
    EXPECT_EQ(realtek.GetSupportedChannels(&channels), 0);
    EXPECT_EQ(channels.count, 0) << "the second empty answer is the caller's";
    EXPECT_EQ(RealtekWiFiTest_Initialised(), inits + 2);
}

TEST_F(RealtekTest, PreferredChannelIsSetReadAndReset) {
    UseNewPc("US", L"US");
    WifiRealtekAPI realtek;
    _INTEL_GO_PREFERRED_CHANNEL preferred{};
    preferred.head = 1;
    preferred.band5 = {1, 1, 2, {40, 44}};
    EXPECT_EQ(realtek.SetPreferredChannelSettings(&preferred), 0);
    _GO_OPERATION_CHANNEL_SETTING setting{};
    EXPECT_EQ(realtek.GetPreferredChannelSetting(&setting), 0);
    EXPECT_EQ(setting.bytes[8], 40);
    EXPECT_EQ(realtek.ResetPreferredChannelSettings(), 0);
    EXPECT_EQ(realtek.GetPreferredChannelSetting(&setting), -74);
}

TEST_F(RealtekTest, HostedNetworkGoesOnTheBandAndChannelTheRulesChoose) {
    struct Case {
        const char* country;
        const wchar_t* bios;
        uint8_t want5G;
        int band, channel;
    } cases[] = {{"US", L"US", 1, 5, 36}, {"DE", L"US", 1, 2, 1}, {"US", L"GB", 1, 2, 1}};
    platform::clock::SetScale(PUBLISHER_SCALE);
    for (auto& c : cases) {
        SCOPED_TRACE(c.country);
        UseNewPc(c.country, c.bios);
        delete ReplaceWifiBackendForTest(new WifiRealtekAPI);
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

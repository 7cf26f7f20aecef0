// Channel selection against a recording backend: the exact preferred-channel record the driver is
// given for each country, band wish and BIOS country, or no call at all; the supported-channel lists.
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "ChannelSelect.h"
#include "CommonAPI.h"
#include "WifiAPI.h"
#include "machine_builder.h"
#include "platform/machine.h"

using namespace VivuzudUve;

namespace {

class RecordingBackend : public IWifiInterface {
  public:
    int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) override {
        if (fail)
            return -5;
        channels->countryCode = country;
        channels->count = static_cast<uint8_t>(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            channels->channels[i] = static_cast<uint8_t>(list[i]);
        return 0;
    }
    int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) override {
        ++sets;
        set = *preferred;
        return 0;
    }
    int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING*) override { return 0; }
    int ResetPreferredChannelSettings() override { return 0; }

    bool fail = false;
    int16_t country = 0;
    std::vector<int> list;
    int sets = 0;
    _INTEL_GO_PREFERRED_CHANNEL set{};
};

int16_t Cc(const char* code) {
    return static_cast<int16_t>((code[0] << 8) | code[1]);
}

class ChannelSelectTest : public ::testing::Test {
  protected:
    void UseBios(const std::wstring& code) {
        root_ = platform::testing::MachineBuilder().OemStrings({L"$QUA000" + code}).Build();
        platform::Machine::Use(root_);
    }
    void SetUp() override {
        UseBios(L"CN");
        backend_ = new RecordingBackend;
        old_ = ReplaceWifiBackendForTest(backend_);
    }
    void TearDown() override {
        delete ReplaceWifiBackendForTest(old_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::vector<int> Channels(const _INTEL_GO_PREFERRED_CHANNEL_PART& part) {
        return std::vector<int>(part.channels, part.channels + part.count);
    }
    RecordingBackend* backend_ = nullptr;
    IWifiInterface* old_ = nullptr;
    std::filesystem::path root_;
};

const std::vector<int> ALL = {1, 2, 6, 11, 12, 13, 36, 40, 44, 48, 52, 149, 161, 165};

TEST_F(ChannelSelectTest, CountryBandWishAndBiosDecideTheRecord) {
    struct Case {
        const char* country;
        bool want5G;
        const wchar_t* bios;
        std::optional<int> band; // none: no call; 0 2.4 GHz; 1 5 GHz
        std::vector<int> channels;
    } cases[] = {
        {"RS", true, L"CN", 0, {1, 2, 6, 11}},
        {"DE", true, L"CN", 0, {1, 2, 6, 11}},
        {"US", true, L"us", 1, {36, 40, 44, 48, 52, 149, 161}},
        {"CN", true, L"GB", 0, {1, 2, 6, 11}},
        {"JP", true, L"US", std::nullopt, {}},
        {"JP", false, L"US", 0, {1, 2, 6, 11}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.country) + (c.want5G ? " 5G" : " 2.4G"));
        UseBios(c.bios);
        backend_->country = Cc(c.country);
        backend_->list = ALL;
        backend_->sets = 0;
        EXPECT_EQ(ChannelSelect::SetAPFrequence(c.want5G), 0);
        if (!c.band) {
            EXPECT_EQ(backend_->sets, 0);
            continue;
        }
        ASSERT_EQ(backend_->sets, 1);
        auto& r = backend_->set;
        EXPECT_EQ(r.head, 1u);
        auto& on = *c.band == 0 ? r.band24 : r.band5;
        auto& off = *c.band == 0 ? r.band5 : r.band24;
        EXPECT_EQ(on.present, 1u);
        EXPECT_EQ(on.band, static_cast<uint32_t>(*c.band));
        EXPECT_EQ(Channels(on), c.channels);
        _INTEL_GO_PREFERRED_CHANNEL_PART zero{};
        EXPECT_EQ(std::memcmp(&off, &zero, sizeof(zero)), 0);
    }
}

TEST_F(ChannelSelectTest, DriverWithoutChannelsGetsTheDefaultChannel) {
    UseBios(L"US");
    backend_->country = Cc("US");
    ChannelSelect::SetAPFrequence(true);
    ASSERT_EQ(backend_->sets, 1);
    EXPECT_EQ(Channels(backend_->set.band5), std::vector<int>{36});
    backend_->country = Cc("JP");
    ChannelSelect::SetAPFrequence(false);
    ASSERT_EQ(backend_->sets, 2);
    EXPECT_EQ(Channels(backend_->set.band24), std::vector<int>{1});
    // A failed query: country 0, so a 5 GHz wish sets nothing and no wish prefers channel 1.
    backend_->fail = true;
    ChannelSelect::SetAPFrequence(true);
    EXPECT_EQ(backend_->sets, 2);
    ChannelSelect::SetAPFrequence(false);
    EXPECT_EQ(backend_->sets, 3);
    EXPECT_EQ(Channels(backend_->set.band24), std::vector<int>{1});
}

TEST_F(ChannelSelectTest, ChannelsOutOfRangeSetNothing) {
    backend_->country = Cc("JP");
    backend_->list = {12, 13};
    ChannelSelect::SetAPFrequence(false);
    EXPECT_EQ(backend_->sets, 0);
}

TEST_F(ChannelSelectTest, SupportedListsAreSplitByBandAndGivenAsText) {
    backend_->country = Cc("JP");
    backend_->list = {1, 6, 11, 13, 36, 165};
    std::vector<int> ch24{99}, ch5;
    int country = 0;
    ChannelSelect::GetPCSupportChannelList(ch24, ch5, country);
    EXPECT_EQ(ch24, (std::vector<int>{99, 1, 6, 11, 13})); // appended to
    EXPECT_EQ(ch5, std::vector<int>{165});
    EXPECT_EQ(country, 0x4A50);
    std::string t24, t5;
    CommonAPI::GetPCChannelList(t24, t5, country);
    EXPECT_EQ(t24, "1,6,11,13,");
    EXPECT_EQ(t5, "165,");
    EXPECT_EQ(ChannelSelect::StrCatChannelArray(std::vector<int>{}), "");
    backend_->fail = true;
    ChannelSelect::GetPCSupportChannelList(ch24, ch5, country);
    EXPECT_EQ(country, 0);
}

TEST(WifiAPITest, WithoutBackendTheFixedFailuresAreAnsweredAndRecordsLeftAlone) {
    IWifiInterface* old = ReplaceWifiBackendForTest(nullptr);
    WifiAPI* api = WifiAPI::GetInstance();
    _GO_SUPPORTTED_CHANNELS channels;
    std::memset(&channels, 0xAB, sizeof(channels));
    EXPECT_EQ(api->GetSupportedChannels(&channels), -1);
    EXPECT_EQ(channels.count, 0xAB);
    _GO_OPERATION_CHANNEL_SETTING setting{};
    EXPECT_EQ(api->GetPreferredChannelSetting(&setting), -77);
    _INTEL_GO_PREFERRED_CHANNEL preferred{};
    EXPECT_EQ(api->SetPreferredChannelSettings(&preferred), -1);
    EXPECT_EQ(api->ResetPreferredChannelSettings(), -1);
    api->Destroy();
    api->Destroy();
    EXPECT_EQ(api->GetSupportedChannels(&channels), -1);
    ReplaceWifiBackendForTest(old);
}

} // namespace

// The Qualcomm backend over the driver's private commands: the request bytes, the checks before
// anything is sent, the answers without a device, one command in flight at a time; and a hosted
// network on the channel the country rules choose through it.
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LegacyAP.h"
#include "SoftAPManager.h"
#include "WifiQualcommAPI.h"
#include "WifiTestKit.h"
#include "platform/testing.h"
#include "platform/wifi_vendor.h"

using namespace wifi_test;
using namespace VivuzudUve;
namespace air = platform::air;
namespace vendor = platform::wifi_vendor;

namespace {

// The 128 bytes of a request: the name, the parameter count, the text flag, the parameters, the text.
std::string Request(const char* name, std::vector<uint32_t> params, bool hasText = false,
                    const char* text = "") {
    std::string bytes(128, '\0');
    std::memcpy(&bytes[0], name, std::strlen(name));
    bytes[28] = static_cast<char>(params.size());
    bytes[29] = hasText ? 1 : 0;
    for (size_t i = 0; i < params.size(); ++i)
        std::memcpy(&bytes[32 + 4 * i], &params[i], 4);
    std::memcpy(&bytes[64], text, std::strlen(text));
    return bytes;
}

std::string Dump(const std::string& bytes) {
    std::string out;
    char hex[4];
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof(hex), "%02x ", c);
        out += hex;
    }
    return out;
}

// What the driver client said during a step: the messages of its log lines, one a line. It says
// nothing on the standard output, which belongs to the host.
class Said {
  public:
    // A step that fails an assertion ends its case before Text: the output is handed back here, so
    // that the runner's report and the next case's capture find the output free.
    ~Said() {
        if (capturing_)
            std::fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
    }
    void Begin() {
        platform::testing::ClearCaptured("logger");
        testing::internal::CaptureStdout();
        capturing_ = true;
    }
    std::string Text() {
        capturing_ = false;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::wstring tag = L"[WAVECREST] ";
        std::string said;
        for (const auto& line : platform::testing::CapturedTexts("logger")) {
            size_t end = line.rfind(L" (WifiQualcommAPI::");
            if (line.rfind(tag, 0) != 0 || end == std::wstring::npos)
                continue;
            std::wstring message = line.substr(tag.size(), end - tag.size());
            said += std::string(message.begin(), message.end()) + "\n";
        }
        return said;
    }

  private:
    bool capturing_ = false;
};

class QualcommTest : public TwoPcs {
  protected:
    Said said_;
    void SetUp() override {
        TwoPcs::SetUp();
        vendor::ClearDriverCommands();
    }
    void UseQualcommPc(const std::string& device = "QcomWifi", const std::string& vendorName = "Qualcomm") {
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
        newPc_ = platform::testing::MachineBuilder()
                     .ComputerName(L"NEW-PC")
                     .WifiCard(vendorName)
                     .Fact("/wifi/driverDevice", device)
                     .Build();
        platform::Machine::Use(newPc_);
    }
    static _INTEL_GO_PREFERRED_CHANNEL Preferred(int channel24, int channel5) {
        _INTEL_GO_PREFERRED_CHANNEL preferred{};
        preferred.head = 1;
        if (channel24)
            preferred.band24 = {1, 0, 1, {static_cast<uint8_t>(channel24)}};
        if (channel5)
            preferred.band5 = {1, 1, 1, {static_cast<uint8_t>(channel5)}};
        return preferred;
    }
};

TEST_F(QualcommTest, PreferredChannelIsSentSetReadAndReset) {
    UseQualcommPc();
    WifiQualcommAPI qualcomm;
    struct Case {
        int channel24, channel5;
        std::vector<uint32_t> sent; // band, bandwidth, channel
        int band;
    } cases[] = {{6, 0, {1, 7, 6}, 2}, {0, 44, {2, 10, 44}, 5}, {6, 149, {2, 10, 149}, 5}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.sent[2]);
        vendor::ClearDriverCommands();
        auto preferred = Preferred(c.channel24, c.channel5);
        said_.Begin();
        ASSERT_EQ(qualcomm.SetPreferredChannelSettings(&preferred), 0);
        EXPECT_EQ(said_.Text(), "Enter SetSAPPrefer_in_sort\n");
        auto commands = vendor::DriverCommands();
        ASSERT_EQ(commands.size(), 1u) << "only one channel is sent";
        EXPECT_EQ(commands[0].device, L"QcomWifi");
        EXPECT_EQ(commands[0].controlCode, 0x220182u);
        EXPECT_EQ(Dump(commands[0].request), Dump(Request("go_prefchan", c.sent)));
        auto set = vendor::LastPreferred();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->band, c.band);
        EXPECT_EQ(set->channels, std::vector<int>{static_cast<int>(c.sent[2])});

        _GO_OPERATION_CHANNEL_SETTING setting{};
        said_.Begin();
        ASSERT_EQ(qualcomm.GetPreferredChannelSetting(&setting), 0);
        EXPECT_NE(said_.Text().find("GoConfigChan = " + std::to_string(c.sent[2])), std::string::npos);
        EXPECT_EQ(setting.bytes[8], c.sent[2]);
        EXPECT_EQ(Dump(vendor::DriverCommands().back().request), Dump(Request("get_op_chan", {})));
    }
    EXPECT_EQ(qualcomm.ResetPreferredChannelSettings(), 0);
    EXPECT_EQ(Dump(vendor::DriverCommands().back().request), Dump(Request("reset_go_pref", {})));
    EXPECT_FALSE(vendor::LastPreferred());
}

TEST_F(QualcommTest, RejectedPreferredChannelsSendNothing) {
    UseQualcommPc();
    WifiQualcommAPI qualcomm;
    const std::string lists = "GO_all_2G_channel[]= {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}\n"
                              "GO_all_5G_channel[]= {36, 40, 44, 48, 149, 153, 157, 161}\n";
    const std::string badChannel = "HSP_UM_WlanSetGOPreferredChannelSetting: invalid GO/SAP channel "
                                   "parameter, please input correct channel\n" +
                                   lists;
    struct Case {
        int channel24, channel5;
        std::string printed;
    } cases[] = {{12, 0, badChannel},
                 {13, 0, badChannel},
                 {0, 52, badChannel},
                 {0, 0, "HSP_UM_WlanSetGOPreferredChannelSetting: invalid band parameter\n"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.channel24 + c.channel5);
        auto preferred = Preferred(c.channel24, c.channel5);
        said_.Begin();
        EXPECT_EQ(qualcomm.SetPreferredChannelSettings(&preferred), 1);
        EXPECT_EQ(said_.Text(), c.printed);
    }
    uint8_t wideBand[] = {1, 8, 6}, wide5[] = {2, 11, 36};
    said_.Begin();
    EXPECT_EQ(HSP_UM_WlanSetGOPreferredChannelSetting(wideBand), 1);
    EXPECT_EQ(HSP_UM_WlanSetGOPreferredChannelSetting(wide5), 1);
    EXPECT_EQ(said_.Text(), "HSP_UM_WlanSetGOPreferredChannelSetting: invalid 2G bandwidth parameter\n"
                            "HSP_UM_WlanSetGOPreferredChannelSetting: invalid 5G bandwidth parameter\n");
    EXPECT_TRUE(vendor::DriverCommands().empty());
    EXPECT_FALSE(vendor::LastPreferred());
}

TEST_F(QualcommTest, WithoutTheDriverDeviceEveryCommandFails) {
    for (auto machine : {std::pair<std::string, std::string>{"", "Qualcomm"}, {"QcomWifi", "Intel"}}) {
        SCOPED_TRACE(machine.second);
        UseQualcommPc(machine.first, machine.second);
        WifiQualcommAPI qualcomm;
        const std::string noDevice = "QCOM WIFI's handle is invalid, switching to Rome.\n"
                                     "Both not present. Exit now.\n"
                                     "handle not present. Exit now.\n"
                                     "cmd_send failed 57\n";
        auto preferred = Preferred(0, 36);
        said_.Begin();
        EXPECT_EQ(qualcomm.SetPreferredChannelSettings(&preferred), 2);
        EXPECT_EQ(said_.Text(), "Enter SetSAPPrefer_in_sort\n" + noDevice +
                                    "HSP_UM_WlanSetGOPreferredChannelSetting: HspProcessAPICommandWithParam("
                                    "PRIV_SET_SAP_PREFER_CHANNEL) failed, ret = 2\n");
        _GO_OPERATION_CHANNEL_SETTING setting{};
        setting.bytes[8] = 99;
        said_.Begin();
        EXPECT_EQ(qualcomm.GetPreferredChannelSetting(&setting), 2);
        EXPECT_EQ(said_.Text(), noDevice +
                                    "HSP_UM_WlanGetGoStartedOperationChannel: HspProcessAPICommandWithParam("
                                    "PRIV_GET_SAP_OP_CHANNEL) failed, ret = 2\n");
        EXPECT_EQ(setting.bytes[8], 99);
        said_.Begin();
        EXPECT_EQ(qualcomm.ResetPreferredChannelSettings(), 0) << "a reset is never reported as failed";
        EXPECT_EQ(said_.Text(),
                  noDevice + "HSP_UM_WlanResetGOPreferredChannelSetting: HspProcessAPICommandWithParam("
                             "PRIV_RESET_SAP_PREFER_CHANNEL) failed, ret = 2\n");
        said_.Begin();
        EXPECT_EQ(HSP_UM_WlanIsQCNewWorkCard(), 2);
        uint8_t scc[2] = {};
        EXPECT_EQ(HSP_UM_WlanGetSccChannel(scc), 2);
        said_.Text();
    }
}

TEST_F(QualcommTest, OlderDriverDeviceTakesItsOwnControlCode) {
    UseQualcommPc("ATH_WIFIDEV.00");
    said_.Begin();
    EXPECT_EQ(HSP_UM_WlanIsQCNewWorkCard(), 0);
    EXPECT_EQ(said_.Text(), "QCOM WIFI's handle is invalid, switching to Rome.\n"
                            "ParseIsQcWlan: IsQcWlanData = 1.\n");
    auto commands = vendor::DriverCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].device, L"ATH_WIFIDEV.00");
    EXPECT_EQ(commands[0].controlCode, 0x220183u);
    EXPECT_EQ(Dump(commands[0].request), Dump(Request("Is_qc_wlan", {})));
}

TEST_F(QualcommTest, ScanFilterRequestCarriesTheNetworkName) {
    UseQualcommPc();
    HSP_SCAN_FILTER filter{};
    filter.channel = 149;
    for (int i = 0; i < 6; ++i)
        filter.passThrough[i] = static_cast<uint8_t>(0xA0 + i);
    filter.hasSsid = 1;
    std::memcpy(filter.ssid, "QuarionRelocra", 14);
    said_.Begin();
    EXPECT_EQ(HSP_UM_WlanSetScanFilter(&filter), 0);
    filter.hasSsid = 0;
    EXPECT_EQ(HSP_UM_WlanSetScanFilter(&filter), 0);
    EXPECT_EQ(said_.Text(), "Enter SetSTAScanFilter_in_sort\nEnter SetSTAScanFilter_in_sort\n");
    auto commands = vendor::DriverCommands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(
        Dump(commands[0].request),
        Dump(Request("scan_filter", {149, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 1}, true, "QuarionRelocra")));
    EXPECT_EQ(Dump(commands[1].request),
              Dump(Request("scan_filter", {149, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0}, true, "no_ssid")));

    struct Case {
        uint8_t channel;
        const char* printed;
    } rejected[] = {{0, "HSP_UM_WlanSetScanFilter: invalid parameter, channel is 0\n"},
                    {15, "HSP_UM_WlanSetScanFilter: invalid parameter, channel = 15\n"},
                    {167, "HSP_UM_WlanSetScanFilter: invalid parameter, channel = 167\n"}};
    for (auto& c : rejected) {
        filter.channel = c.channel;
        said_.Begin();
        EXPECT_EQ(HSP_UM_WlanSetScanFilter(&filter), 1);
        EXPECT_EQ(said_.Text(), c.printed);
    }
    said_.Begin();
    EXPECT_EQ(HSP_UM_WlanSetScanFilter(nullptr), 1);
    EXPECT_EQ(HspProcessAPICommandWithParam(HSP_IS_QC_WLAN, nullptr, &filter), 2);
    said_.Text();
    EXPECT_EQ(vendor::DriverCommands().size(), 2u);
}

TEST_F(QualcommTest, SupportedChannelsAreTheFixedGroupOwnerSet) {
    UseQualcommPc("");
    WifiQualcommAPI qualcomm;
    _GO_SUPPORTTED_CHANNELS channels{};
    said_.Begin();
    EXPECT_EQ(qualcomm.GetSupportedChannels(&channels), 0);
    EXPECT_EQ(said_.Text(), "-1-2-3-4-5-6-7-8-9-10-11-0-0-0-0-0\n"
                            "-36-40-44-48-149-153-157-161-0-0-0-0-0-0-0-0\n");
    EXPECT_EQ(channels.countryCode, 0);
    std::vector<int> got(channels.channels, channels.channels + channels.count);
    EXPECT_EQ(got,
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48, 149, 153, 157, 161, 165}));
    EXPECT_TRUE(vendor::DriverCommands().empty()) << "answered without the driver";
}

TEST_F(QualcommTest, OneCommandInFlightAtATime) {
    // The driver's device opens for one caller only: commands from many threads all get through
    // because the sender takes its turn.
    UseQualcommPc();
    said_.Begin();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (HSP_UM_WlanResetGOPreferredChannelSetting() != 0)
                    ++failures;
        });
    for (auto& t : threads)
        t.join();
    said_.Text();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(vendor::DriverCommands().size(), 100u);
}

TEST_F(QualcommTest, HostedNetworkFollowsTheChannelRules) {
    // The backend reports no country: a 5 GHz wish leaves the channel to the driver (no command), none
    // puts the network on 2.4 GHz channel 1.
    struct Case {
        uint8_t want5G;
        size_t commands;
        int band, channel;
    } cases[] = {{1, 0, 2, 6}, {0, 1, 2, 1}};
    platform::clock::SetScale(PUBLISHER_SCALE);
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.want5G));
        UseQualcommPc();
        vendor::ClearDriverCommands();
        delete ReplaceWifiBackendForTest(new WifiQualcommAPI);
        SoftAPInfo info;
        info.ssid = SSID;
        info.passphrase = KEY;
        info.use5G = c.want5G;
        said_.Begin();
        ASSERT_EQ(SoftAPManager::GetInstance()->CreateSoftAP(info), 0);
        said_.Text();
        size_t sets = 0;
        for (const auto& command : vendor::DriverCommands())
            sets += command.request.rfind("go_prefchan", 0) == 0;
        EXPECT_EQ(sets, c.commands);
        platform::Machine::Use(oldPc_);
        auto networks = air::Networks();
        ASSERT_EQ(networks.size(), 1u);
        EXPECT_EQ(networks[0].band, c.band);
        EXPECT_EQ(networks[0].channel, c.channel);
        EXPECT_EQ(air::Join(SSID, "WPA2PSK", "AES", KEY), air::JoinError::None);
        air::Leave();
        platform::Machine::Use(newPc_);
        said_.Begin();
        SoftAPManager::GetInstance()->DestroySoftAP();
        ASSERT_TRUE(WaitFor([] { return air::Networks().empty(); }));
        ASSERT_TRUE(WaitFor([] { return LegacyAP::GetInstance()->GetLegacyAPStatus() == Stopped; }));
        ASSERT_TRUE(PublisherSettled());
        said_.Text();
    }
    delete ReplaceWifiBackendForTest(nullptr);
}

TEST(QualcommHelpers, TrimCopyAndGuidText) {
    EXPECT_EQ(HspTrim("\r\t go_prefchan \n"), "go_prefchan");
    EXPECT_EQ(HspTrim(" \n"), "");
    char out[32];
    EXPECT_EQ(HspCopy32(out, "abc", 3), 0);
    EXPECT_EQ(HspCopy32(out, std::string(33, 'x').c_str(), 33), 34);
    EXPECT_EQ(HspCopy32(nullptr, "abc", 3), 22);
    GUID guid = {0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    EXPECT_EQ(HspGuidText(guid), "{4D36E972-E325-11CE-BFC1-08002BE10318}");
    EXPECT_TRUE(HspGuidEquals(guid, "{4D36E972-E325-11CE-BFC1-08002BE10318}"));
    EXPECT_FALSE(HspGuidEquals(guid, "{4d36e972-e325-11ce-bfc1-08002be10318}"));
}

} // namespace

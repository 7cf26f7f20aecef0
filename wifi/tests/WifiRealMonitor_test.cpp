// The link monitor on the old PC: a completed connection refreshes the facts and tells the callback
// the channel; starting twice registers once; a stopped monitor starts again. The card's vendor is
// asked once per process and kept, so each case runs in a process of its own, whose first answer is
// its machine's card.
#include <atomic>

#include <gtest/gtest.h>

#include "WifiNetworkService.h"
#include "WifiRealMonitor.h"
#include "WifiTestKit.h"
#include "child_process.h"
#include "platform/testing.h"

using namespace wifi_test;

namespace {

class Channels : public WifiRealMonitorStateCallBack {
  public:
    void OnWifiChannelChanged(uint32_t channel) override {
        last = channel;
        ++calls;
    }
    std::atomic<uint32_t> last{0};
    std::atomic<int> calls{0};
};

using LinkMonitor = TwoPcs;
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(LinkMonitor);

TEST_F_IN_A_PROCESS_OF_ITS_OWN(LinkMonitor, ConnectionRefreshesTheFactsAndTellsTheChannel) {
    ASSERT_EQ(Host(SSID, KEY, 5, 44), 0);
    auto* monitor = WifiRealMonitor::GetInstance();
    Channels channels;
    monitor->RegistWifiStateChangeCallBack(&channels);
    monitor->RegistWifiStateChangeCallBack(nullptr); // keeps the one registered
    ASSERT_TRUE(StartWifiRealMonitor());
    platform::testing::ClearCaptured("logger");
    EXPECT_TRUE(monitor->WifiRealMonitorRegist());
    bool running = false;
    for (auto& line : platform::testing::CapturedTexts("logger"))
        running = running || line.find(L" is already running") != std::wstring::npos;
    EXPECT_TRUE(running);

    ASSERT_TRUE(WifiConnectManage::WifiNetworkService::GetInstance()->ConnectWifi(SSID, KEY));
    ASSERT_TRUE(WaitFor([&] { return channels.calls >= 1; }));
    EXPECT_EQ(channels.last, 44u);
    EXPECT_EQ(monitor->Channel(), 44u);
    EXPECT_EQ(std::string(monitor->Ssid()), SSID);
    EXPECT_GT(monitor->Quality(), 0u);
    EXPECT_LT(monitor->Rssi(), 0);
    EXPECT_EQ(std::string(monitor->Vendor()), "Intel");
    int calls = channels.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(channels.calls, calls) << "one registration, one call per connection";

    // Stopped, the monitor hears nothing; started again, it registers anew.
    StopWifiRealMonitor();
    ASSERT_TRUE(StartWifiRealMonitor());
    monitor->HandlerDisconnect();
    EXPECT_EQ(monitor->Channel(), 0u);
    EXPECT_STREQ(monitor->Ssid(), "");
    StopWifiRealMonitor();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(LinkMonitor, UnknownVendorIsNamedSo) {
    auto pc = platform::testing::MachineBuilder().WifiCard("Marvell").Build();
    platform::Machine::Use(pc);
    WifiRealMonitor::GetInstance()->init();
    EXPECT_STREQ(WifiRealMonitor::GetInstance()->Vendor(), "Unknown");
    std::error_code ec;
    std::filesystem::remove_all(pc, ec);
}

} // namespace

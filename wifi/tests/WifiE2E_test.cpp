// Two PCs, two processes, one air: the new PC's process hosts a network; the old PC's WLAN client
// finds it, joins it, gets its lease, and hears the link drop when the new PC's process ends.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "CommonAPI.h"
#include "WifiNetworkService.h"
#include "WifiTestKit.h"
#include "child_process.h"

using namespace wifi_test;
using WifiConnectManage::WifiConnectState;
using WifiConnectManage::WifiNetworkService;
namespace air = platform::air;

namespace {

const std::string PAIRING = "QuarionRelocra-Model-0815";

// The states told for the pairing network. An earlier case of the process may have left its own PC
// joined to another network, whose end the WLAN service can still tell here; that is no state of this
// network.
class StateLog : public WifiNetworkService::IWifiNetworkServiceObserver {
  public:
    void OnWifiConnectStateChange(std::wstring profileName, WifiConnectState state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (profileName != std::wstring(PAIRING.begin(), PAIRING.end()))
            return;
        states_.push_back(state);
        names_.push_back(profileName);
        onCaller_ = onCaller_ || std::this_thread::get_id() == caller_;
        changed_.notify_all();
    }
    bool WaitFor(WifiConnectState state) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(states_.begin(), states_.end(), state) != states_.end();
        });
    }
    std::vector<WifiConnectState> States() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    bool OnCaller() {
        std::lock_guard<std::mutex> lock(mutex_);
        return onCaller_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WifiConnectState> states_;
    std::vector<std::wstring> names_;
    std::thread::id caller_ = std::this_thread::get_id();
    bool onCaller_ = false;
};

std::filesystem::path Marker(const char* name) {
    return air::Root() / name;
}

} // namespace

// The new PC: hosts the pairing network until told to end.
TEST(WifiE2EPeer, NewPcHosts) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    air::NetworkSettings s;
    s.ssid = PAIRING;
    s.passphrase = KEY;
    ASSERT_EQ(air::Publish(s), 0);
    std::ofstream(Marker("hosting")).put('1');
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(Marker("end")); }));
}

TEST(WifiE2E, TheOldPcFindsJoinsAndLosesTheNewPcsNetwork) {
    platform::testing::ScopedAir scopedAir;
    auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
    platform::testing::ScopedMachine oldPc(platform::testing::MachineBuilder().ComputerName(L"OLD-PC"));
    air::SetLeaseDelay(300);
    int pipe = -1;
    pid_t peer = platform::testing::StartSelf(
        "WifiE2EPeer.NewPcHosts",
        {{"RELOCRA_MACHINE", newPc.string()}, {"RELOCRA_AIR", air::Root().string()}}, &pipe);
    ASSERT_GT(peer, 0);
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(Marker("hosting")); }));

    StateLog log;
    auto* service = WifiNetworkService::GetInstance();
    ASSERT_TRUE(service->RegistObserver(&log));
    std::vector<std::string> names;
    ASSERT_TRUE(service->ScanTargetWifi(names));
    EXPECT_EQ(names, std::vector<std::string>{PAIRING});

    ASSERT_TRUE(service->ConnectWifi(PAIRING, KEY));
    ASSERT_TRUE(log.WaitFor(WifiConnectState::Connected));
    EXPECT_EQ(log.States().front(), WifiConnectState::Connecting);
    EXPECT_FALSE(log.OnCaller());

    ASSERT_TRUE(WaitFor([] { return !CommonAPI::GetIpAddr().empty(); }));
    std::string lease = CommonAPI::GetIpAddr();
    EXPECT_EQ(lease.rfind("192.168.137.", 0), 0u) << lease;
    EXPECT_NE(lease, "192.168.137.1");
    int channel = 0;
    std::wstring network;
    EXPECT_TRUE(CommonAPI::IsAPConnected(channel, network));
    EXPECT_EQ(channel, 6);

    // The new PC's process ends: its network goes, and the old PC hears it.
    std::ofstream(Marker("end")).put('1');
    std::string output;
    EXPECT_EQ(platform::testing::WaitChild(peer, pipe, &output), 0) << output;
    EXPECT_TRUE(log.WaitFor(WifiConnectState::Disconnected));
    EXPECT_FALSE(air::CurrentLink());
    EXPECT_EQ(CommonAPI::GetIpAddr(), "");
    service->UnregistObserver(&log);
    std::error_code ec;
    std::filesystem::remove_all(newPc, ec);
}

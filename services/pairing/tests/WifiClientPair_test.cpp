// The old PC's pairing transport and its pair connecter, on the air in one process: the new PC's
// machine publishes the network, the old PC's machine (the current one) joins it.
#include "PairServiceTestKit.h"

#include <optional>

#include "ConnectMgrImp.h"
#include "ConnectTestKit.h"
#include "PairDevicesManager.h"
#include "PhysicalConnectMgrImp.h"
#include "ServiceExports.h"
#include "WifiClientPairService.h"
#include "WifiConnecters.h"
#include "WifiNetworkService.h"
#include "WifiPairConnecter.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scoped_air.h"
#include "scoped_state.h"

using namespace pair_test;
using Tandem::WifiClientPairService;
using WifiConnectManage::WifiConnectState;
namespace air = platform::air;

struct WifiClientPairProbe {
    static bool IsDhcpFinish() { return WifiClientPairService::GetInstance()->IsDhcpFinish(); }
    static void ConversationStarts() { WifiClientPairService::GetInstance()->ConversationStarts(); }
    static void ConversationEnded(int result) {
        WifiClientPairService::GetInstance()->ConversationEnded(result);
    }
    // What the notice thread does once it has read the first network's stage.
    static void FirstNetworkNotice(WifiConnectState state) {
        WifiClientPairService::GetInstance()->ConnectLowSpeedWifiCb(state);
    }
};

namespace {

const std::string NETWORK = "QuarionRelocra-NEWPC-4321";

WIFI_CONNECT_STAGE Stage() {
    return PairDevicesManager::GetInstance().GetConnectStage();
}

void SetStage(WIFI_CONNECT_STAGE stage) {
    PairDevicesManager::GetInstance().SetConnectStage(stage);
}

// The network the old PC joins, as its pair service records it.
void RecordNetwork(const std::string& ssid, const std::string& passphrase) {
    SoftAPInfo info;
    info.ssid = ssid;
    info.passphrase = passphrase;
    PairDevicesManager::GetInstance().SaveHotSpotInfo(info);
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& s) { s.peerId = ssid; });
}

// Each case of the old PC on the air runs in a process of its own: the pair service, its WLAN
// observers and the connection layer it starts are the process's for its life, as a host's are, and
// an earlier case's joins and stages must not answer for this one's. The case's own process only
// starts that child, and touches none of them.
class OldPcOnAir : public ::testing::Test {
  protected:
    platform::testing::ScopedCurrentMachine current_; // the case becomes its old PC

    void SetUp() override {
        if (!platform::testing::RunsAsChild())
            return;
        platform::clock::SetScale(0.01);
        newPc_ = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
        oldPc_ = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
        platform::Machine::Use(oldPc_);
        HostCodes::Instance().Clear();
        TandemClientPairService::GetInstance().RegisterClientPairCallback(HostCallback);
        service_ = WifiClientPairService::GetInstance();
        SetStage(CONNECT_STAGE_IDLE);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        if (!platform::testing::RunsAsChild())
            return;
        if (HasFailure())
            for (const auto& line : platform::testing::CapturedTexts("logger"))
                std::printf("LOG %ls\n", line.c_str());
        SetStage(CONNECT_STAGE_CLOSED);
        service_->StopPairClient();
        service_->ClearWifiClientSocket();
        if (layerStarted_) {
            Tandem::ConnectMgrImp::Instance().Stop();
            PhysicalConnectMgrImp::Instance().StopConnListeners();
            PhysicalConnectMgrImp::Instance().UnInit();
            Tandem::ConnectMgrImp::Instance().UnInit();
            connect_test::AfterLayerDown();
        }
        TandemClientPairService::GetInstance().RegisterClientPairCallback(nullptr);
        platform::clock::SetScale(1.0);
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
        std::filesystem::remove_all(oldPc_, ec);
    }
    // The connection layer as InitService brings it up, without the firewall step.
    void StartConnectionLayer() {
        layerStarted_ = true;
        connect_test::FreshLayer();
        InitPhysicalConnections();
        Tandem::ConnectMgrImp::Instance().Init();
        Tandem::ConnectMgrImp::Instance().Start();
        PhysicalConnectMgrImp::Instance().StartConnListeners();
    }
    int Host(const std::string& ssid, const std::string& passphrase) {
        platform::Machine::Use(newPc_);
        air::NetworkSettings settings;
        settings.ssid = ssid;
        settings.passphrase = passphrase;
        int result = air::Publish(settings);
        platform::Machine::Use(oldPc_);
        return result;
    }
    bool JoinedTo(const std::string& ssid) {
        auto link = air::CurrentLink();
        return link && link->network.ssid == ssid;
    }

    platform::testing::ScopedAir air_;
    std::filesystem::path newPc_, oldPc_;
    WifiClientPairService* service_ = nullptr;
    bool layerStarted_ = false;
};

FIXTURE_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir);

TEST(WifiClientPairAddress, OnlyAnAddressHolding192168CountsAsTheLease) {
    struct Case {
        const char* address;
        bool counts;
    };
    const Case cases[] = {{"192.168.137.23", true},
                          {"10.0.192.168", true},
                          {"169.254.10.20", false},
                          {"", false},
                          {"10.0.0.5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(WifiClientPairService::HasPairingAddress(c.address), c.counts) << c.address;
}

TEST(WifiClientPairMac, TheFirstWifiAdapterOrEightZeroBytes) {
    {
        platform::testing::ScopedMachine machine;
        std::vector<BYTE> mac = air::WifiMac();
        char expected[18] = {};
        std::snprintf(expected, sizeof(expected), "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                      mac[3], mac[4], mac[5]);
        EXPECT_EQ(WifiClientPairService::LocalWifiMac(), expected);
    }
    {
        nlohmann::json ethernet = nlohmann::json::array({{{"class", "Net"},
                                                          {"description", "Ethernet Controller"},
                                                          {"hardwareIds", {"PCI\\VEN_8086&DEV_15F3"}}}});
        platform::testing::ScopedMachine machine(
            platform::testing::MachineBuilder().WithoutWifiCard().Fact("/devices", ethernet));
        EXPECT_EQ(WifiClientPairService::LocalWifiMac(), "00-00-00-00-00-00-00-00");
    }
    {
        // No adapter at all: the list itself fails.
        platform::testing::ScopedMachine machine(platform::testing::MachineBuilder().WithoutWifiCard());
        EXPECT_EQ(WifiClientPairService::LocalWifiMac(), "");
    }
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, WithheldLeaseGivesDhcpFailureAndOneRejoinThenChannelFailure) {
    StartConnectionLayer();
    std::string ssid, password;
    PairServiceProbe::GetSsidAndPwd(NETWORK, ssid, password);
    ASSERT_EQ(Host(NETWORK, password), 0);
    air::SetLeaseDelay(std::nullopt);
    std::string name = NETWORK;
    TandemClientPairService::GetInstance().StartPair(name);
    // Two joins, the lease's wait and ten connects: a loaded machine takes more than a minute for them.
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CHANNEL_FAILED, 1, 180s));
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairClientProc Finish.") == 1; }));
    EXPECT_EQ(HostCodes::Instance().Codes(),
              (std::vector<long>{PAIR_EVENT_DHCP_FAILED, PAIR_EVENT_CHANNEL_FAILED}));
    // Joined, left and joined again; the connect stage is left as it was.
    EXPECT_EQ(LoggedCount(L"Connect Start"), 2);
    EXPECT_EQ(LoggedCount(L"Reconnect wifi end"), 1);
    EXPECT_EQ(LoggedCount(L"start connect"), 0);
    EXPECT_EQ(Stage(), CONNECT_STAGE_LOW_WIFI);
    EXPECT_TRUE(JoinedTo(NETWORK));
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    EXPECT_EQ(summary.peerIp, HOSTED);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, TenRefusedConnectsGiveOneChannelFailureAndTheClosedStage) {
    StartConnectionLayer();
    std::string ssid, password;
    PairServiceProbe::GetSsidAndPwd(NETWORK, ssid, password);
    ASSERT_EQ(Host(NETWORK, password), 0); // nobody listens on the pairing port
    std::string name = NETWORK;
    TandemClientPairService::GetInstance().StartPair(name);
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairClientProc Finish.") == 1; }));
    EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{PAIR_EVENT_CHANNEL_FAILED}));
    EXPECT_EQ(LoggedCount(L"start connect"), 10);
    EXPECT_EQ(Stage(), CONNECT_STAGE_CLOSED);
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    EXPECT_NE(summary.localIp.find("192.168."), std::string::npos) << summary.localIp;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, ConnectsToAStationThatNeverTakesThemEndInAChannelFailure) {
    StartConnectionLayer();
    std::string ssid, password;
    PairServiceProbe::GetSsidAndPwd(NETWORK, ssid, password);
    ASSERT_EQ(Host(NETWORK, password), 0);
    // The new PC listens on the pairing port and never accepts: once its queue holds one connection,
    // what comes next is dropped unanswered.
    platform::Machine::Use(newPc_);
    SOCKET station = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(PAIR_PORT);
    ASSERT_EQ(bind(station, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(station, 0), 0);
    SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in pair = PairAddress();
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&pair), sizeof(pair)), 0);
    platform::Machine::Use(oldPc_);
    std::string name = NETWORK;
    TandemClientPairService::GetInstance().StartPair(name);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CHANNEL_FAILED, 1, 120s));
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairClientProc Finish.") == 1; }));
    EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{PAIR_EVENT_CHANNEL_FAILED}));
    EXPECT_GE(LoggedCount(L"connect Server no answer"), 1);
    EXPECT_EQ(Stage(), CONNECT_STAGE_CLOSED);
    closesocket(filler);
    closesocket(station);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, NoticesOfOtherNetworksAndRepeatedStatesChangeNothing) {
    RecordNetwork(NETWORK, "unused-pass");
    std::atomic<int> rebuilds{0};
    auto bound = service_->rebuildNetProcCb;
    service_->rebuildNetProcCb = [&] { ++rebuilds; };

    SetStage(CONNECT_STAGE_LEAVE_LOW_WIFI);
    service_->OnWifiConnectStateChange(L"SomeoneElse", WifiConnectState::Disconnected);
    EXPECT_EQ(Stage(), CONNECT_STAGE_LEAVE_LOW_WIFI);
    EXPECT_EQ(rebuilds.load(), 0);

    // The first network was left: the second one is asked for, once.
    std::wstring profile(NETWORK.begin(), NETWORK.end());
    service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
    EXPECT_EQ(Stage(), CONNECT_STAGE_HIGH_WIFI);
    EXPECT_EQ(rebuilds.load(), 1);
    EXPECT_FALSE(PhysicalConnectMgr::GetInstance()->bWifiConnected.load());

    SetStage(CONNECT_STAGE_LEAVE_LOW_WIFI);
    service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected); // the same state again
    EXPECT_EQ(Stage(), CONNECT_STAGE_LEAVE_LOW_WIFI);
    EXPECT_EQ(rebuilds.load(), 1);

    service_->OnWifiConnectStateChange(profile, WifiConnectState::Connected);
    EXPECT_TRUE(PhysicalConnectMgr::GetInstance()->bWifiConnected.load());
    service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
    EXPECT_EQ(Stage(), CONNECT_STAGE_HIGH_WIFI);
    EXPECT_EQ(rebuilds.load(), 2);
    service_->rebuildNetProcCb = bound;
}

// The new PC may tear the first network down before the old PC leaves it (it stops waiting for the
// reply, or has it, while the old PC is slow): the disconnect notice then comes while the
// conversation still runs, or is on its way as it ends, and the leave the conversation asks for
// brings no notice of its own. The old PC still goes on to the second network, once. A conversation
// that failed goes nowhere; a first network left as usual goes on through its own notice.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, AFirstNetworkGoneBeforeItWasLeftStillLeadsToTheSecond) {
    RecordNetwork(NETWORK, "unused-pass");
    std::atomic<int> rebuilds{0};
    auto bound = service_->rebuildNetProcCb;
    service_->rebuildNetProcCb = [&] { ++rebuilds; };
    const std::wstring profile(NETWORK.begin(), NETWORK.end());
    enum Loss { NONE, WHILE_IT_RUNS, AS_IT_ENDS };
    struct Case {
        const char* name;
        Loss loss;
        int result;
        WIFI_CONNECT_STAGE after;
        int rebuilds;
    };
    const Case cases[] = {
        {"gone while the conversation runs", WHILE_IT_RUNS, 0, CONNECT_STAGE_HIGH_WIFI, 1},
        {"gone, its notice on the way as the conversation ends", AS_IT_ENDS, 0, CONNECT_STAGE_HIGH_WIFI, 1},
        {"gone under a conversation that failed", WHILE_IT_RUNS, -79, CONNECT_STAGE_CLOSED, 0},
        {"left as usual", NONE, 0, CONNECT_STAGE_HIGH_WIFI, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuilds = 0;
        SetStage(CONNECT_STAGE_LOW_WIFI);
        service_->OnWifiConnectStateChange(profile, WifiConnectState::Connected);
        WifiClientPairProbe::ConversationStarts();
        if (c.loss == WHILE_IT_RUNS)
            service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
        // The end of the conversation: the stage it leaves, then the pairing thread's look.
        SetStage(c.result == 0 ? CONNECT_STAGE_LEAVE_LOW_WIFI : CONNECT_STAGE_CLOSED);
        WifiClientPairProbe::ConversationEnded(c.result);
        if (c.loss == AS_IT_ENDS)
            WifiClientPairProbe::FirstNetworkNotice(WifiConnectState::Disconnected);
        if (c.loss == NONE)
            service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
        EXPECT_EQ(Stage(), c.after);
        EXPECT_EQ(rebuilds.load(), c.rebuilds);
        // Nothing asks for the second network again.
        service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
        WifiClientPairProbe::ConversationEnded(c.result);
        EXPECT_EQ(rebuilds.load(), c.rebuilds);
    }
    service_->rebuildNetProcCb = bound;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, DuringTheTransferALostLinkIsRejoinedOnlyWhenNotConnected) {
    StartConnectionLayer();
    ASSERT_EQ(Host(NETWORK, "second-network-12"), 0);
    RecordNetwork(NETWORK, "second-network-12");
    tandem::DeviceClientStateListener::GetInstance().RegistNetworkObserver(service_);
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
    ASSERT_TRUE(wlan->ConnectWifi(NETWORK, "second-network-12"));
    ASSERT_TRUE(WaitUntil([] { return PhysicalConnectMgr::GetInstance()->bWifiConnected.load(); }));

    SetStage(CONNECT_STAGE_HIGH_WIFI);
    service_->HandleConnectHighSuccess();
    EXPECT_EQ(Stage(), CONNECT_STAGE_TRANSFER);
    EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{PAIR_EVENT_HIGH_WIFI_CONNECTED}));

    // A Disconnected notice while the WLAN is still joined: the reconnect thread looks, and leaves it.
    std::wstring profile(NETWORK.begin(), NETWORK.end());
    service_->OnWifiConnectStateChange(profile, WifiConnectState::Disconnected);
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"reconnect wifi end") == 1; }));
    EXPECT_EQ(LoggedCount(L"Connect Start"), 0);
    service_->OnWifiConnectStateChange(profile, WifiConnectState::Connected);

    // The link really drops: the pair connecter joins again.
    ASSERT_TRUE(wlan->DisConnnect());
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"reconnect wifi end") == 2; }));
    EXPECT_EQ(LoggedCount(L"Connect Start"), 1);
    EXPECT_TRUE(WaitUntil([&] { return JoinedTo(NETWORK); }));
    EXPECT_EQ(Stage(), CONNECT_STAGE_TRANSFER);
    tandem::DeviceClientStateListener::GetInstance().UnregistNetworkObserver(service_);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(OldPcOnAir, TheNetworkConnectedBeforePairingIsRememberedAgainAndAgain) {
    ASSERT_EQ(Host("Home-Network", "home-pass-1"), 0);
    EXPECT_FALSE(IsConnectedWifi()); // nothing joined yet
    ASSERT_TRUE(
        WifiConnectManage::WifiNetworkService::GetInstance()->ConnectWifi("Home-Network", "home-pass-1"));
    ASSERT_TRUE(WaitUntil([&] { return JoinedTo("Home-Network"); }));
    // The second call releases the first profile buffer before it keeps the next one.
    EXPECT_TRUE(IsConnectedWifi());
    EXPECT_TRUE(IsConnectedWifi());
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    ASSERT_NE(summary.originProfileXml, nullptr);
    EXPECT_NE(std::wstring(summary.originProfileXml).find(L"Home-Network"), std::wstring::npos);
    ASSERT_TRUE(WifiConnectManage::WifiNetworkService::GetInstance()->DisConnnect());
    ASSERT_TRUE(WaitUntil([&] { return !JoinedTo("Home-Network"); }));
    EXPECT_TRUE(ConnectOriginWifi());
    EXPECT_TRUE(WaitUntil([&] { return JoinedTo("Home-Network"); }));
}

// ---- The pair connecter ----

class PairConnecterOnAir : public OldPcOnAir {
  protected:
    void SetUp() override {
        OldPcOnAir::SetUp();
        if (!platform::testing::RunsAsChild())
            return;
        tandem::DeviceClientStateListener::GetInstance().RegistNetworkObserver(service_);
        PhysicalConnectMgr::GetInstance()->bWifiConnected = false;
    }
    void TearDown() override {
        if (platform::testing::RunsAsChild())
            tandem::DeviceClientStateListener::GetInstance().UnregistNetworkObserver(service_);
        OldPcOnAir::TearDown();
    }
    static void Drop(IPhysicalConnection* connection) {
        if (connection == nullptr)
            return;
        connection->SetDisconnected();
        delete connection;
    }
};

FIXTURE_IN_A_PROCESS_OF_ITS_OWN(PairConnecterOnAir);

TEST_F_IN_A_PROCESS_OF_ITS_OWN(PairConnecterOnAir, AlreadyJoinedGivesZeroAtOnceAndTheStagesSuccess) {
    ASSERT_EQ(Host(NETWORK, "first-network-1"), 0);
    RecordNetwork(NETWORK, "first-network-1");
    ASSERT_TRUE(
        WifiConnectManage::WifiNetworkService::GetInstance()->ConnectWifi(NETWORK, "first-network-1"));
    ASSERT_TRUE(WaitUntil([&] { return JoinedTo(NETWORK); }));
    struct Case {
        WIFI_CONNECT_STAGE stage;
        const wchar_t* success;
    };
    const Case cases[] = {{CONNECT_STAGE_LOW_WIFI, L"connect 2.4G sucess"},
                          {CONNECT_STAGE_HIGH_WIFI, L"connect 5g sucess"}};
    WifiPairConnecter connecter;
    for (const auto& c : cases) {
        SetStage(c.stage);
        platform::testing::ClearCaptured("logger");
        IPhysicalConnection* connection = nullptr;
        EXPECT_EQ(connecter.Connect(&connection), 0);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->GetType(), 4);
        EXPECT_EQ(LoggedCount(c.success), 1);
        EXPECT_EQ(LoggedCount(L"Connect success, try times"), 0); // no new join was asked for
        Drop(connection);
    }
    EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{PAIR_EVENT_HIGH_WIFI_CONNECTED}));
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(PairConnecterOnAir, ThirtyRefusedJoinsGive18AndTheStagesFailure) {
    platform::clock::SetScale(0.001);
    RecordNetwork(NETWORK, "first-network-1"); // no such network on the air: every join is refused
    struct Case {
        WIFI_CONNECT_STAGE stage;
        long code;
    };
    const Case cases[] = {{CONNECT_STAGE_LOW_WIFI, PAIR_EVENT_LOW_WIFI_CONNECT_FAILED},
                          {CONNECT_STAGE_HIGH_WIFI, PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED}};
    WifiPairConnecter connecter;
    for (const auto& c : cases) {
        HostCodes::Instance().Clear();
        SetStage(c.stage);
        IPhysicalConnection* connection = nullptr;
        EXPECT_EQ(connecter.Connect(&connection), 18);
        EXPECT_NE(connection, nullptr);
        EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{c.code}));
        Drop(connection);
    }
    EXPECT_FALSE(connecter.IsWatchdogRunning());
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(PairConnecterOnAir, ALostTransferLinkStartsOneWatchdogThatReportsOnce) {
    platform::clock::SetScale(0.002);
    RecordNetwork(NETWORK, "second-network-12");
    SetStage(CONNECT_STAGE_TRANSFER);
    WifiPairConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    std::atomic<int> result{-1};
    std::thread joiner([&] { result = connecter.Connect(&connection); });
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CONNECT_TIMEOUT));
    // Further rounds of the endless rejoin start no second watchdog.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CONNECT_TIMEOUT), 1);
    EXPECT_TRUE(connecter.IsWatchdogRunning());
    EXPECT_EQ(result.load(), -1); // still rejoining
    SetStage(CONNECT_STAGE_CLOSED);
    joiner.join();
    EXPECT_EQ(result.load(), 18);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CONNECT_TIMEOUT), 1);
    Drop(connection);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(PairConnecterOnAir, AWatchdogEndsSilentlyWhenTheLinkComesBack) {
    platform::clock::SetScale(0.002);
    RecordNetwork(NETWORK, "second-network-12");
    SetStage(CONNECT_STAGE_TRANSFER);
    WifiPairConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    std::atomic<int> result{-1};
    std::thread joiner([&] { result = connecter.Connect(&connection); });
    ASSERT_TRUE(WaitUntil([&] { return connecter.IsWatchdogRunning(); }));
    // The join that finds the network waits on a slower clock: a loaded machine does not join in the
    // 40 ms a join's wait lasts at the watchdog's scale, and a second join would drop the first.
    platform::clock::SetScale(0.05);
    ASSERT_EQ(Host(NETWORK, "second-network-12"), 0);
    joiner.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(JoinedTo(NETWORK));
    ASSERT_TRUE(WaitUntil([&] { return !connecter.IsWatchdogRunning(); }));
    // Well past the watchdog's 600 checks: nothing reached the host.
    platform::clock::SetScale(0.002);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CONNECT_TIMEOUT), 0);
    Drop(connection);
}

} // namespace

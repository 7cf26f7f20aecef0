// The new PC's Wi-Fi pair service and Wi-Fi connecter, one process: the notices of the hosted network
// by build stage with their codes and telemetry, the old PC leaving and rejoining, the first build's
// outcome ending StartPair, ClosePair during a pending build or an accept, listening and accepting on
// the pairing port, and the connecter's reuse, retry table and failure reports.
#include "PairServiceTestKit.h"

#include <algorithm>

#include "ConnectMgr.h"
#include "ConnectTestKit.h"
#include "PairDevicesManager.h"
#include "WifiConnecter.h"
#include "WifiNetworkService.h"
#include "WifiServerPairService.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "scoped_air.h"

using namespace pair_test;
using Tandem::WifiServerPairService;

struct WifiServerPairProbe {
    using State = WifiServerPairService::PairState;
    static bool PairThreadJoinable() {
        WifiServerPairService* service = Service();
        locking::MutexLock lock(service->pairMutex);
        return service->pairServerThread.joinable();
    }
    static State GetState() { return Service()->State(); }
    static void SetState(State state) { Service()->SetState(state); }
    static bool BackMainWindowFlag() { return GetState() == State::Closing; }
    static void SetBackMainWindow() { SetState(State::Closing); }
    static WifiServerPairService* Service() { return WifiServerPairService::GetInstance(); }
};

struct WifiConnecterProbe {
    static void SetUp(WifiConnecter& c, bool up, const std::string& ssid) {
        c.softApFlag_ = up;
        c.link_.ssid = ssid;
        c.link_.passphrase = "secret";
        c.link_.addressText = "192.168.137.1";
    }
    static bool Retry(WifiConnecter& c, int code) { return c.DealWithRetryConnect(code); }
    static void FailCallback(WifiConnecter& c) { c.ConnectFailCallback(); }
    static bool RebuildThreadEnded(WifiConnecter& c) { return c.reconnectDone_.load(); }
};

namespace {

int Stage() {
    return PairDevicesManager::GetInstance().GetBuildStage();
}
void SetStage(WIFI_BUILD_STAGE stage) {
    PairDevicesManager::GetInstance().SetBuildStage(stage);
}
void SetPeer5G(bool on) {
    PairDevicesManager::GetInstance().UpdatePairDevice([on](DeviceSummary& s) { s.peerSupport5G = on; });
}
tandem::DeviceServerStateListener& Listener() {
    return tandem::DeviceServerStateListener::GetInstance();
}
VivuzudUve::LegacyAPDeviceInformation Station() {
    return VivuzudUve::LegacyAPDeviceInformation{L"id", L"OLD-PC", L"192.168.137.40"};
}

// Each case runs in a process of its own: the pair service, the connection layer's links and queues,
// the pairing's stages and the control channel a pairing opens are the process's for its life, as a
// host's are, and an earlier case's must not answer for this one's. The case's own process only starts
// that child, and touches none of them.
class WifiServerPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::testing::RunsAsChild())
            return;
        connect_test::ScriptOf<1>().Reset();
        connect_test::ScriptOf<4>().Reset();
        connect_test::EnsureFakeConnecters();
        HostCodes::Instance().Clear();
        TandemServerPairService::GetInstance().RegisterServerPairCallback(HostCallback);
        service_ = WifiServerPairService::GetInstance();
        rebuilds_ = 0;
        destroys_ = 0;
        service_->rebuildNetProcCb = [this] { ++rebuilds_; };
        service_->destroySocketCb = [this] { ++destroys_; };
        // Each test starts with no pairing open.
        WifiServerPairProbe::SetState(WifiServerPairProbe::State::Idle);
        SetPeer5G(false);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        if (!platform::testing::RunsAsChild())
            return;
        platform::clock::SetScale(1.0);
        SetStage(BUILD_STAGE_IDLE);
        TandemServerPairService::GetInstance().RegisterServerPairCallback(nullptr);
        service_->rebuildNetProcCb = nullptr;
        service_->destroySocketCb = nullptr;
        service_->pairProcCb = nullptr;
    }

    WifiServerPairService* service_ = nullptr;
    std::atomic<int> rebuilds_{0};
    std::atomic<int> destroys_{0};
};

FIXTURE_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest);

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, PublisherNoticesByBuildStage) {
    struct Case {
        WIFI_BUILD_STAGE stage;
        VivuzudUve::LegacyAPAdvertisemenStatus status;
        bool peer5G;
        int stageAfter;
        int rebuilds;
        int operationEvents;
        const wchar_t* kind;
    };
    const Case cases[] = {
        // The first network is down after the credentials: the second one is asked for.
        {BUILD_STAGE_DESTROY_LOW_WIFI, VivuzudUve::Stopped, false, BUILD_STAGE_HIGH_WIFI, 1, 0, nullptr},
        {BUILD_STAGE_DESTROY_LOW_WIFI, VivuzudUve::Started, false, BUILD_STAGE_DESTROY_LOW_WIFI, 0, 0,
         nullptr},
        {BUILD_STAGE_LOW_WIFI, VivuzudUve::Stopped, false, BUILD_STAGE_LOW_WIFI, 0, 1,
         L"wifi type: 2.4G,sequence: 1"},
        // Stage 3: two events for every publisher status.
        {BUILD_STAGE_HIGH_WIFI, VivuzudUve::Started, true, BUILD_STAGE_HIGH_WIFI, 0, 2,
         L"wifi type: 5G,sequence: 3"},
        {BUILD_STAGE_HIGH_WIFI, VivuzudUve::Aborted, false, BUILD_STAGE_HIGH_WIFI, 0, 2,
         L"wifi type: 2.4G,sequence: 3"},
        {BUILD_STAGE_TRANSFER, VivuzudUve::Stopped, false, BUILD_STAGE_TRANSFER, 0, 0, nullptr},
        {BUILD_STAGE_RESULT, VivuzudUve::Started, false, BUILD_STAGE_RESULT, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + " " + std::to_string(c.status));
        platform::testing::ClearCaptured("logger");
        rebuilds_ = 0;
        SetStage(c.stage);
        SetPeer5G(c.peer5G);
        Listener().OnLegacyAPAdvertiserStatusChanged(c.status);
        EXPECT_EQ(Stage(), c.stageAfter);
        EXPECT_EQ(rebuilds_.load(), c.rebuilds);
        EXPECT_EQ(LoggedCount(L"event id : 992612402"), c.operationEvents);
        if (c.kind != nullptr) {
            EXPECT_EQ(LoggedCount(c.kind), 1);
        }
    }
    EXPECT_TRUE(HostCodes::Instance().Codes().empty());
}

// The log line of a Wi-Fi operation keeps the product's version text as the version file writes it,
// letters outside ASCII included.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, TheOperationLineKeepsTheVersionText) {
    auto file =
        platform::MapPath(platform::Machine::Current().InstallDir() + L"\\config\\AppUpdateStatus.xml");
    ASSERT_TRUE(file);
    platform::testing::WriteBytes(*file,
                                  "<?xml version=\"1.0\"?><config><install_package><package><version>"
                                  "12.0.1-\xC3\x84\xCE\xA9</version></package></install_package></config>");
    SetStage(BUILD_STAGE_LOW_WIFI);
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Connected, Station());
    EXPECT_EQ(LoggedCount(L"sequence: 1, status : 1,version:12.0.1-\u00c4\u03a9"), 1);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, BackMainWindowOnlyWhileClosing) {
    SetStage(BUILD_STAGE_CLOSED);
    Listener().OnLegacyAPAdvertiserStatusChanged(VivuzudUve::Stopped);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_BACK_MAIN_WINDOW), 0);
    WifiServerPairProbe::SetBackMainWindow();
    Listener().OnLegacyAPAdvertiserStatusChanged(VivuzudUve::Stopped);
    Listener().OnLegacyAPAdvertiserStatusChanged(VivuzudUve::Stopped);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_BACK_MAIN_WINDOW), 1);
    EXPECT_FALSE(WifiServerPairProbe::BackMainWindowFlag());
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, StationNoticesByBuildStage) {
    // A station at stage 1: telemetry only.
    SetStage(BUILD_STAGE_LOW_WIFI);
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Connected, Station());
    EXPECT_EQ(Stage(), BUILD_STAGE_LOW_WIFI);
    EXPECT_EQ(LoggedCount(L"event id : 992612403,wifi type: 2.4G,sequence: 1, status : 1"), 1);
    // The old PC leaves the pairing network: the pairing channel is closed.
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Disconnected, Station());
    EXPECT_EQ(destroys_.load(), 1);

    // The old PC joins the second network (announced 5 GHz): stage 4 and 1007.
    platform::testing::ClearCaptured("logger");
    SetPeer5G(true);
    SetStage(BUILD_STAGE_HIGH_WIFI);
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Connected, Station());
    EXPECT_EQ(Stage(), BUILD_STAGE_TRANSFER);
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_PEER_JOINED_HIGH_WIFI});
    EXPECT_EQ(LoggedCount(L"event id : 992612403,wifi type: 5G,sequence: 2, status : 1"), 1);
    // Leaving at stages 2 and 3 does nothing.
    for (WIFI_BUILD_STAGE stage : {BUILD_STAGE_DESTROY_LOW_WIFI, BUILD_STAGE_HIGH_WIFI}) {
        SetStage(stage);
        Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Disconnected, Station());
    }
    EXPECT_EQ(destroys_.load(), 1);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, OldPcAwayTooLongAtTransferGivesTimeout) {
    SetStage(BUILD_STAGE_TRANSFER);
    // Back sooner: nothing, even long after the watchdog's bound. The old PC leaves and comes back on
    // the steady clock, which no pause of a loaded machine between the two notices outlasts; then the
    // bound passes fast.
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Disconnected, Station());
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Connected, Station());
    platform::clock::SetScale(0.0005);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CONNECT_TIMEOUT), 0);
    // Away for good: one failure event and 2008.
    platform::testing::ClearCaptured("logger");
    Listener().OnLegacyAPConnectionStatusChanged(VivuzudUve::Disconnected, Station());
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CONNECT_TIMEOUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CONNECT_TIMEOUT), 1);
    EXPECT_EQ(Stage(), BUILD_STAGE_TRANSFER);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, FailedFirstBuildEndsStartPairWithoutPairingThread) {
    std::thread starter([this] { service_->StartPair(); });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    service_->SetLowWifiBuildResult(false);
    starter.join();
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(LoggedCount(L"finish BtPairServerProc."), 1);
    // A later ClosePair finds nothing to join.
    service_->ClosePair();
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, AFirstBuildThatNeverReportsEndsStartPairAtItsBound) {
    platform::clock::SetScale(0.0005);
    std::atomic<bool> ended{false};
    std::thread starter([this, &ended] {
        service_->StartPair();
        ended = true;
    });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    bool endedAlone = WaitUntil([&] { return ended.load(); }, 30s);
    if (!endedAlone)
        service_->ClosePair(); // lets the starter go so that the failure is reported, not hung
    starter.join();
    ASSERT_TRUE(endedAlone) << "StartPair still waited for a build that never reported";
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_LOW_WIFI_BUILD_FAILED), 1);
    // A build that reports after the bound changes nothing: no pairing is listening for it.
    service_->SetLowWifiBuildResult(true);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_LISTENING), 0);
    service_->ClosePair();
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, ClosePairEndsAPendingBuild) {
    SetStage(BUILD_STAGE_LOW_WIFI);
    std::thread starter([this] { service_->StartPair(); });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    service_->ClosePair();
    starter.join();
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
    // The hosted network is asked to go.
    EXPECT_EQ(LoggedCount(L"NewMacDisConnect, ClearWifiServerSocket Failed."), 0);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_LISTENING), 0);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest,
                               ListensAcceptsListensAgainAfterRefusalAndClosesDuringAccept) {
    platform::testing::ScopedAir air;
    platform::testing::ScopedMachine machine;
    ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(HOSTED)), 0);
    std::atomic<int> pairs{0};
    service_->pairProcCb = [&](uint64_t& socket, Tandem::PairType, std::string&) {
        ++pairs;
        closesocket(socket);
        return -79; // refused: listen again
    };
    SetStage(BUILD_STAGE_LOW_WIFI);
    std::thread starter([this] { service_->StartPair(); });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    // The first network's publisher reports Started.
    Listener().OnLegacyAPAdvertiserStatusChanged(VivuzudUve::Started);
    starter.join();
    EXPECT_TRUE(WifiServerPairProbe::PairThreadJoinable());
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING));

    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = PairAddress();
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The refusal is logged after the conversation returns.
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"CreatePairChannel Failed.") == 1; }));
    EXPECT_EQ(pairs.load(), 1);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING, 2));
    closesocket(peer);

    // Closed while waiting for the next connection: it ends, the stage is 6.
    service_->ClosePair();
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CHANNEL_FAILED), 0);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, MacAddressOfAnUnknownPeerIsEmpty) {
    EXPECT_EQ(service_->GetMacAddrByIP("not an address"), "");
    EXPECT_EQ(service_->GetMacAddrByIP("192.168.137.99"), "");
}

// ---- the Wi-Fi connecter ----

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, ConnecterReusesTheNetworkWhileItIsUp) {
    WifiConnecter connecter;
    WifiConnecterProbe::SetUp(connecter, true, "Tessary-1234");
    IPhysicalConnection* first = nullptr;
    IPhysicalConnection* second = nullptr;
    ASSERT_EQ(connecter.Connect(&first), 0);
    ASSERT_EQ(connecter.Connect(&second), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(LoggedCount(L"CreateSoftAP (WifiConnecter"), 0);
    auto* wifi = dynamic_cast<WifiPhysicalConnection*>(second);
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->GetLinkInfo().ssid, "Tessary-1234");
    EXPECT_EQ(wifi->GetType(), 1);
    EXPECT_TRUE(wifi->IsConnected());
    in_addr expected{};
    inet_pton(AF_INET, "192.168.137.1", &expected);
    EXPECT_EQ(wifi->GetParamsAddr(), expected.s_addr);

    // Disconnect tears the network down; a foreign connection is refused.
    EXPECT_EQ(connecter.Disconnect(first), 0);
    EXPECT_FALSE(first->IsConnected());
    EXPECT_FALSE(connecter.IsSoftApUp());
    EXPECT_EQ(connecter.Disconnect(nullptr), 14);
    EXPECT_EQ(connecter.Reconnect(nullptr), 14);
    first->SetDisconnected();
    second->SetDisconnected();
    delete first;
    delete second;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, ConnecterRetryTable) {
    WifiConnecter connecter;
    struct Case {
        int code;
        bool retried;
    };
    const Case cases[] = {{-90060, true}, {-90028, true}, {-90027, true}, {-33, true},
                          {258, true},    {-26, false},   {-1, false},    {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WifiConnecterProbe::Retry(connecter, c.code), c.retried);
    }
    // The adapter codes restart the virtual adapter first, whatever that gives.
    platform::testing::ClearCaptured("logger");
    WifiConnecterProbe::Retry(connecter, -90025);
    WifiConnecterProbe::Retry(connecter, -90024);
    EXPECT_EQ(LoggedCount(L"; Restart VirtualAdapter."), 2);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, ConnecterFailureReportsByStage) {
    WifiConnecter connecter;
    struct Case {
        WIFI_BUILD_STAGE stage;
        std::vector<long> codes;
        int stageAfter;
    };
    const Case cases[] = {
        {BUILD_STAGE_LOW_WIFI, {PAIR_EVENT_LOW_WIFI_BUILD_FAILED}, BUILD_STAGE_IDLE},
        {BUILD_STAGE_HIGH_WIFI, {PAIR_EVENT_HIGH_WIFI_BUILD_FAILED}, BUILD_STAGE_HIGH_WIFI},
        {BUILD_STAGE_TRANSFER, {}, BUILD_STAGE_TRANSFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        HostCodes::Instance().Clear();
        platform::testing::ClearCaptured("logger");
        // A pairing waits for its first network.
        WifiServerPairProbe::SetState(WifiServerPairProbe::State::Building);
        SetStage(c.stage);
        WifiConnecterProbe::FailCallback(connecter);
        EXPECT_EQ(HostCodes::Instance().Codes(), c.codes);
        EXPECT_EQ(Stage(), c.stageAfter);
        EXPECT_EQ(LoggedCount(L"BuidConnection failed"), 1);
        // Only a failed first build tells the pair service.
        EXPECT_EQ(WifiServerPairProbe::GetState() == WifiServerPairProbe::State::BuildFailed,
                  c.stage == BUILD_STAGE_LOW_WIFI);
    }
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, RadioNoticesWithoutASoftApLinkDoNothing) {
    WifiConnecter connecter;
    for (auto state : {VovedudIdeZezo::On, VovedudIdeZezo::Off, VovedudIdeZezo::Disabled})
        connecter.OnWifiStateChanged(state);
    EXPECT_TRUE(HostCodes::Instance().Codes().empty());
    EXPECT_EQ(LoggedCount(L"wifi closed, disconnect connection."), 0);
}

} // namespace

namespace {

class WifiConnecterOnAir : public WifiServerPairTest {
  protected:
    void SetUp() override {
        WifiServerPairTest::SetUp();
        if (!platform::testing::RunsAsChild())
            return;
        // Starting a hosted network is given 60 s of the clock; at this scale a loaded machine
        // still has time for the key derivation and the publisher's threads.
        platform::clock::SetScale(0.1);
    }
    platform::testing::ScopedAir air_;
    platform::testing::ScopedMachine machine_;
};

FIXTURE_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir);

void RecordNetwork(const std::string& ssid, const std::string& passphrase, bool use5G) {
    SoftAPInfo info;
    info.ssid = ssid;
    info.passphrase = passphrase;
    info.use5G = use5G;
    info.addressText = HOSTED;
    PairDevicesManager::GetInstance().SaveHotSpotInfo(info);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir, HostsTheRecordedNetworkThenReusesIt) {
    RecordNetwork("Tessary-Model-1234", "12345678Rq7k", false);
    SetStage(BUILD_STAGE_LOW_WIFI);
    WifiConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    ASSERT_EQ(connecter.Connect(&connection), 0);
    ASSERT_NE(connection, nullptr);
    auto networks = platform::air::Networks();
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].ssid, "Tessary-Model-1234");
    EXPECT_EQ(networks[0].band, 2);
    EXPECT_EQ(dynamic_cast<WifiPhysicalConnection*>(connection)->GetLinkInfo().passphrase, "12345678Rq7k");
    EXPECT_EQ(connecter.Disconnect(connection), 0);
    EXPECT_TRUE(WaitUntil([] { return platform::air::Networks().empty(); }));
    connection->SetDisconnected();
    delete connection;
}

// A pairing waiting for its first network, which the connecter then starts.
void StartPairOnTheFirstNetwork(Tandem::WifiServerPairService* service, WifiConnecter& connecter,
                                IPhysicalConnection*& connection, std::thread& starter) {
    service->pairProcCb = [](uint64_t& socket, Tandem::PairType, std::string&) {
        closesocket(socket);
        return 0;
    };
    RecordNetwork("Tessary-Model-5678", "87654321Rq7k", false);
    SetStage(BUILD_STAGE_LOW_WIFI);
    starter = std::thread([service] { service->StartPair(); });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    ASSERT_EQ(connecter.Connect(&connection), 0);
}

// The same, the start let run to its end; false, with the failure reported, when the network was not
// started, and the waiting start is ended then.
bool StartedPairOnTheFirstNetwork(Tandem::WifiServerPairService* service, WifiConnecter& connecter,
                                  IPhysicalConnection*& connection) {
    std::thread starter;
    StartPairOnTheFirstNetwork(service, connecter, connection, starter);
    const bool started = !::testing::Test::HasFatalFailure();
    if (!started)
        service->ClosePair(); // ends a StartPair still waiting for the build
    if (starter.joinable())
        starter.join();
    return started;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir, FirstNetworkStartedLetsStartPairListen) {
    WifiConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    // The publisher's Started notice ends the wait; the pairing port listens.
    if (!StartedPairOnTheFirstNetwork(service_, connecter, connection))
        return;
    EXPECT_TRUE(WifiServerPairProbe::PairThreadJoinable());
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING));
    EXPECT_GE(LoggedCount(L"event id : 992612402,wifi type: 2.4G,sequence: 1, status : 1"), 1);
    service_->ClosePair();
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(connecter.Disconnect(connection), 0);
    connection->SetDisconnected();
    delete connection;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir, AnOldPcThatNeverConnectsEndsTheListenWithATimeout) {
    WifiConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    if (!StartedPairOnTheFirstNetwork(service_, connecter, connection))
        return;
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING));
    // A day of the listen's wait passes in a few seconds.
    platform::clock::SetScale(0.0001);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CONNECT_TIMEOUT, 1, 120s));
    platform::clock::SetScale(0.1);
    EXPECT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairServerProc Finish.") == 1; }));
    EXPECT_EQ(LoggedCount(L"the old PC did not connect"), 1);
    service_->ClosePair();
    EXPECT_EQ(Stage(), BUILD_STAGE_CLOSED);
    EXPECT_EQ(connecter.Disconnect(connection), 0);
    connection->SetDisconnected();
    delete connection;
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir, FailedFirstBuildGivesStageZeroAnd1001) {
    RecordNetwork("", "short", false); // the radio refuses it
    SetStage(BUILD_STAGE_LOW_WIFI);
    std::thread starter([this] { service_->StartPair(); });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") == 1; }));
    WifiConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    int result = connecter.Connect(&connection);
    starter.join();
    EXPECT_NE(result, 0);
    // A failed build still yields a connection object for the manager to delete.
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Stage(), BUILD_STAGE_IDLE);
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_LOW_WIFI_BUILD_FAILED});
    EXPECT_FALSE(WifiServerPairProbe::PairThreadJoinable());
    EXPECT_EQ(LoggedCount(L"create ap failed, errCode : "), 3);
    connection->SetDisconnected();
    delete connection;
}

} // namespace

namespace {

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, RebuildThreadAsksAgainForAVanishedNetworkAndEndsAtClose) {
    platform::clock::SetScale(0.01);
    WifiConnecter connecter;
    ASSERT_TRUE(connecter.StartListen());
    WifiConnecterProbe::SetUp(connecter, true, "Tessary-1234");
    // The second network is up: the thread starts and leaves it alone at stage 3.
    SetStage(BUILD_STAGE_HIGH_WIFI);
    IPhysicalConnection* connection = nullptr;
    ASSERT_EQ(connecter.Connect(&connection), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(connect_test::ScriptOf<1>().connects.load(), 0);
    // At transfer the network is gone (nothing hosts it here): the soft-AP link is asked for again.
    SetStage(BUILD_STAGE_TRANSFER);
    ASSERT_TRUE(WaitUntil([] { return connect_test::ScriptOf<1>().connects.load() >= 1; }));
    EXPECT_FALSE(connecter.IsSoftApUp());
    EXPECT_GE(LoggedCount(L"recreate 5g wifi"), 1);
    // After stage 6 the thread ends on its own, asking for nothing more; stopping the connecter joins it.
    SetStage(BUILD_STAGE_CLOSED);
    ASSERT_TRUE(WaitUntil([&] { return WifiConnecterProbe::RebuildThreadEnded(connecter); }));
    int asked = connect_test::ScriptOf<1>().connects.load();
    EXPECT_TRUE(connecter.StopListen());
    EXPECT_EQ(connect_test::ScriptOf<1>().connects.load(), asked);
    connection->SetDisconnected();
    delete connection;
}

} // namespace

namespace {

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTest, RadioOffWithTheSoftApLinkUpReportsUnlessTransferring) {
    struct Case {
        WIFI_BUILD_STAGE stage;
        std::vector<long> codes;
    };
    const Case cases[] = {
        {BUILD_STAGE_LOW_WIFI, {PAIR_EVENT_WIFI_CLOSED}},
        {BUILD_STAGE_TRANSFER, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        HostCodes::Instance().Clear();
        platform::testing::ClearCaptured("logger");
        ASSERT_EQ(PhysicalConnectMgrImp::Instance().Connect(ConnectParams{0, 1, std::string()}), 0);
        ASSERT_TRUE(Tandem::ConnectMgr::GetInstance()->IsConnected(1));
        SetStage(c.stage);
        WifiConnecter connecter;
        connecter.OnWifiStateChanged(VovedudIdeZezo::Off);
        EXPECT_EQ(HostCodes::Instance().Codes(), c.codes);
        EXPECT_EQ(LoggedCount(L"wifi closed, disconnect connection."), 1);
        // The soft-AP link is dropped in every stage.
        EXPECT_TRUE(WaitUntil([] { return !Tandem::ConnectMgr::GetInstance()->IsConnected(1); }, 60s));
        PhysicalConnectMgrImp::Instance().Disconnect(ConnectParams{0, 1, std::string()});
    }
}

} // namespace

namespace {

// The pairing port's listen and accept fail as told; every third failure in a row is reported.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiConnecterOnAir, EveryThirdFailedListenOrAcceptGivesChannelFailed) {
    ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(HOSTED)), 0);
    std::atomic<int> pairs{0};
    service_->pairProcCb = [&](uint64_t& socket, Tandem::PairType, std::string&) {
        ++pairs;
        closesocket(socket);
        return 0; // paired: the pairing thread ends
    };
    constexpr long FAILED = PAIR_EVENT_CHANNEL_FAILED;
    constexpr long LISTENING = PAIR_EVENT_SERVER_LISTENING;
    struct Case {
        const char* name;
        std::vector<const char*> failures; // in the order the calls come
        std::vector<long> codes;
    };
    const Case cases[] = {
        {"two failed listens", {"listen", "listen"}, {LISTENING}},
        {"three failed listens", {"listen", "listen", "listen"}, {FAILED, LISTENING}},
        {"six failed listens",
         {"listen", "listen", "listen", "listen", "listen", "listen"},
         {FAILED, FAILED, LISTENING}},
        // Each accept is announced before it fails.
        {"a failed listen then two failed accepts",
         {"listen", "accept", "accept"},
         {LISTENING, LISTENING, FAILED, LISTENING}},
        // A socket that cannot be bound is rebuilt without being counted.
        {"four failed binds", {"bind", "bind", "bind", "bind"}, {LISTENING}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostCodes::Instance().Clear();
        platform::testing::ClearFailures();
        for (const char* function : c.failures)
            platform::testing::FailNext(function, WSAENETDOWN);
        int pairsBefore = pairs.load();
        SetStage(BUILD_STAGE_LOW_WIFI);
        // Each round is a pairing of its own, opened as the new PC's pair service opens it.
        service_->OpenPair();
        std::thread starter([this] { service_->StartPair(); });
        ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Wait Wifi Build...") >= 1; }));
        service_->SetLowWifiBuildResult(true);
        starter.join();
        platform::testing::ClearCaptured("logger");

        // Listening goes on after the failures: the last announcement is a real accept.
        long announced = std::count(c.codes.begin(), c.codes.end(), LISTENING);
        ASSERT_TRUE(HostCodes::Instance().WaitFor(LISTENING, static_cast<int>(announced)));
        SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = PairAddress();
        ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_TRUE(WaitUntil([&] { return pairs.load() == pairsBefore + 1; }));
        closesocket(peer);
        service_->ClosePair();

        std::vector<long> codes;
        for (long code : HostCodes::Instance().Codes())
            if (code == FAILED || code == LISTENING)
                codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
    }
    platform::testing::ClearFailures();
}

} // namespace

namespace {

const std::string NEIGHBOUR_SSID = "QuarionRelocra-Model-0427";
const std::string NEIGHBOUR_KEY = "123456789012";

// Hears this PC's WLAN states after the pair service has heard them (observers are called in order,
// one after the other, on the notification thread).
class WlanStates : public WifiConnectManage::WifiNetworkService::IWifiNetworkServiceObserver {
  public:
    explicit WlanStates(WifiConnectManage::WifiNetworkService* wlan) : wlan_(wlan) {
        registered_ = wlan_->RegistObserver(this);
    }
    ~WlanStates() override { wlan_->UnregistObserver(this); }
    bool Registered() const { return registered_; }
    void OnWifiConnectStateChange(std::wstring, WifiConnectManage::WifiConnectState state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(state);
    }
    bool Heard(WifiConnectManage::WifiConnectState state) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return std::find(heard_.begin(), heard_.end(), state) != heard_.end();
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.clear();
    }

  private:
    WifiConnectManage::WifiNetworkService* wlan_;
    bool registered_ = false;
    std::mutex mutex_;
    std::vector<WifiConnectManage::WifiConnectState> heard_;
};

// This PC (the current machine) and a second PC of the same air.
class WifiServerPairTwoPcs : public WifiConnecterOnAir {
  protected:
    void SetUp() override {
        WifiConnecterOnAir::SetUp();
        if (!platform::testing::RunsAsChild())
            return;
        other_ = platform::testing::MachineBuilder()
                     .ComputerName(L"OTHER-PC")
                     .Fact("/wifi/mac", "a0:b1:0c:d3:e4:0f")
                     .Build();
    }
    void TearDown() override {
        if (platform::testing::RunsAsChild()) {
            platform::Machine::Use(machine_.Root());
            std::error_code ec;
            std::filesystem::remove_all(other_, ec);
        }
        WifiConnecterOnAir::TearDown();
    }
    // Runs what on the other PC, then comes back to this one.
    template <class F> auto OnOtherPc(F what) {
        platform::Machine::Use(other_);
        auto result = what();
        platform::Machine::Use(machine_.Root());
        return result;
    }

    std::filesystem::path other_;
};

FIXTURE_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTwoPcs);

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTwoPcs, OwnWlanJoinedWhileHostingIsDropped) {
    ASSERT_EQ(OnOtherPc([] {
                  platform::air::NetworkSettings settings;
                  settings.ssid = NEIGHBOUR_SSID;
                  settings.passphrase = NEIGHBOUR_KEY;
                  return platform::air::Publish(settings);
              }),
              0);
    auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance();
    ASSERT_NE(wlan, nullptr);
    // As StartPair does, then the recorder after it.
    Listener().RegistNetworkObserver(service_);
    WlanStates states(wlan);
    ASSERT_TRUE(states.Registered());

    struct Case {
        WIFI_BUILD_STAGE stage;
        bool dropped;
    };
    const Case cases[] = {
        {BUILD_STAGE_IDLE, false},     {BUILD_STAGE_LOW_WIFI, true},  {BUILD_STAGE_DESTROY_LOW_WIFI, true},
        {BUILD_STAGE_HIGH_WIFI, true}, {BUILD_STAGE_TRANSFER, false}, {BUILD_STAGE_CLOSED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        SetStage(c.stage);
        states.Clear();
        ASSERT_TRUE(wlan->ConnectWifi(NEIGHBOUR_SSID, NEIGHBOUR_KEY));
        // The pair service has handled the Connected notice once the recorder hears it.
        ASSERT_TRUE(states.Heard(WifiConnectManage::WifiConnectState::Connected));
        EXPECT_EQ(!platform::air::CurrentLink().has_value(), c.dropped);
        if (!c.dropped) {
            ASSERT_TRUE(wlan->DisConnnect());
        }
        ASSERT_TRUE(states.Heard(WifiConnectManage::WifiConnectState::Disconnected));
    }
    EXPECT_EQ(LoggedCount(L"disconnect new pc hot-spot success"), 3);
    Listener().UnregistNetworkObserver(service_);
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiServerPairTwoPcs, PeerMacComesFromTheArpAnswerOnTheAir) {
    RecordNetwork("Tessary-Model-5678", "87654321Rq7k", false);
    SetStage(BUILD_STAGE_LOW_WIFI);
    WifiConnecter connecter;
    IPhysicalConnection* connection = nullptr;
    ASSERT_EQ(connecter.Connect(&connection), 0);
    ASSERT_EQ(
        OnOtherPc([] { return platform::air::Join("Tessary-Model-5678", "WPA2PSK", "AES", "87654321Rq7k"); }),
        platform::air::JoinError::None);
    // The station answers once it holds its lease on the network.
    std::string address;
    ASSERT_TRUE(WaitUntil([&] {
        auto stations = platform::air::Stations("Tessary-Model-5678");
        if (stations.size() != 1 || (stations[0].address >> 8) != (platform::air::HostAddress() >> 8))
            return false;
        address = platform::air::ToText(stations[0].address);
        return true;
    }));
    EXPECT_EQ(service_->GetMacAddrByIP(address), "A0-B1-0C-D3-E4-0F");
    // This PC's own address on the network answers with its virtual adapter's.
    std::string own = service_->GetMacAddrByIP(HOSTED);
    EXPECT_EQ(own.size(), 17u);
    EXPECT_NE(own, "A0-B1-0C-D3-E4-0F");
    // An address of the network that no station holds gets no answer (the station's lease is drawn
    // from the whole range, so the address asked is one it did not get).
    const std::string unheld = address == "192.168.137.250" ? "192.168.137.251" : "192.168.137.250";
    EXPECT_EQ(service_->GetMacAddrByIP(unheld), "");

    EXPECT_EQ(OnOtherPc([] { return platform::air::Leave(); }), true);
    EXPECT_EQ(connecter.Disconnect(connection), 0);
    connection->SetDisconnected();
    delete connection;
}

} // namespace

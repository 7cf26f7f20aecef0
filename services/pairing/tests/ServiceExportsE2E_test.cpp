// Pairing end to end through the host's exports only: this process is the new PC, the other half
// (ServiceExportsPeer.Run, told its part by RELOCRA_EXPORTS_PART) is the old PC, each with its own
// machine on one air. The two hand each other the name and PIN a user would read off the new PC's
// screen through a mailbox folder; everything else goes over the air.
#include "PairServiceTestKit.h"

#include <algorithm>
#include <future>

#include "ConnectMgrImp.h"
#include "ConnectTestKit.h"
#include "ControlChannelManager.h"
#include "PairDevicesManager.h"
#include "ServiceExports.h"
#include "child_process.h"
#include "combaseapi.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scoped_air.h"
#include "scoped_state.h"

using namespace pair_test;
using platform::testing::MachineBuilder;
namespace air = platform::air;

namespace {

constexpr unsigned int EXIT_TO_CLIENT = 8;
constexpr unsigned int EXIT_TO_SERVER = 9;

// A PC as the product supports it: administrator rights, and a Wi-Fi card whose driver lets the
// hosted network's channel be chosen.
MachineBuilder PcMachine(const std::wstring& name, bool supports5GHz) {
    return MachineBuilder()
        .ComputerName(name)
        .Fact("/elevated", true)
        .WifiCard("Qualcomm")
        .Fact("/wifi/supports5GHz", supports5GHz);
}

// The host's start: COM on its thread, the services, its side's callback.
void StartHost(int side) {
    connect_test::FreshLayer();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitService();
    RegisterPairCallBack(HostCallback, side);
}

// The host ends after its disconnect export has done its work: the connection layer runs that
// work on a queue of its own, which UnInitService does not wait for.
void StopHost() {
    WaitUntil(
        [] {
            return !Tandem::ConnectMgrImp::Instance().IsConnected(CONNECT_TYPE_SOFTAP) &&
                   !Tandem::ConnectMgrImp::Instance().IsConnected(CONNECT_TYPE_WIFI_PAIR);
        },
        10s);
    std::this_thread::sleep_for(200ms);
    UnInitService();
    CoUninitialize();
    connect_test::AfterLayerDown();
}

// The user types the PIN once asked; a PIN typed before the conversation waits for it is typed again.
void TypePin(const std::string& pin, int attempt) {
    ASSERT_TRUE(WaitUntil([&] { return LoggedCount(L"Zochian wait") >= attempt; }));
    for (;;) {
        EnterPinCodeProc(pin.c_str());
        if (WaitUntil([&] { return LoggedCount(L"Zochian start") >= attempt; }, 500ms))
            return;
    }
}

std::string OtherPin(const std::string& pin) {
    std::string wrong = pin;
    wrong[0] = static_cast<char>('0' + (wrong[0] - '0' + 1) % 10);
    return wrong;
}

WIFI_CONNECT_STAGE ConnectStage() {
    return PairDevicesManager::GetInstance().GetConnectStage();
}

WIFI_BUILD_STAGE BuildStage() {
    return PairDevicesManager::GetInstance().GetBuildStage();
}

std::vector<long> Only(const std::vector<long>& codes, std::initializer_list<long> wanted) {
    std::vector<long> out;
    for (long c : codes)
        if (std::find(wanted.begin(), wanted.end(), c) != wanted.end())
            out.push_back(c);
    return out;
}

void DumpLog() {
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        std::printf("LOG %ls\n", line.c_str());
}

class ServiceExportsE2E : public ::testing::Test {
  protected:
    platform::testing::ScopedCurrentMachine current_; // the case becomes one of its PCs

    void SetUp() override {
        HostCodes::Instance().Clear();
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        if (HasFailure()) {
            DumpLog();
            std::printf("PEER OUTPUT\n%s\n", output_.c_str());
        }
        if (box_)
            box_->Put("end", "1");
        if (peer_.valid())
            peer_.wait();
        platform::clock::SetScale(1.0);
        std::error_code ec;
        if (box_)
            std::filesystem::remove_all(box_->Root(), ec);
        for (const auto& pc : pcs_)
            std::filesystem::remove_all(pc, ec);
    }

    void BeNewPc(MachineBuilder machine = PcMachine(L"NEW-PC", true)) {
        pcs_.push_back(machine.Build());
        platform::Machine::Use(pcs_.back());
        StartHost(PAIR_SIDE_NEW_PC);
    }
    // The new PC's screen: the name and PIN the user reads.
    void Build() {
        char* name = nullptr;
        char* pin = nullptr;
        BuildService(&name, &pin);
        ASSERT_NE(name, nullptr);
        ASSERT_NE(pin, nullptr);
        name_ = name;
        pin_ = pin;
        delete[] name;
        delete[] pin;
        ASSERT_TRUE(IsDigits(pin_, 6)) << pin_;
        box_->Put("name", name_);
        box_->Put("pin", pin_);
    }
    void StartPeer(const std::string& part, bool old5GHz = true, double scale = 1.0) {
        pcs_.push_back(PcMachine(L"OLD-PC", old5GHz).Build());
        std::string machine = pcs_.back().string();
        std::string boxPath = box_->Root().string();
        std::string airPath = air::Root().string();
        peer_ = std::async(std::launch::async, [=, this] {
            return platform::testing::RunSelf("ServiceExportsPeer.Run",
                                              {{"RELOCRA_EXPORTS_PART", part},
                                               {"RELOCRA_EXPORTS_BOX", boxPath},
                                               {"RELOCRA_TIME_SCALE", std::to_string(scale)},
                                               {"RELOCRA_MACHINE", machine},
                                               {"RELOCRA_AIR", airPath}},
                                              &output_);
        });
    }
    void PeerPassed() {
        ASSERT_TRUE(peer_.valid());
        EXPECT_EQ(peer_.get(), 0) << output_;
        EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
    }
    void MakeBox() { box_.emplace(platform::testing::MakeTempDir("exportsbox")); }

    // The pairing ran to the second network: both PCs there, the control channel carrying both ways.
    void ExpectSecondNetwork(bool band5) {
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PEER_JOINED_HIGH_WIFI, 1, 180s));
        EXPECT_EQ(BuildStage(), BUILD_STAGE_TRANSFER);
        SoftAPInfo info;
        PairDevicesManager::GetInstance().GetHotSpotInfo(info);
        EXPECT_EQ(info.ssid, name_);
        EXPECT_TRUE(IsDigits(info.passphrase, 12)) << info.passphrase;
        EXPECT_EQ(info.use5G, band5);
        auto networks = air::Networks();
        ASSERT_EQ(networks.size(), 1u);
        EXPECT_EQ(networks[0].ssid, name_);
        // Asked for on 5 GHz only when both PCs support it; which band a 5 GHz request really gets is the
        // card's channel rules' choice.
        if (!band5) {
            EXPECT_EQ(networks[0].band, 2);
        }
        auto passphrase = box_->Get("passphrase", 120s);
        ASSERT_TRUE(passphrase);
        EXPECT_EQ(*passphrase, info.passphrase);
        // The old PC's exit notice comes over the control channel, and ours goes the other way.
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PEER_EXIT, 1, 60s));
        ASSERT_TRUE(WaitUntil([] {
            return ControlChannelManager::GetInstance().SendControlCommand2Client(EXIT_TO_CLIENT) == 0;
        }));
    }
    void EndPairing() {
        NewMacDisConnect();
        EXPECT_EQ(BuildStage(), BUILD_STAGE_CLOSED);
        EXPECT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
        box_->Put("new-closed", "1");
    }

    std::vector<std::filesystem::path> pcs_;
    platform::testing::ScopedAir air_;
    std::optional<Mailbox> box_;
    std::future<int> peer_;
    std::string output_;
    std::string name_, pin_;
};

// Each case runs the new PC in a process of its own: the services it starts are the process's for its
// life, as a host's are, and an earlier case's pairing must not answer for this one's.
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E);

// ---- The new PC's side of each case ----

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, PairingReachesThe5GHzNetworkWhenBothSupportIt) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("main", true);
    ExpectSecondNetwork(true);
    EndPairing();
    PeerPassed();
    EXPECT_EQ(Only(HostCodes::Instance().Codes(), {1013, 1012, 1007}),
              (std::vector<long>{PAIR_EVENT_SERVER_LISTENING, PAIR_EVENT_PROTOCOL_VERIFIED,
                                 PAIR_EVENT_PEER_JOINED_HIGH_WIFI}));
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, AnOldPcWithout5GHzGetsA24GHzSecondNetwork) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("main", false);
    ExpectSecondNetwork(false);
    EndPairing();
    PeerPassed();
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, ThreeWrongPinsThenTheRenewedOne) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("wrongpins");
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PIN_RESET, 1, 180s));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_AUTH_FAILED), 3);
    std::string renewed = HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET);
    EXPECT_TRUE(IsDigits(renewed, 6)) << renewed;
    box_->Put("pin2", renewed);
    ExpectSecondNetwork(true);
    EndPairing();
    PeerPassed();
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, NewPcLeavingBeforeTheJoinEndsBothSides) {
    MakeBox();
    BeNewPc();
    Build();
    // The network is up and the pairing port listens; the user goes back before the old PC joins. The
    // network's start keeps the whole clock: a loaded machine would not start it in a hundredth.
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING, 1, 120s));
    platform::clock::SetScale(0.01);
    ASSERT_EQ(air::Networks().size(), 1u);
    NewPCReturnMainWindow();
    EXPECT_EQ(BuildStage(), BUILD_STAGE_CLOSED);
    EXPECT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
    box_->Put("new-closed", "1");
    StartPeer("nonetwork", true, 0.01);
    PeerPassed();
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_VERIFIED), 0);
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, NewPcLeavingInThePinWaitEndsBothSides) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("pinwait");
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED, 1, 180s));
    NewPCReturnMainWindow();
    EXPECT_EQ(BuildStage(), BUILD_STAGE_CLOSED);
    EXPECT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
    box_->Put("new-closed", "1");
    PeerPassed();
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, OldPcLeavingInThePinWaitEndsBothSides) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("oldleaves");
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED, 1, 180s));
    ASSERT_TRUE(box_->Get("old-closed", 120s));
    NewPCReturnMainWindow();
    EXPECT_EQ(BuildStage(), BUILD_STAGE_CLOSED);
    EXPECT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
    PeerPassed();
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E,
                               APeerEndingInThePinWaitLeavesTheOtherWaitingUntilCancelled) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("vanish");
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED, 1, 180s));
    PeerPassed(); // the old PC's process is gone
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PEER_JOINED_HIGH_WIFI), 0);
    EXPECT_EQ(BuildStage(), BUILD_STAGE_LOW_WIFI);
    NewPCReturnMainWindow();
    EXPECT_EQ(BuildStage(), BUILD_STAGE_CLOSED);
    EXPECT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, APeerEndingDuringTheTransferGivesTheConnectTimeout) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("vanishlater");
    ExpectSecondNetwork(true);
    // Only the wait for the old PC to come back is shortened.
    platform::clock::SetScale(0.01);
    box_->Put("vanish", "1");
    PeerPassed();
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CONNECT_TIMEOUT, 1, 120s));
    EXPECT_EQ(BuildStage(), BUILD_STAGE_TRANSFER);
    EndPairing();
    StopHost();
}

// The old PC's process ends as soon as the pairing is done, without stopping the services: what its
// threads still run (the trust framework's clean-up, the WLAN notifications) must not meet the
// process's teardown.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, AnOldPcEndingRightAfterThePairingEndsCleanly) {
    MakeBox();
    BeNewPc();
    Build();
    StartPeer("endsatonce");
    ExpectSecondNetwork(true);
    PeerPassed();
    EXPECT_EQ(output_.find("Sanitizer"), std::string::npos) << output_;
    EndPairing();
    StopHost();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(ServiceExportsE2E, AFailedFirstBuildGivesTheBuildFailure) {
    MakeBox();
    BeNewPc(PcMachine(L"NEW-PC", true).WithoutWifiCard());
    // The build's own failure is the scene, not its bound of two minutes: on the quarter clock that bound
    // is half a minute of wall time, which the connecter's tries (a few seconds of the clock) never
    // reach on a loaded machine; at a hundredth it was a second, which they did.
    platform::clock::SetScale(0.25);
    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    delete[] name;
    delete[] pin;
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_LOW_WIFI_BUILD_FAILED, 1, 120s));
    EXPECT_EQ(BuildStage(), BUILD_STAGE_IDLE);
    EXPECT_TRUE(air::Networks().empty());
    NewPCReturnMainWindow();
    StopHost();
}

// ---- The old PC ----

// The process ends at once, nothing closed or said to the peer: torn down as a host that returns
// without stopping the services (its exit handlers and its statics' teardown run), or not at all, as a
// PC that is switched off.
[[noreturn]] void EndAtOnce(bool tornDown) {
    bool failed = ::testing::Test::HasFailure();
    if (failed)
        DumpLog();
    else
        std::printf("[  PASSED  ] 1 test\n");
    std::fflush(stdout);
    if (tornDown)
        std::exit(failed ? 1 : 0);
    std::_Exit(failed ? 1 : 0);
}

[[noreturn]] void Vanish() {
    EndAtOnce(false);
}

class OldPc {
  public:
    OldPc() : box_(std::getenv("RELOCRA_EXPORTS_BOX")) {
        StartHost(PAIR_SIDE_OLD_PC);
        name_ = *box_.Get("name", 120s);
        pin_ = *box_.Get("pin", 120s);
    }
    ~OldPc() {
        if (::testing::Test::HasFailure())
            DumpLog();
        StopHost();
    }
    // The user picks the new PC's network from the list.
    bool Choose() {
        std::vector<char> slots(PAIR_SCAN_SLOTS_MAX * PAIR_SCAN_SLOT_SIZE);
        bool listed = WaitUntil([&] {
            int count = 0;
            SacnTargetDevice(slots.data(), &count);
            for (int i = 0; i < count; ++i)
                if (name_ == slots.data() + i * PAIR_SCAN_SLOT_SIZE)
                    return true;
            return false;
        });
        if (listed)
            ConnectService(name_.c_str());
        return listed;
    }
    bool Verified() { return HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED, 1, 180s); }
    // On the second network: the record and the WLAN profile hold the new PC's twelve digits.
    void ExpectSecondNetwork() {
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_HIGH_WIFI_CONNECTED, 1, 180s));
        EXPECT_EQ(ConnectStage(), CONNECT_STAGE_TRANSFER);
        EXPECT_TRUE(IsConnectedWifi());
        EXPECT_TRUE(IsConnectedWifi());
        SoftAPInfo info;
        PairDevicesManager::GetInstance().GetHotSpotInfo(info);
        EXPECT_EQ(info.ssid, name_);
        EXPECT_TRUE(IsDigits(info.passphrase, 12)) << info.passphrase;
        auto link = air::CurrentLink();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->network.ssid, name_);
        box_.Put("passphrase", info.passphrase);
        ASSERT_TRUE(WaitUntil([] {
            return ControlChannelManager::GetInstance().SendControlCommand2Server(EXIT_TO_SERVER) == 0;
        }));
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PEER_EXIT, 1, 60s));
    }
    void End() {
        ASSERT_TRUE(box_.Get("new-closed", 120s));
        OldMacDisConnect();
        EXPECT_EQ(ConnectStage(), CONNECT_STAGE_CLOSED);
    }

    Mailbox box_;
    std::string name_, pin_;
};

TEST(ServiceExportsPeer, Run) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the old PC of ServiceExportsE2E";
    const std::string part = std::getenv("RELOCRA_EXPORTS_PART");
    OldPc pc;
    if (part == "nonetwork") {
        // The network went before the user chose it: nothing to join.
        ASSERT_TRUE(pc.box_.Get("new-closed", 120s));
        ConnectService(pc.name_.c_str());
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_LOW_WIFI_CONNECT_FAILED, 1, 120s));
        EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_VERIFIED), 0);
        OldMacDisConnect();
        return;
    }
    ASSERT_TRUE(pc.Choose());
    ASSERT_TRUE(pc.Verified());
    if (part == "endsatonce") {
        TypePin(pc.pin_, 1);
        pc.ExpectSecondNetwork();
        EndAtOnce(true);
    }
    if (part == "main" || part == "vanishlater") {
        TypePin(pc.pin_, 1);
        pc.ExpectSecondNetwork();
        if (part == "vanishlater") {
            ASSERT_TRUE(pc.box_.Get("vanish", 120s));
            Vanish(); // the PC goes away mid-transfer
        }
        pc.End();
    } else if (part == "wrongpins") {
        std::string wrong = OtherPin(pc.pin_);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            TypePin(wrong, attempt);
            ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CLIENT_AUTH_FAILED, attempt, 120s));
        }
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_AUTH_FAILED_3_TIMES, 1, 60s));
        auto renewed = pc.box_.Get("pin2", 120s);
        ASSERT_TRUE(renewed);
        TypePin(*renewed, 4);
        pc.ExpectSecondNetwork();
        pc.End();
    } else if (part == "pinwait") {
        // The new PC leaves while the user has not typed the PIN: this side waits until cancelled.
        ASSERT_TRUE(pc.box_.Get("new-closed", 120s));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(ConnectStage(), CONNECT_STAGE_LOW_WIFI);
        OldMacDisConnect();
        EXPECT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairClientProc Finish.") == 1; }));
        EXPECT_EQ(ConnectStage(), CONNECT_STAGE_CLOSED);
    } else if (part == "oldleaves") {
        ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Zochian wait") >= 1; }));
        OldMacDisConnect();
        EXPECT_TRUE(WaitUntil([] { return LoggedCount(L"BtPairClientProc Finish.") == 1; }));
        EXPECT_EQ(ConnectStage(), CONNECT_STAGE_CLOSED);
        pc.box_.Put("old-closed", "1");
    } else if (part == "vanish") {
        ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Zochian wait") >= 1; }));
        Vanish(); // the PC goes away while the user reads the PIN
    }
}

} // namespace

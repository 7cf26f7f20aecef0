// The pairing conversation between two PCs: two processes, each with its own machine, on one air.
// Each side's pair service runs on a stand-in Wi-Fi pair service that speaks plain sockets on
// 192.168.137.1:10688, with test connecters for the two networks. The other half is this program run
// again (PairConversationPeer.*), told its part by RELOCRA_PAIR_PART; the two hand each other the
// network's name and PIN through a mailbox folder.
#include "PairServiceTestKit.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <memory>

#include "ConnectTestKit.h"
#include "BaseCipher.h"
#include "MtpChannel.h"
#include "PairConversation.h"
#include "PairAuthInfo.h"
#include "PairDevicesManager.h"
#include "ProtocolHead.h"
#include "RelocraDataReport.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "scoped_air.h"
#include "telemetry_reader.h"

using namespace pair_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
namespace air = platform::air;

namespace {

const char* KNOWN_PIN = "246801";

// The old PC's user: enters the PIN for the attempt-th wait, again until the attempt starts (a PIN
// that comes before the wait starts nothing).
void EnterPin(const std::string& pin, int attempt) {
    ASSERT_TRUE(WaitUntil([&] { return LoggedCount(L"Zochian wait") >= attempt; }));
    for (;;) {
        std::string typed = pin;
        TandemClientPairService::GetInstance().EnterPinCodeProc(typed);
        if (WaitUntil([&] { return LoggedCount(L"Zochian start") >= attempt; }, 500ms))
            return;
    }
}

std::vector<long> Only(const std::vector<long>& codes, std::initializer_list<long> wanted) {
    std::vector<long> out;
    for (long c : codes)
        if (std::find(wanted.begin(), wanted.end(), c) != wanted.end())
            out.push_back(c);
    return out;
}

class PairConversationE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        connect_test::ScriptOf<1>().Reset();
        connect_test::ScriptOf<4>().Reset();
        connect_test::EnsureFakeConnecters();
        HostCodes::Instance().Clear();
        PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_IDLE);
        PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_IDLE);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        platform::clock::SetScale(1.0);
        if (HasFailure()) {
            for (const auto& line : platform::testing::CapturedTexts("logger"))
                std::printf("LOG %ls\n", line.c_str());
            std::printf("PEER OUTPUT\n%s\n", output_.c_str());
        }
        if (box_)
            box_->Put("done", "1");
        if (peer_.valid())
            peer_.wait();
        TestServerListener::Instance().ClosePair();
        TestClientListener::Instance().ClosePair();
        PairServiceProbe::BindProductListeners();
        connect_test::DropNetworks();
        TandemServerPairService::GetInstance().RegisterServerPairCallback(nullptr);
        TandemClientPairService::GetInstance().RegisterClientPairCallback(nullptr);
        std::error_code ec;
        if (box_)
            std::filesystem::remove_all(box_->Root(), ec);
        if (!otherPc_.empty())
            std::filesystem::remove_all(otherPc_, ec);
    }

    // This process as the new PC.
    void BeNewPc() {
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        TestServerListener::Instance().Reset();
        PairServiceProbe::Bind(TandemServerPairService::GetInstance(), TestServerListener::Instance());
        TandemServerPairService::GetInstance().RegisterServerPairCallback(HostCallback);
    }
    // This process as the old PC.
    void BeOldPc() {
        ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
        TestClientListener::Instance().Reset();
        PairServiceProbe::Bind(TandemClientPairService::GetInstance(), TestClientListener::Instance());
        TandemClientPairService::GetInstance().RegisterClientPairCallback(HostCallback);
    }

    void StartPeer(const std::string& part, MachineBuilder other = MachineBuilder(), int rounds = 1) {
        otherPc_ = other.ComputerName(L"OTHER-PC").Build();
        box_.emplace(platform::testing::MakeTempDir("pairbox"));
        std::string boxPath = box_->Root().string();
        std::string machine = otherPc_.string();
        std::string airPath = air::Root().string();
        peer_ = std::async(std::launch::async, [=, this] {
            return platform::testing::RunSelf("PairConversationPeer.Run",
                                              {{"RELOCRA_PAIR_PART", part},
                                               {"RELOCRA_PAIR_ROUNDS", std::to_string(rounds)},
                                               {"RELOCRA_PAIR_BOX", boxPath},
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
    // Builds the first network as the host does and hands name and PIN to the old PC.
    void BuildFirstNetwork(int round) {
        std::string name, pin;
        TandemServerPairService::GetInstance().RequestDataConnect(name, pin);
        ASSERT_FALSE(name.empty());
        names_.push_back(name);
        box_->Put("name." + std::to_string(round), name);
        box_->Put("pin." + std::to_string(round), pin);
    }
    // What the new PC holds after a conversation that ran to its end.
    void ExpectNewPcDone(int round, bool old5G) {
        auto& listener = TestServerListener::Instance();
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int>(listener.Results().size()) >= round; }));
        EXPECT_EQ(listener.Results()[round - 1], 0);
        auto passphrase = box_->Get("passphrase." + std::to_string(round));
        ASSERT_TRUE(passphrase);
        SoftAPInfo info;
        PairDevicesManager::GetInstance().GetHotSpotInfo(info);
        EXPECT_EQ(info.ssid, names_[round - 1]);
        EXPECT_TRUE(IsDigits(info.passphrase, 12)) << info.passphrase;
        EXPECT_EQ(*passphrase, info.passphrase);
        EXPECT_EQ(info.use5G, old5G);
        DeviceSummary summary;
        EXPECT_TRUE(PairDevicesManager::GetInstance().GetPairDevice(summary));
        EXPECT_EQ(summary.peerSupport5G, old5G);
        EXPECT_EQ(summary.localId, names_[round - 1]);
        EXPECT_EQ(summary.peerId, OLD_PC_MAC);
        EXPECT_EQ(PairDevicesManager::GetInstance().GetBuildStage(), BUILD_STAGE_DESTROY_LOW_WIFI);
        EXPECT_TRUE(WaitUntil([&] { return connect_test::ScriptOf<1>().disconnects.load() == round; }));
        EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_VERIFIED), round);
    }

    std::optional<Mailbox> box_;
    platform::testing::ScopedAir air_;
    ScopedMachine machine_;
    std::filesystem::path otherPc_;
    std::future<int> peer_;
    std::string output_;
    std::vector<std::string> names_;
};

TEST_F(PairConversationE2E, FullConversation) {
    BeNewPc();
    StartPeer("old", MachineBuilder().Fact("/wifi/phyTypes", nlohmann::json::array({4, 7})));
    BuildFirstNetwork(1);
    ExpectNewPcDone(1, false);
    PeerPassed();
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_AUTH_FAILED), 0);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PIN_RESET), 0);
}

TEST_F(PairConversationE2E, SecondPairingInTheSameProcesses) {
    BeNewPc();
    StartPeer("old", MachineBuilder(), 2);
    BuildFirstNetwork(1);
    ExpectNewPcDone(1, true);
    BuildFirstNetwork(2);
    ExpectNewPcDone(2, true);
    PeerPassed();
}

TEST_F(PairConversationE2E, ThreeWrongPinsThenTheRenewedOne) {
    BeNewPc();
    StartPeer("wrongpins");
    BuildFirstNetwork(1);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PIN_RESET));
    std::string renewed = HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET);
    EXPECT_TRUE(IsDigits(renewed, 6)) << renewed;
    box_->Put("pin.2", renewed);
    PeerPassed();
    ASSERT_TRUE(WaitUntil([] { return !TestServerListener::Instance().Results().empty(); }));
    EXPECT_EQ(TestServerListener::Instance().Results()[0], 0);
    EXPECT_EQ(Only(HostCodes::Instance().Codes(),
                   {PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_SERVER_AUTH_FAILED, PAIR_EVENT_PIN_RESET}),
              // The old PC agrees the head again on each new connection it makes for an attempt.
              (std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_SERVER_AUTH_FAILED,
                                 PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_SERVER_AUTH_FAILED,
                                 PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_SERVER_AUTH_FAILED,
                                 PAIR_EVENT_PIN_RESET, PAIR_EVENT_PROTOCOL_VERIFIED}));
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    EXPECT_EQ(summary.pinCode, renewed);
}

// The PIN is renewed while the new PC waits for a PC to prove it, across the connections it lets go
// (and counts as attempts) for their silence meanwhile.
TEST_F(PairConversationE2E, PinRenewedDuringALongWait) {
    BeNewPc();
    // Time runs fast once the first attempt waits, so the renewal comes after 300000 simulated ms. Only
    // then: the old PC's next connection, once the renewal was taken, has its minute at the real pace.
    auto first = std::make_shared<std::atomic<bool>>(true);
    HostCodes::Instance().SetHook([first](long code) {
        if (code == PAIR_EVENT_PROTOCOL_VERIFIED && first->exchange(false))
            platform::clock::SetScale(0.01);
    });
    StartPeer("renewal");
    BuildFirstNetwork(1);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PIN_RESET));
    platform::clock::SetScale(1.0);
    std::string renewed = HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET);
    EXPECT_TRUE(IsDigits(renewed, 6)) << renewed;
    box_->Put("pin.2", renewed);
    PeerPassed();
    ASSERT_TRUE(WaitUntil([] { return !TestServerListener::Instance().Results().empty(); }));
    EXPECT_EQ(TestServerListener::Instance().Results()[0], 0);
    // The connection it let go for its silence counted as one attempt.
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_AUTH_FAILED), 1);
}

TEST_F(PairConversationE2E, DroppedConnectionInThePinWait) {
    BeNewPc();
    StartPeer("dropped");
    BuildFirstNetwork(1);
    PeerPassed();
    ASSERT_TRUE(WaitUntil([] { return !TestServerListener::Instance().Results().empty(); }));
    EXPECT_EQ(TestServerListener::Instance().Results(), std::vector<int>{0});
    // The first accept and the one taken once the dropped connection tried no PIN, which counts as
    // an attempt: a connection that holds the pairing without a PIN costs one.
    EXPECT_EQ(TestServerListener::Instance().Accepts(), 2);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_AUTH_FAILED), 1);
    EXPECT_EQ(PairDevicesManager::GetInstance().GetBuildStage(), BUILD_STAGE_DESTROY_LOW_WIFI);
}

// The last PIN attempt of the new PC's pairing fails: the new PC ends the pairing and says so, listens
// no more, and the old PC hears that the pairing ended, not just a wrong PIN.
TEST_F(PairConversationE2E, TheLastPinAttemptEndsThePairingOnBothPcs) {
    BeNewPc();
    StartPeer("last-attempt");
    std::string name, pin;
    TandemServerPairService::GetInstance().RequestDataConnect(name, pin);
    ASSERT_FALSE(name.empty());
    PairServiceProbe::SpendPinAttempts(1);
    box_->Put("name.1", name);
    box_->Put("pin.1", pin);
    PeerPassed();
    auto& listener = TestServerListener::Instance();
    ASSERT_TRUE(WaitUntil([&] { return !listener.Results().empty(); }));
    EXPECT_EQ(listener.Results(), std::vector<int>{0});
    EXPECT_EQ(Only(HostCodes::Instance().Codes(),
                   {PAIR_EVENT_SERVER_AUTH_FAILED, PAIR_EVENT_PIN_RESET, PAIR_EVENT_PIN_ATTEMPTS_SPENT}),
              (std::vector<long>{PAIR_EVENT_SERVER_AUTH_FAILED, PAIR_EVENT_PIN_ATTEMPTS_SPENT}));
    EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_PIN_ATTEMPTS_SPENT), "1000");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(listener.Accepts(), 1);
    EXPECT_EQ(PairDevicesManager::GetInstance().GetBuildStage(), BUILD_STAGE_LOW_WIFI);
}

TEST_F(PairConversationE2E, NewPcListensAgainWhenThePeerEndsInStepFive) {
    BeNewPc();
    StartPeer("old-ends");
    BuildFirstNetwork(1);
    PeerPassed();
    auto& listener = TestServerListener::Instance();
    ASSERT_TRUE(WaitUntil([&] { return !listener.Results().empty(); }));
    EXPECT_EQ(listener.Results()[0], -79);
    EXPECT_TRUE(WaitUntil([&] { return listener.Accepts() == 2; }));
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED});
    EXPECT_EQ(PairDevicesManager::GetInstance().GetBuildStage(), BUILD_STAGE_LOW_WIFI);
    EXPECT_EQ(connect_test::ScriptOf<1>().disconnects.load(), 0);
    EXPECT_EQ(LoggedCount(L"HandleRevData, the link is gone"), 1);
}

// A PC that proved the PIN and then sends nothing more is dropped after the bound for a silent peer,
// and the new PC listens for the next one.
TEST_F(PairConversationE2E, AProvenPeerSilentInStepFiveIsDroppedAtTheBound) {
    BeNewPc();
    // Time runs fast from the head on: the minute of silence passes in seconds, while the
    // authentication, which the peer answers at once, stays well within its own bounds.
    HostCodes::Instance().SetHook([](long code) {
        if (code == PAIR_EVENT_PROTOCOL_VERIFIED)
            platform::clock::SetScale(0.05);
    });
    StartPeer("old-silent");
    BuildFirstNetwork(1);
    auto& listener = TestServerListener::Instance();
    EXPECT_TRUE(WaitUntil([&] { return !listener.Results().empty(); }, 60s));
    platform::clock::SetScale(1.0);
    EXPECT_EQ(listener.Results(), std::vector<int>{-79});
    EXPECT_EQ(LoggedCount(L"HandleRevData, the link is gone"), 1);
    EXPECT_EQ(connect_test::ScriptOf<1>().disconnects.load(), 0);
    box_->Put("done", "1");
    PeerPassed();
}

// The old PC's ability copies that queued while the new PC was slow to read the first one: each
// copy opens only once, so none of them is the reply, and the reply comes behind them all. The new PC
// finds it there instead of giving up after its ten sends.
TEST_F(PairConversationE2E, TheReplyBehindQueuedAbilityCopiesIsFound) {
    BeNewPc();
    StartPeer("old-repeats");
    BuildFirstNetwork(1);
    auto& listener = TestServerListener::Instance();
    // The old PC stays on the link until the new PC is through: the reply is all it has to go on.
    ASSERT_TRUE(WaitUntil([&] { return !listener.Results().empty(); }));
    box_->Put("done", "1");
    PeerPassed();
    EXPECT_EQ(listener.Results()[0], 0);
    EXPECT_EQ(LoggedCount(L"reply result successed"), 1);
    EXPECT_EQ(LoggedCount(L"send data failed"), 0);
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    EXPECT_TRUE(info.use5G);
}

// The new PC's pairing port behind a relay that hands each side what the other wrote in pieces of its
// own: runs of single bytes and pieces of a few bytes, each piece its own send, cut from all that
// arrived within a second of the first byte, as a slow reader would find it, so that pieces run
// across the ends of the frames (the old PC's last authentication message and its ability frames). The pair
// service talks on the relay's inner connection.
class SegmentingListener : public Tandem::IPairListener {
  public:
    ~SegmentingListener() override { ClosePair(); }
    void StartPair() override {
        SOCKET outer = INVALID_SOCKET, inner = INVALID_SOCKET, relay = INVALID_SOCKET;
        if (!Open(outer, inner, relay))
            return;
        pumps_.emplace_back([outer, relay] { Pump(outer, relay); });
        pumps_.emplace_back([outer, relay] { Pump(relay, outer); });
        uint64_t s = inner;
        std::string mac = OLD_PC_MAC;
        result_ = PairProcCb(s, Tandem::PAIR_TYPE_WIFI, mac);
    }
    void ClosePair() override {
        for (SOCKET s : {listen_.exchange(INVALID_SOCKET), outer_.exchange(INVALID_SOCKET),
                         relay_.exchange(INVALID_SOCKET)})
            if (s != INVALID_SOCKET)
                closesocket(s);
        for (std::thread& pump : pumps_)
            if (pump.joinable())
                pump.join();
        pumps_.clear();
    }
    void ResetPair(uint64_t& socket) override { socket = INVALID_SOCKET; }
    int Result() const { return result_.load(); }

  private:
    bool Open(SOCKET& outer, SOCKET& inner, SOCKET& relay) {
        SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = PairAddress();
        if (bind(l, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(l, SOMAXCONN) != 0) {
            closesocket(l);
            return false;
        }
        listen_ = l;
        outer = accept(l, nullptr, nullptr);
        // The inner connection, on a port of the same address.
        SOCKET side = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sideAt = PairAddress();
        sideAt.sin_port = htons(PAIR_PORT + 7);
        if (outer == INVALID_SOCKET ||
            bind(side, reinterpret_cast<sockaddr*>(&sideAt), sizeof(sideAt)) != 0 || listen(side, 1) != 0) {
            closesocket(side);
            return false;
        }
        inner = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(inner, reinterpret_cast<sockaddr*>(&sideAt), sizeof(sideAt)) != 0) {
            closesocket(side);
            return false;
        }
        relay = accept(side, nullptr, nullptr);
        closesocket(side);
        outer_ = outer;
        relay_ = relay;
        return relay != INVALID_SOCKET;
    }
    // Everything that arrives within a moment of the first byte, then written on in pieces.
    static void Pump(SOCKET from, SOCKET to) {
        static const int pieces[] = {1, 1, 1, 1, 1, 2, 3, 5, 7, 11, 13, 1, 1, 17};
        size_t next = 0;
        std::vector<char> buffer(65536);
        for (;;) {
            std::string held;
            int n = recv(from, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0)
                break;
            held.append(buffer.data(), static_cast<size_t>(n));
            // A slow reader finds all that came meanwhile in its receive buffer at once.
            const auto until = std::chrono::steady_clock::now() + 1200ms;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                fd_set readable;
                FD_ZERO(&readable);
                FD_SET(from, &readable);
                timeval wait{static_cast<long>(left.count() / 1000000),
                             static_cast<long>(left.count() % 1000000)};
                if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                    break;
                n = recv(from, buffer.data(), static_cast<int>(buffer.size()), 0);
                if (n <= 0)
                    break;
                held.append(buffer.data(), static_cast<size_t>(n));
            }
            for (size_t at = 0; at < held.size();) {
                size_t piece =
                    std::min(held.size() - at, static_cast<size_t>(pieces[next++ % std::size(pieces)]));
                if (send(to, held.data() + at, static_cast<int>(piece), 0) != static_cast<int>(piece))
                    return;
                at += piece;
                std::this_thread::sleep_for(1ms);
            }
            if (n <= 0)
                break;
        }
        shutdown(to, SD_SEND);
    }

    std::atomic<SOCKET> listen_{INVALID_SOCKET}, outer_{INVALID_SOCKET}, relay_{INVALID_SOCKET};
    std::vector<std::thread> pumps_;
    std::atomic<int> result_{1};
};

// Every frame of the conversation reaches each side cut up by the link, a byte at a time and in pieces
// that run across the frames' ends: both read each frame whole, keep what follows it for the next
// read, and pair.
TEST_F(PairConversationE2E, FramesCutUpByTheLinkStillPair) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    SegmentingListener relay;
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), relay);
    TandemServerPairService::GetInstance().RegisterServerPairCallback(HostCallback);
    StartPeer("old");
    BuildFirstNetwork(1);
    EXPECT_TRUE(WaitUntil([&] { return relay.Result() != 1; }, 90s));
    EXPECT_EQ(relay.Result(), 0);
    auto passphrase = box_->Get("passphrase.1", 60s);
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    EXPECT_EQ(passphrase.value_or(""), info.passphrase);
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_SERVER_AUTH_FAILED), 0);
    EXPECT_EQ(LoggedCount(L"ParseRevData fail"), 0);
    PeerPassed();
    relay.ClosePair();
    EXPECT_TRUE(WaitUntil([&] { return relay.Result() != 1; }, 30s));
}

// This process as the old PC, against a new PC that goes after the authentication.
class PairConversationOldPcE2E : public PairConversationE2E {
  protected:
    void RunUntilTheLinkIsGone(const std::string& part) {
        BeOldPc();
        StartPeer(part);
        std::thread pairing([] {
            std::string name = "Tessary-Book-4321";
            TandemClientPairService::GetInstance().StartPair(name);
        });
        EnterPin(KNOWN_PIN, 1);
        pairing.join();
        EXPECT_EQ(TestClientListener::Instance().Results(), std::vector<int>{-79});
        EXPECT_EQ(HostCodes::Instance().Codes(),
                  (std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_CHANNEL_FAILED}));
        EXPECT_EQ(PairDevicesManager::GetInstance().GetConnectStage(), CONNECT_STAGE_CLOSED);
        EXPECT_TRUE(WaitUntil([] { return connect_test::ScriptOf<4>().disconnects.load() == 1; }));
        EXPECT_TRUE(WaitUntil([] { return LoggedCount(L"oldMacAbility thread end without reply") == 1; }));
        EXPECT_EQ(LoggedCount(L"oldMacAbility thread end ("), 0);
        bool reported = false;
        for (const auto& event : platform::testing::WaitForTelemetryEvents(1))
            reported = reported || event.id == EVENT_CONNECT_ERROR;
        EXPECT_TRUE(reported);
    }
};

TEST_F(PairConversationOldPcE2E, PeerProcessEndsInStepFive) {
    RunUntilTheLinkIsGone("new-ends");
    PeerPassed();
}

TEST_F(PairConversationOldPcE2E, ThreeReceiveTimeOutsEndTheConversation) {
    // Time runs fast once the credentials are awaited: three time-outs of 10 s pass quickly.
    std::thread speedUp([] {
        if (WaitUntil([] { return LoggedCount(L"HandleRevData start") >= 1; }))
            platform::clock::SetScale(0.01);
    });
    RunUntilTheLinkIsGone("new-silent");
    speedUp.join();
    platform::clock::SetScale(1.0);
}

} // namespace

// ---- The other PC ------------------------------------------------------------------------------

namespace {

class PairPeer {
  public:
    PairPeer() : box_(std::getenv("RELOCRA_PAIR_BOX")) {
        connect_test::EnsureFakeConnecters();
        connect_test::ScriptOf<1>().Reset();
        connect_test::ScriptOf<4>().Reset();
        HostCodes::Instance().Clear();
    }
    Mailbox& Box() { return box_; }

    void BeOldPc() {
        ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
        TestClientListener::Instance().Reset();
        PairServiceProbe::Bind(TandemClientPairService::GetInstance(), TestClientListener::Instance());
        TandemClientPairService::GetInstance().RegisterClientPairCallback(HostCallback);
    }
    std::string Get(const std::string& key) {
        auto value = box_.Get(key, 120s);
        EXPECT_TRUE(value) << key;
        return value.value_or("");
    }

  private:
    Mailbox box_;
};

// One whole pairing as the old PC; the PIN is entered for the given wait.
void OldPcRound(PairPeer& peer, int round, int wait) {
    std::string name = peer.Get("name." + std::to_string(round));
    std::string pin = peer.Get("pin." + std::to_string(round));
    std::thread pairing([&] { TandemClientPairService::GetInstance().StartPair(name); });
    EnterPin(pin, wait);
    pairing.join();
    ASSERT_EQ(static_cast<int>(TestClientListener::Instance().Results().size()), round);
    EXPECT_EQ(TestClientListener::Instance().Results().back(), 0);
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    EXPECT_EQ(info.ssid, name);
    EXPECT_TRUE(IsDigits(info.passphrase, 12)) << info.passphrase;
    EXPECT_EQ(PairDevicesManager::GetInstance().GetConnectStage(), CONNECT_STAGE_LEAVE_LOW_WIFI);
    EXPECT_TRUE(WaitUntil([&] { return connect_test::ScriptOf<4>().disconnects.load() == round; }));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_VERIFIED), round);
    peer.Box().Put("passphrase." + std::to_string(round), info.passphrase);
}

// A new PC written out by hand: head and authentication, then the process ends (or stays silent
// until the test is over).
void NewPcThatGoes(PairPeer& peer, bool silent) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = PairAddress();
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    SOCKET s = accept(server, nullptr, nullptr);
    MtpChannel channel;
    ASSERT_EQ(channel.Create(s), 0);
    int32_t version = 0;
    ASSERT_EQ(ProtocolHead().VerifyProtocol(&channel, version), ProtocolHead::VERIFY_OK);
    PairAuthInfo& info = GetPairAuthInfo();
    info.pinCode = KNOWN_PIN;
    ASSERT_EQ(info.RunServerAuthentication(&channel), 0);
    if (silent)
        peer.Get("done");
}

// An old PC written out by hand, up to the end of its authentication on channel.
void OldPcAuthenticates(PairPeer& peer, MtpChannel& channel) {
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    std::string pin = peer.Get("pin.1");
    SOCKET s = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = PairAddress();
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            return true;
        closesocket(s);
        return false;
    }));
    ASSERT_EQ(channel.Create(s), 0);
    channel.SetSocketTimeOut(10000);
    int32_t version = 0;
    ASSERT_EQ(ProtocolHead().VerifyProtocol(&channel, version), ProtocolHead::VERIFY_OK);
    PairAuthInfo& info = GetPairAuthInfo();
    info.pinCode = pin;
    ASSERT_EQ(info.RunClientAuthentication(&channel), 0);
}

// An old PC written out by hand: head and authentication, then the process ends.
void OldPcThatGoes(PairPeer& peer) {
    MtpChannel channel;
    OldPcAuthenticates(peer, channel);
}

// An old PC written out by hand whose ability went out many times before the credentials reached
// it (the new PC was slow to read the first copy): head, authentication, the ability frame written
// twelve times, then the credentials read and the reply written once.
void OldPcThatRepeats(PairPeer& peer) {
    std::string name = peer.Get("name.1");
    MtpChannel channel;
    OldPcAuthenticates(peer, channel);
    if (::testing::Test::HasFatalFailure())
        return;
    auto seal = [](const std::string& text) {
        std::vector<uint8_t> in(text.begin(), text.end()), out(text.size() + BaseCipher::GetExtraLength());
        EXPECT_EQ(BaseCipher::GetInstance().Encrypt(BaseCipher::Direction::OldToNew, in, 0,
                                                    static_cast<int>(in.size()), out, 0),
                  static_cast<int>(out.size()));
        return out;
    };
    std::vector<uint8_t> ability = seal("1");
    for (int copy = 0; copy < 12; ++copy)
        ASSERT_EQ(
            channel.Write(reinterpret_cast<const char*>(ability.data()), static_cast<int>(ability.size())),
            0);
    const int length = BaseCipher::GetExtraLength() + static_cast<int>(name.size()) + 12;
    std::vector<char> frame(static_cast<size_t>(length));
    int got = 0;
    ASSERT_EQ(pair_conversation::ReadFrame(channel, frame.data(), length, got),
              pair_conversation::FrameRead::Whole);
    std::vector<uint8_t> in(frame.begin(), frame.end()), plain(static_cast<size_t>(length - 32));
    ASSERT_GT(BaseCipher::GetInstance().Decrypt(BaseCipher::Direction::NewToOld, in, 0, length, plain, 0), 0);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(name.size())), name);
    std::vector<uint8_t> reply = seal("1");
    ASSERT_EQ(channel.Write(reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size())), 0);
    peer.Get("done");
}

} // namespace

TEST(PairConversationPeer, Run) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the other PC of PairConversationE2E";
    const std::string part = std::getenv("RELOCRA_PAIR_PART");
    PairPeer peer;
    if (part == "old") {
        peer.BeOldPc();
        int rounds = std::atoi(std::getenv("RELOCRA_PAIR_ROUNDS"));
        for (int round = 1; round <= rounds; ++round)
            OldPcRound(peer, round, round);
    } else if (part == "wrongpins") {
        peer.BeOldPc();
        std::string name = peer.Get("name.1");
        std::string pin = peer.Get("pin.1");
        // Typed while the protocol is being agreed: before the wait, so it starts nothing.
        HostCodes::Instance().SetHook([pin](long code) {
            if (code == PAIR_EVENT_PROTOCOL_VERIFIED) {
                std::string early = pin;
                TandemClientPairService::GetInstance().EnterPinCodeProc(early);
            }
        });
        std::thread pairing([&] { TandemClientPairService::GetInstance().StartPair(name); });
        ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Zochian wait") >= 1; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(LoggedCount(L"Zochian start"), 0);
        std::string wrong = pin;
        wrong[0] = static_cast<char>('0' + (wrong[0] - '0' + 1) % 10);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            EnterPin(wrong, attempt);
            ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_CLIENT_AUTH_FAILED, attempt));
        }
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_AUTH_FAILED_3_TIMES));
        EnterPin(peer.Get("pin.2"), 4);
        pairing.join();
        EXPECT_EQ(TestClientListener::Instance().Results(), std::vector<int>{0});
        // Each wrong PIN, then what follows it: the third one's new PIN, and the pause that ends each
        // answer (none here).
        EXPECT_EQ(HostCodes::Instance().Codes(),
                  (std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_CLIENT_AUTH_FAILED,
                                     PAIR_EVENT_NEW_PC_PAUSED, PAIR_EVENT_CLIENT_AUTH_FAILED,
                                     PAIR_EVENT_NEW_PC_PAUSED, PAIR_EVENT_CLIENT_AUTH_FAILED,
                                     PAIR_EVENT_AUTH_FAILED_3_TIMES, PAIR_EVENT_NEW_PC_PAUSED}));
        EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_NEW_PC_PAUSED), "0");
    } else if (part == "last-attempt") {
        peer.BeOldPc();
        std::string name = peer.Get("name.1");
        std::string wrong = peer.Get("pin.1");
        wrong[0] = static_cast<char>('0' + (wrong[0] - '0' + 1) % 10);
        std::thread pairing([&] { TandemClientPairService::GetInstance().StartPair(name); });
        EnterPin(wrong, 1);
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_NEW_PC_ENDED_PAIRING));
        pairing.join();
        EXPECT_EQ(TestClientListener::Instance().Results(), std::vector<int>{-79});
        EXPECT_EQ(HostCodes::Instance().Codes(),
                  (std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_NEW_PC_ENDED_PAIRING}));
    } else if (part == "renewal") {
        peer.BeOldPc();
        std::string name = peer.Get("name.1");
        std::thread pairing([&] { TandemClientPairService::GetInstance().StartPair(name); });
        std::string renewed = peer.Get("pin.2");
        EnterPin(renewed, 1);
        // The new PC let this connection go while it waited: the first attempt finds it gone, which
        // is no wrong PIN, and the pairing started again takes the PIN.
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PIN_CHECK_DROPPED));
        pairing.join();
        std::thread again([&] { TandemClientPairService::GetInstance().StartPair(name); });
        EnterPin(renewed, 2);
        again.join();
        EXPECT_EQ(TestClientListener::Instance().Results(), (std::vector<int>{-79, 0}));
        EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_CLIENT_AUTH_FAILED), 0);
    } else if (part == "dropped") {
        peer.BeOldPc();
        std::string name = peer.Get("name.1");
        std::string pin = peer.Get("pin.1");
        std::thread pairing([&] { TandemClientPairService::GetInstance().StartPair(name); });
        ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Zochian wait") >= 1; }));
        shutdown(TestClientListener::Instance().Last(), SD_BOTH);
        EnterPin(pin, 1);
        // The PIN never reached the new PC: the check ends on the dropped connection, not on a wrong
        // PIN, and the pairing started again pairs.
        ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PIN_CHECK_DROPPED));
        pairing.join();
        std::thread again([&] { TandemClientPairService::GetInstance().StartPair(name); });
        EnterPin(pin, 2);
        again.join();
        EXPECT_EQ(TestClientListener::Instance().Results(), (std::vector<int>{-79, 0}));
        EXPECT_EQ(TestClientListener::Instance().Connects(), 2);
        EXPECT_EQ(HostCodes::Instance().Codes(),
                  (std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED, PAIR_EVENT_PIN_CHECK_DROPPED,
                                     PAIR_EVENT_PROTOCOL_VERIFIED}));
    } else if (part == "old-repeats") {
        OldPcThatRepeats(peer);
    } else if (part == "old-silent") {
        MtpChannel channel;
        OldPcAuthenticates(peer, channel);
        peer.Get("done");
    } else if (part == "old-ends") {
        OldPcThatGoes(peer);
    } else if (part == "new-ends") {
        NewPcThatGoes(peer, false);
    } else if (part == "new-silent") {
        NewPcThatGoes(peer, true);
    } else {
        FAIL() << "unknown part " << part;
    }
}

// PIN authentication between two PCs: two processes, each with its own machine, on one air, each
// running the trust framework over an MtpChannel on the pairing port. The new PC is this process; the
// old PC is this program run again (ZochainE2EPeer.OldPc) with RELOCRA_ZC_PEER naming its part.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "MtpChannel.h"
#include "PairAuthInfo.h"
#include "ZoChainBaseManager.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "scoped_air.h"
#include "zochain_fwk_testing.h"

namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
const u_short PAIR_PORT = 10688;
const char* PIN = "246810";

sockaddr_in PairAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PAIR_PORT);
    inet_pton(AF_INET, HOSTED, &a.sin_addr);
    return a;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof(buf), "%02x", c);
        out += buf;
    }
    return out;
}

// The client messages that reach the new PC's framework, run by run: a tap on the real table.
std::vector<std::vector<std::string>> g_received;
const ZochainGroupManager* g_real = nullptr;
int32_t TapRegister(const char* appId, const ZochainCallbacks* callbacks) {
    g_received.emplace_back();
    return g_real->registerCallbacks(appId, callbacks);
}
int32_t TapUnregister(const char* appId) {
    return g_real->unregisterCallbacks(appId);
}
int32_t TapStart(int64_t requestId, const char* appId, const char* params) {
    return g_real->startBinding(requestId, appId, params);
}
int32_t TapProcess(int64_t requestId, const char* appId, const char* data, uint32_t length) {
    g_received.back().emplace_back(data);
    return g_real->processMessage(requestId, appId, data, length);
}
ZochainGroupManager MakeTap() {
    ZochainGroupManager table{};
    table.registerCallbacks = TapRegister;
    table.unregisterCallbacks = TapUnregister;
    table.startBinding = TapStart;
    table.processMessage = TapProcess;
    return table;
}
const ZochainGroupManager TAP = MakeTap();

// The new PC's side of one test: the pairing port, the old PC's process and its accepted connection.
class ZochainE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        oldPc_ = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = PairAddress();
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
        ASSERT_EQ(listen(listener_, SOMAXCONN), 0);
        InitDeviceAuthService();
        g_real = GetGmInstance();
        g_received.clear();
        ZochainTestOverrideGm(&TAP);
    }
    void TearDown() override {
        ZochainTestOverrideGm(nullptr);
        ZoChainBaseManager::GetInstance().transChannel = nullptr;
        closesocket(listener_);
        std::error_code ec;
        std::filesystem::remove_all(oldPc_, ec);
    }
    void StartPeer(const std::string& part) {
        peer_ = std::async(std::launch::async, [this, part] {
            return platform::testing::RunSelf("ZochainE2EPeer.OldPc",
                                              {{"RELOCRA_ZC_PEER", part},
                                               {"RELOCRA_MACHINE", oldPc_.string()},
                                               {"RELOCRA_AIR", air::Root().string()}},
                                              &output_);
        });
    }
    SOCKET Accept() { return accept(listener_, nullptr, nullptr); }
    // The old PC's verdict lines ("KEY <hex>" or "FAILED"), after its process ended well.
    std::vector<std::string> PeerLines() {
        EXPECT_EQ(peer_.get(), 0) << output_;
        EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
        std::vector<std::string> lines;
        std::istringstream in(output_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ZC ", 0) == 0)
                lines.push_back(line.substr(3));
        return lines;
    }

    platform::testing::ScopedAir airScope_;
    std::filesystem::path oldPc_;
    SOCKET listener_ = INVALID_SOCKET;
    std::future<int> peer_;
    std::string output_;
};

TEST_F(ZochainE2E, SamePinAgreesTwiceAndARecordedRunCannotBeReplayed) {
    StartPeer("twice");
    SOCKET accepted = Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    MtpChannel channel;
    ASSERT_EQ(channel.Create(accepted), 0);
    PairAuthInfo& info = GetPairAuthInfo();
    info.pinCode = PIN;
    std::string keys[2];
    for (auto& key : keys) {
        ASSERT_EQ(info.RunServerAuthentication(&channel), 0);
        key = info.sessionKey;
        EXPECT_EQ(key.size(), 16u);
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(PeerLines(), (std::vector<std::string>{"KEY " + Hex(keys[0]), "KEY " + Hex(keys[1])}));

    // Two runs under one PIN have no message in common.
    ASSERT_GE(g_received.size(), 2u);
    ASSERT_EQ(g_received[0].size(), 2u);
    ASSERT_EQ(g_received[1].size(), 2u);
    for (const auto& a : g_received[0])
        for (const auto& b : g_received[1])
            EXPECT_NE(a, b);

    // The first run's client messages, replayed to a new server run from another connection.
    SOCKET replayer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = PairAddress();
    ASSERT_EQ(connect(replayer, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    SOCKET second = Accept();
    MtpChannel replayChannel;
    ASSERT_EQ(replayChannel.Create(second), 0);
    std::vector<std::string> recorded = g_received[0];
    std::thread replay([&] {
        for (const std::string& message : recorded) {
            std::string envelope = ZoChainBaseManager::BuildEnvelope(1927391, message.c_str(),
                                                                     static_cast<uint32_t>(message.size()));
            send(replayer, envelope.data(), static_cast<int>(envelope.size()), 0);
            char answer[4096];
            recv(replayer, answer, sizeof(answer), 0); // the server's share, then its error notice
        }
    });
    EXPECT_EQ(info.RunServerAuthentication(&replayChannel), 1);
    replay.join();
    EXPECT_EQ(ZoChainBaseManager::GetInstance().status.load(), 1); // ended through the error callback
    EXPECT_EQ(info.sessionKey, keys[1]);
    closesocket(replayer);
}

TEST_F(ZochainE2E, WrongPinFailsBothSidesThroughError) {
    StartPeer("wrongpin");
    SOCKET accepted = Accept();
    ASSERT_NE(accepted, INVALID_SOCKET);
    MtpChannel channel;
    ASSERT_EQ(channel.Create(accepted), 0);
    PairAuthInfo& info = GetPairAuthInfo();
    info.pinCode = PIN;
    info.sessionKey = "kept-key-0123456";
    EXPECT_EQ(info.RunServerAuthentication(&channel), 1);
    EXPECT_EQ(ZoChainBaseManager::GetInstance().status.load(), 1);
    EXPECT_EQ(info.sessionKey, "kept-key-0123456");
    EXPECT_EQ(PeerLines(), std::vector<std::string>{"FAILED"});
}

} // namespace

// The old PC's side, run only as the peer process of the tests above.
TEST(ZochainE2EPeer, OldPc) {
    const char* part = std::getenv("RELOCRA_ZC_PEER");
    if (!part || !*part)
        GTEST_SKIP() << "runs as the other PC of ZochainE2E";
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = PairAddress();
    int connected = -1;
    for (int i = 0; i < 100 && connected != 0; ++i) {
        connected = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (connected != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(connected, 0) << WSAGetLastError();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(s), 0);
    channel.SetSocketTimeOut(10000);
    PairAuthInfo& info = GetPairAuthInfo();
    if (std::string(part) == "twice") {
        info.pinCode = PIN;
        for (int run = 0; run < 2; ++run) {
            ASSERT_EQ(info.RunClientAuthentication(&channel), 0);
            std::printf("ZC KEY %s\n", Hex(info.sessionKey).c_str());
        }
    } else {
        info.pinCode = "999999";
        info.sessionKey = "kept-key-0123456";
        EXPECT_EQ(info.RunClientAuthentication(&channel), 1);
        EXPECT_EQ(ZoChainBaseManager::GetInstance().status.load(), 1);
        EXPECT_EQ(info.sessionKey, "kept-key-0123456");
        std::printf("ZC FAILED\n");
    }
    std::fflush(stdout);
}

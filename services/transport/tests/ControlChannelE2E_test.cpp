// Two PCs, two processes, one air: the old PC joins the pairing port, both check the protocol head,
// and the control channel then carries the exit notices between exactly these two PCs. The old PC's
// process is this test program run again with RELOCRA_CC_PEER set, on a machine of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestFrameTypes.h"
#include "ControlChannelManager.h"
#include "TlvFrame.h"
#include "machine_builder.h"
#include "scoped_air.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "child_process.h"
#include "platform/testing.h"

#include "MtpChannel.h"
#include "ProtocolHead.h"

namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
const u_short PAIR_PORT = 10688;

int RunPeer(const std::filesystem::path& machine, std::string& output) {
    return platform::testing::RunSelf("ControlChannelE2EPeer.OldPc",
                                      {{"RELOCRA_CC_PEER", "1"},
                                       {"RELOCRA_MACHINE", machine.string()},
                                       {"RELOCRA_AIR", air::Root().string()}},
                                      &output);
}

sockaddr_in PairAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PAIR_PORT);
    inet_pton(AF_INET, HOSTED, &a.sin_addr);
    return a;
}

std::atomic<int> g_exitNotices{0};

void OnExitNotice(const char*, unsigned int length) {
    if (length == 4)
        ++g_exitNotices;
}

bool WaitNotices(int n) {
    for (int i = 0; i < 6000 && g_exitNotices.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_exitNotices.load() >= n;
}

// Reads a short text message of the pairing conversation.
std::string ReadText(MtpChannel& channel) {
    char buf[64] = {};
    return channel.ReadMtpData(buf, sizeof(buf) - 1) == 0 ? std::string(buf) : std::string();
}

} // namespace

// The new PC: hosts the pairing port and, once the old PC is known, the control channel for it alone.
TEST(ControlChannelE2E, PairedPcsExchangeExitNotices) {
    platform::testing::ScopedAir airScope;
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    platform::clock::SetScale(0.1);

    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = PairAddress();
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(listener, SOMAXCONN), 0);
    std::string output;
    auto peer = std::async(std::launch::async, [&] { return RunPeer(oldPc, output); });

    sockaddr_in from{};
    int fromLength = sizeof(from);
    SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_NE(accepted, INVALID_SOCKET);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, STATION);
    MtpChannel pairing;
    ASSERT_EQ(pairing.Create(accepted), 0);
    pairing.SetSocketTimeOut(10000);
    int32_t version = 0;
    EXPECT_EQ(ProtocolHead().VerifyProtocol(&pairing, version), 1);
    EXPECT_EQ(version, 80);
    pairing.SetSocketTimeOut(0);

    // The process's control channel is left as the case found it, however the case ends: no server, and
    // no peer that a later case's server would keep to.
    struct ChannelBack {
        ~ChannelBack() {
            UnInitControlChannelServer();
            ControlChannelManager::GetInstance().SetServerPeerAddress("");
        }
    } channelBack;
    // Pairing has named the peer: the control channel serves only it.
    ControlChannelManager::GetInstance().SetServerPeerAddress(text);
    ASSERT_TRUE(InitControlChannelServer());
    ASSERT_TRUE(RegisterServerProcessFunction(FRAME_VALUE_A, OnExitNotice));
    ASSERT_EQ(pairing.Write("go", 3), 0);

    EXPECT_TRUE(WaitNotices(1)); // the old PC is leaving
    int sent = -1;
    for (int i = 0; i < 6000 && sent != 0; ++i) {
        sent = SendControlCommand2Client(FRAME_VALUE_B);
        if (sent != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(ReadText(pairing), "bye");

    EXPECT_EQ(peer.get(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    UnInitControlChannelServer();
    closesocket(listener);
    std::error_code ec;
    std::filesystem::remove_all(oldPc, ec);
}

// The old PC's side, run only as the peer process of the test above.
TEST(ControlChannelE2EPeer, OldPc) {
    const char* scenario = std::getenv("RELOCRA_CC_PEER");
    if (!scenario || !*scenario)
        GTEST_SKIP() << "runs as the other PC of ControlChannelE2E";
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    platform::clock::SetScale(0.1);

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = PairAddress();
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << WSAGetLastError();
    MtpChannel pairing;
    ASSERT_EQ(pairing.Create(s), 0);
    pairing.SetSocketTimeOut(10000);
    int32_t version = 0;
    ASSERT_EQ(ProtocolHead().VerifyProtocol(&pairing, version), 1);
    pairing.SetSocketTimeOut(0);
    ASSERT_EQ(ReadText(pairing), "go");

    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = InitControlChannelClient();
        if (!connected)
            UnInitControlChannelClient();
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(RegisterClientProcessFunction(FRAME_VALUE_B, OnExitNotice));
    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), 0);
    EXPECT_TRUE(WaitNotices(1));
    EXPECT_EQ(pairing.Write("bye", 4), 0);
    UnInitControlChannelClient();
}

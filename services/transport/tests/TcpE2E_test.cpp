// Two PCs, two processes, one air: the old PC's process is this test program run again with
// RELOCRA_TCP_PEER naming what it does, on a machine of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFrameTypes.h"
#include "TcpServerAsio.h"
#include "TcpSessionAsio.h"
#include "TcpTestPeers.h"
#include "machine_builder.h"
#include "scoped_air.h"
#include "platform/air.h"
#include "child_process.h"
#include "platform/testing.h"
#include "winerror.h"

using namespace tcp_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.23";
const int CONTROL_PORT = 10689;

// Runs this program as the other PC; returns its exit status and hands back what it printed.
int RunPeer(const std::string& scenario, const std::filesystem::path& machine, std::string& output) {
    return platform::testing::RunSelf("TcpE2EPeer." + scenario,
                                      {{"RELOCRA_TCP_PEER", scenario},
                                       {"RELOCRA_MACHINE", machine.string()},
                                       {"RELOCRA_AIR", air::Root().string()}},
                                      &output);
}

const char* PeerScenario() {
    const char* s = std::getenv("RELOCRA_TCP_PEER");
    return s && *s ? s : nullptr;
}

std::string Text(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

} // namespace

// The new PC: serves the control port on the hosted network's address and answers each frame the
// old PC sends; the old PC's process connects, talks and closes.
TEST(TcpE2E, AcceptReadSendAndOneDisconnectBetweenTwoMachines) {
    platform::testing::ScopedAir airScope;
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    platform::testing::ClearCaptured("logger");

    Recorder atServer;
    atServer.onRecord = [](Recorder& r) {
        // Answer every frame as it is decoded, on the network thread.
        for (; r.answered < r.records.size(); ++r.answered) {
            const auto& rec = r.records[r.answered];
            auto reply = TlvProtocolParser::GetTypeKind(rec.type) == TLV_KIND_VALUE
                             ? TlvFrame::BuildValue(FRAME_VALUE_B)
                             : TlvFrame::BuildData(FRAME_DATA_C, rec.data.data(),
                                                   static_cast<uint32_t>(rec.data.size()));
            if (r.replyTo)
                r.replyTo->Send(reply.data(), static_cast<int32_t>(reply.size()));
        }
    };
    struct ReplyingAcceptor : Acceptor {
        using Acceptor::Acceptor;
        Recorder* rec = nullptr;
        void OnNewConnection(std::shared_ptr<ISession> session) override {
            rec->replyTo = session;
            Acceptor::OnNewConnection(session);
        }
    } acceptor(&atServer);
    acceptor.rec = &atServer;
    TcpServerAsio server(HOSTED, CONTROL_PORT, &acceptor);
    ASSERT_TRUE(server.Listen());
    {
        Running<TcpServerAsio> serving(server);
        std::string output;
        int status = RunPeer("OldPc", oldPc, output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

        ASSERT_TRUE(atServer.WaitFor([&] { return atServer.disconnects >= 1; }));
        auto session = acceptor.WaitSession();
        atServer.Locked([&] {
            EXPECT_EQ(atServer.disconnects, 1);
            EXPECT_EQ(atServer.lastFailed, session);
            ASSERT_EQ(atServer.records.size(), 3u);
            EXPECT_EQ(atServer.records[0].type, FRAME_DATA_A);
            EXPECT_EQ(Text(atServer.records[0].data), "disk list of the old PC");
            EXPECT_EQ(atServer.records[1].type, FRAME_VALUE_A);
            EXPECT_EQ(atServer.records[2].type, FRAME_DATA_B);
            atServer.replyTo = nullptr;
        });
        EXPECT_EQ(acceptor.Count(), 1u);

        // The peer closed: the end of the stream is the read error, reported once.
        bool eofLogged = false;
        for (const auto& l : platform::testing::CapturedTexts("logger"))
            eofLogged |= l.rfind(L"[SERVICES] Recv msg failed! error value:2,this : ", 0) == 0;
        EXPECT_TRUE(eofLogged);
        session->DisConnect();
        EXPECT_EQ(session->Send("x", 1), -1);
        EXPECT_EQ(session->Send("x", 0), 0);
    }
    // The old PC still owns its address in the air: this machine may not bind it.
    try {
        TcpServerAsio stolen(STATION, CONTROL_PORT, &acceptor);
        ADD_FAILURE() << "bound an address of the other machine";
    } catch (const asio::system_error& e) {
        EXPECT_EQ(e.code().value(), WSAEADDRNOTAVAIL);
    }
    EXPECT_EQ(atServer.Locked([&] { return atServer.disconnects; }), 1);
    std::error_code ec;
    std::filesystem::remove_all(oldPc, ec);
}

// The old PC's side, run only as the peer process of the test above.
TEST(TcpE2EPeer, OldPc) {
    if (!PeerScenario())
        GTEST_SKIP() << "runs as the other PC of TcpE2E";
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);

    // The new PC owns the hosted address: this machine cannot serve on it.
    Acceptor none(nullptr);
    try {
        TcpServerAsio server(HOSTED, CONTROL_PORT, &none);
        ADD_FAILURE() << "bound the other machine's address";
    } catch (const asio::system_error& e) {
        EXPECT_EQ(e.code().value(), WSAEADDRNOTAVAIL);
        EXPECT_STREQ(e.what(), "bind: The requested address is not valid in its context.");
    }

    Recorder fromNewPc;
    auto client = std::make_shared<TcpSessionAsio>(&fromNewPc);
    ASSERT_TRUE(client->Connect(HOSTED, CONTROL_PORT));
    client->StartRead();
    {
        Running<TcpSessionAsio> reading(*client);
        EXPECT_EQ(client->Send("ignored", 0), 0);
        std::string disks = "disk list of the old PC";
        auto f1 = TlvFrame::BuildData(FRAME_DATA_A, disks.data(), static_cast<uint32_t>(disks.size()));
        auto f2 = TlvFrame::BuildValue(FRAME_VALUE_A);
        auto f3 = TlvFrame::BuildData(FRAME_DATA_B, "\x01", 1);
        // Two frames in one send and one alone: the stream, not the sends, carries the frames.
        std::vector<char> both(f1);
        both.insert(both.end(), f2.begin(), f2.end());
        ASSERT_EQ(client->Send(both.data(), static_cast<int32_t>(both.size())), 0);
        ASSERT_EQ(client->Send(f3.data(), static_cast<int32_t>(f3.size())), 0);

        ASSERT_TRUE(fromNewPc.WaitFor([&] { return fromNewPc.records.size() == 3; }));
        fromNewPc.Locked([&] {
            EXPECT_EQ(fromNewPc.records[0].type, FRAME_DATA_C);
            EXPECT_EQ(Text(fromNewPc.records[0].data), disks);
            EXPECT_EQ(fromNewPc.records[1].type, FRAME_VALUE_B);
            EXPECT_EQ(fromNewPc.records[2].data, std::vector<char>{1});
        });
        client->SetCallBack(nullptr);
        client->DisConnect();
    }
    EXPECT_EQ(client->Send("late", 4), -1);
}

#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFrameTypes.h"
#include "ControlChannelClient.h"
#include "ControlChannelServer.h"
#include "TcpSessionAsio.h"
#include "TcpTestPeers.h"
#include "machine_builder.h"
#include "scoped_air.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"

using namespace tcp_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const int PORT = 10689;

bool Logged(const std::wstring& text) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.find(text) != std::wstring::npos)
            return true;
    return false;
}

// What the handlers of one side were given, in order.
class Handled {
  public:
    ControlChannel::Handler For(const std::string& tag) {
        return [this, tag](const char* data, uint32_t length) { Add(tag, std::string(data, length)); };
    }
    void Add(const std::string& tag, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(tag + ":" + bytes);
        changed_.notify_all();
    }
    bool WaitCount(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, PATIENCE, [&] { return items_.size() >= n; });
    }
    std::vector<std::string> Items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

class ControlChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.23")), 0);
        platform::clock::SetScale(0.01);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        platform::clock::SetScale(1.0);
        air_.reset();
    }
    // A raw session to the server, reading into recorder.
    std::shared_ptr<TcpSessionAsio> Raw(Recorder& recorder) {
        auto s = std::make_shared<TcpSessionAsio>(&recorder);
        EXPECT_TRUE(s->Connect(HOSTED, PORT));
        s->StartRead();
        return s;
    }
    // Each wait is 3000 ms of the scaled clock; a loaded machine may need several.
    static bool Connected(ControlChannelClient& client) {
        for (int i = 0; i < 2000; ++i)
            if (client.WaitConnected())
                return true;
        return false;
    }
    static int Send(ISession& s, const std::vector<char>& frame) {
        return s.Send(frame.data(), static_cast<int32_t>(frame.size()));
    }

    std::optional<platform::testing::ScopedAir> air_;
};

std::vector<char> Data(uint16_t type, const std::string& payload) {
    return TlvFrame::BuildData(type, payload.data(), static_cast<uint32_t>(payload.size()));
}

TEST_F(ControlChannelTest, HandlersGetTheirRecordsAndMayReplaceThemselves) {
    ControlChannelServer server(HOSTED, PORT);
    ASSERT_TRUE(server.Start(nullptr));
    Running<ControlChannelServer> serving(server);
    Handled handled;
    server.RegisterProcessFunction(FRAME_DATA_A, handled.For("disk"));
    server.RegisterProcessFunction(FRAME_VALUE_A, handled.For("exit"));
    // The check handler hands its type to a new handler during its own call.
    server.RegisterProcessFunction(FRAME_DATA_B, [&](const char* data, uint32_t length) {
        handled.Add("first", std::string(data, length));
        server.RegisterProcessFunction(FRAME_DATA_B, handled.For("second"));
    });
    // An empty handler makes its type silent, like a type without handler.
    server.RegisterProcessFunction(FRAME_DATA_H, nullptr);

    Recorder atClient;
    auto client = Raw(atClient);
    Running<TcpSessionAsio> reading(*client);
    std::vector<char> read;
    for (const auto& f :
         {Data(FRAME_DATA_H, "0123456789abcdef"), Data(FRAME_DATA_A, "C:"), Data(FRAME_DATA_B, "\x01"),
          TlvFrame::BuildValue(FRAME_VALUE_A), Data(FRAME_DATA_I, "nobody listens"),
          Data(FRAME_DATA_B, "\x02"), Data(FRAME_DATA_A, "")})
        read.insert(read.end(), f.begin(), f.end());
    ASSERT_EQ(Send(*client, read), 0); // all in one read of the server
    ASSERT_TRUE(handled.WaitCount(5));
    EXPECT_EQ(handled.Items(),
              (std::vector<std::string>{"disk:C:", "first:\x01", std::string("exit:\0\0\0\0", 9),
                                        "second:\x02", "disk:"}));

    // Records decoded before a refused frame are still handled; the channel then recovers.
    std::vector<char> bad = Data(FRAME_DATA_A, "D:");
    auto refused = TlvFrame::BuildValue(0x100D);
    bad.insert(bad.end(), refused.begin(), refused.end());
    ASSERT_EQ(Send(*client, bad), 0);
    ASSERT_TRUE(handled.WaitCount(6));
    ASSERT_EQ(Send(*client, Data(FRAME_DATA_A, "E:")), 0);
    ASSERT_TRUE(handled.WaitCount(7));
    EXPECT_EQ(handled.Items()[5], "disk:D:");
    EXPECT_EQ(handled.Items()[6], "disk:E:");
    EXPECT_TRUE(Logged(L"[SERVICES] Decode data failed! (ControlChannel::HandleRead)"));
    EXPECT_TRUE(Logged(L"invalid protocol type, protocol code : 4109"));
    client->SetCallBack(nullptr);
}

TEST_F(ControlChannelTest, ServerSendsFailWithoutAConnectionAndTheNewestConnectionWins) {
    ControlChannelServer server(HOSTED, PORT);
    EXPECT_EQ(server.SendTlvData(FRAME_DATA_A, "x", 1), -1);
    EXPECT_TRUE(Logged(L"[SERVICES] IServer or session obj is null! (ControlChannelServer::IsChannelValid)"));
    EXPECT_TRUE(Logged(L"[SERVICES] Channel is invalid, controlCommand: 4110 (ControlChannel::SendTlvData)"));
    EXPECT_EQ(server.SendControlCommand(FRAME_VALUE_B), -1);
    ASSERT_TRUE(server.Start(nullptr));
    Running<ControlChannelServer> serving(server);

    Recorder first, second;
    auto one = Raw(first);
    Running<TcpSessionAsio> readingOne(*one);
    // Wait until the server serves the first connection.
    for (int i = 0; i < 6000 && server.SendControlCommand(FRAME_VALUE_B) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first.WaitFor([&] { return first.records.size() >= 1; }));

    auto two = Raw(second);
    Running<TcpSessionAsio> readingTwo(*two);
    // The older connection is closed by the server.
    ASSERT_TRUE(first.WaitFor([&] { return first.disconnects == 1; }));
    EXPECT_TRUE(Logged(L"already connected, reset session! use count:"));
    ASSERT_EQ(server.SendTlvData(FRAME_DATA_A, "to the newest", 13), 0);
    ASSERT_TRUE(second.WaitFor([&] { return second.records.size() == 1; }));
    second.Locked([&] {
        EXPECT_EQ(second.records[0].type, FRAME_DATA_A);
        EXPECT_EQ(std::string(second.records[0].data.begin(), second.records[0].data.end()), "to the newest");
    });
    EXPECT_EQ(first.Locked([&] { return first.records.size(); }), 1u);
    one->SetCallBack(nullptr);
    two->SetCallBack(nullptr);
}

TEST_F(ControlChannelTest, OnlyTheGivenPeerAddressIsServed) {
    ControlChannelServer server(HOSTED, PORT);
    ASSERT_TRUE(server.Start(nullptr));
    Running<ControlChannelServer> serving(server);
    server.SetPeerAddress("192.168.137.99");
    Recorder refused;
    auto stranger = Raw(refused);
    Running<TcpSessionAsio> readingStranger(*stranger);
    ASSERT_TRUE(refused.WaitFor([&] { return refused.disconnects == 1; }));
    EXPECT_TRUE(Logged(L"connection from unpaired address closed: 192.168.137.23"));
    EXPECT_EQ(server.SendControlCommand(FRAME_VALUE_B), -1);

    // Once the peer is named, its connections are served and the newest of them still wins.
    server.SetPeerAddress("192.168.137.23");
    Recorder first, second;
    auto one = Raw(first);
    Running<TcpSessionAsio> readingOne(*one);
    for (int i = 0; i < 6000 && server.SendControlCommand(FRAME_VALUE_B) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first.WaitFor([&] { return first.records.size() >= 1; }));
    auto two = Raw(second);
    Running<TcpSessionAsio> readingTwo(*two);
    ASSERT_TRUE(first.WaitFor([&] { return first.disconnects == 1; }));
    ASSERT_EQ(server.SendControlCommand(FRAME_VALUE_B), 0);
    ASSERT_TRUE(second.WaitFor([&] { return second.records.size() == 1; }));
    for (auto* s : {stranger.get(), one.get(), two.get()})
        s->SetCallBack(nullptr);
}

// The connections the servers of a test took, counted by their new-connection notification.
std::atomic<int> g_accepted{0};
void CountAccepted() {
    ++g_accepted;
}
bool AcceptedReaches(int count) {
    for (int i = 0; i < 6000; ++i) {
        if (g_accepted.load() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(ControlChannelTest, ClientReconnectsOnItsOwnAfterTheServerGoes) {
    g_accepted = 0;
    Handled atClient;
    auto client = std::make_unique<ControlChannelClient>(HOSTED, PORT);
    client->RegisterProcessFunction(FRAME_VALUE_B, atClient.For("exit"));
    // No server yet: the client keeps trying, and its sends fail at the socket.
    EXPECT_FALSE(client->WaitConnected());
    for (int i = 0; i < 6000 && !Logged(L"Connect failed, error code: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // until it has a session that tried
    EXPECT_EQ(client->SendControlCommand(FRAME_VALUE_A), -1);
    EXPECT_TRUE(Logged(L"[SERVICES] Send Message failed! (TcpSessionAsio::Send)"));

    Handled atServer;
    for (int round = 0; round < 2; ++round) {
        ControlChannelServer server(HOSTED, PORT);
        server.RegisterProcessFunction(FRAME_VALUE_A, atServer.For("old pc exit"));
        ASSERT_TRUE(server.Start(CountAccepted));
        Running<ControlChannelServer> serving(server);
        // A server that goes ends its connections before it stops listening, so the client may first
        // get a connection to the going server that the kernel completed; the one this server took
        // is the client's current one.
        ASSERT_TRUE(AcceptedReaches(round + 1));
        ASSERT_EQ(client->SendControlCommand(FRAME_VALUE_A), 0);
        ASSERT_TRUE(atServer.WaitCount(round + 1));
        ASSERT_EQ(server.SendControlCommand(FRAME_VALUE_B), 0);
        ASSERT_TRUE(atClient.WaitCount(round + 1));
    } // the server goes; the client's read fails and it connects again to the next one
    EXPECT_TRUE(Logged(L"control channel client connect success! try times is "));

    // The client closing its own connection also leads to a new one.
    ControlChannelServer server(HOSTED, PORT);
    ASSERT_TRUE(server.Start(CountAccepted));
    Running<ControlChannelServer> serving(server);
    ASSERT_TRUE(AcceptedReaches(3));
    client->DisConnect();
    ASSERT_TRUE(AcceptedReaches(4));
    client.reset(); // stops and joins the connect thread while it serves
}

TEST_F(ControlChannelTest, FirstConnectComesAfterOneInterval) {
    ControlChannelServer server(HOSTED, PORT);
    ASSERT_TRUE(server.Start(nullptr));
    Running<ControlChannelServer> serving(server);
    ControlChannelClient client(HOSTED, PORT);
    ASSERT_TRUE(Connected(client));
    EXPECT_TRUE(Logged(L"[SERVICES] control channel client connect success! try times is 0 "
                       L"(ControlChannelClient::ConnectThread)"));
}

} // namespace

#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestFrameTypes.h"
#include "ControlChannelManager.h"
#include "TcpSessionAsio.h"
#include "TcpTestPeers.h"
#include "TlvFrame.h"
#include "machine_builder.h"
#include "scoped_air.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "child_process.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "thread_state.h"

namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";

bool Logged(const std::wstring& text) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.find(text) != std::wstring::npos)
            return true;
    return false;
}

size_t CountLogged(const std::wstring& text) {
    size_t n = 0;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        n += l.find(text) != std::wstring::npos;
    return n;
}

// What the plain-function handlers received, per side.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> atServer, atClient;

    void Add(std::vector<std::string>& to, const std::string& item) {
        std::lock_guard<std::mutex> lock(mutex);
        to.push_back(item);
        changed.notify_all();
    }
    bool Wait(std::vector<std::string>& of, size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, tcp_test::PATIENCE, [&] { return of.size() >= n; });
    }
    size_t Count(std::vector<std::string>& of) {
        std::lock_guard<std::mutex> lock(mutex);
        return of.size();
    }
};
Received g_received;

void ServerGot(const char* data, unsigned int length) {
    g_received.Add(g_received.atServer, std::string(data, length));
}
void ServerGotReplaced(const char* data, unsigned int length) {
    g_received.Add(g_received.atServer, "replaced " + std::string(data, length));
}
void ClientGot(const char* data, unsigned int length) {
    g_received.Add(g_received.atClient, std::string(data, length));
}
// The benchmark's and this test's echo: answers every data frame to the old PC.
void EchoToClient(const char* data, unsigned int length) {
    SendTlvData2Client(FRAME_DATA_C, data, length);
}

// A handler that releases the very client it runs on.
std::atomic<bool> g_released{false};
void ReleaseOwnClient(const char*, unsigned int) {
    UnInitControlChannelClient();
    g_released = true;
}

class ControlChannelManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.23")), 0);
        platform::clock::SetScale(0.01);
        platform::testing::ClearCaptured("logger");
        std::lock_guard<std::mutex> lock(g_received.mutex);
        g_received.atServer.clear();
        g_received.atClient.clear();
    }
    void TearDown() override {
        SetStartControlChannelRetryNotify(false);
        UnInitControlChannelClient();
        UnInitControlChannelServer();
        ControlChannelManager::GetInstance().SetServerPeerAddress("");
        platform::clock::SetScale(1.0);
        air_.reset();
    }
    // Both sides in this process, connected to each other.
    void BothSides() {
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_TRUE(InitControlChannelServer());
        bool connected = false;
        for (int i = 0; i < 100 && !connected; ++i) {
            connected = InitControlChannelClient();
            if (!connected)
                UnInitControlChannelClient();
        }
        ASSERT_TRUE(connected);
        // The server serves the connection once its accept ran.
        for (int i = 0; i < 6000 && SendControlCommand2Client(FRAME_VALUE_C) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::optional<platform::testing::ScopedAir> air_;
};

TEST_F(ControlChannelManagerTest, UnusableSidesRefuseEverything) {
    // No server answers: the client is created and keeps trying, but it is not usable.
    EXPECT_FALSE(InitControlChannelClient());
    EXPECT_TRUE(Logged(L"[SERVICES] InitControlChannelClient (InitControlChannelClient)"));
    EXPECT_FALSE(RegisterClientProcessFunction(FRAME_VALUE_B, ClientGot));
    EXPECT_FALSE(RegisterServerProcessFunction(FRAME_VALUE_A, ServerGot));
    const char payload[] = "x";
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"value to server", SendControlCommand2Server(FRAME_VALUE_A)},
        {"value to client", SendControlCommand2Client(FRAME_VALUE_B)},
        {"data to server", SendTlvData2Server(FRAME_DATA_A, payload, 1)},
        {"data to client", SendTlvData2Client(FRAME_DATA_A, payload, 1)},
        {"records to client",
         ControlChannelManager::GetInstance().SendTlvRecords2Client(FRAME_DATA_A, {"x", "y"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
    DisconnectClient();
    SendTlvData2ServerWithRetry(FRAME_DATA_F, payload, 0);

    // Nothing owns the hosted network's address yet: the server cannot bind it.
    EXPECT_FALSE(InitControlChannelServer());
    EXPECT_TRUE(
        Logged(L"[SERVICES] Init Server Failed! error = bind: The requested address is not valid in its "
               L"context. (ControlChannelManager::InitServer)"));

    // The retried send above found the flag false at its first wake.
    for (int i = 0; i < 6000 && !Logged(L"Control channel retry stop, controlCommand: 4111"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Logged(
        L"[SERVICES] Control channel retry stop, controlCommand: 4111 (ControlChannelManager::RetryTask)"));
}

TEST_F(ControlChannelManagerTest, BothSidesExchangeThroughTheExports) {
    BothSides();
    EXPECT_FALSE(InitControlChannelServer());
    EXPECT_TRUE(Logged(L"Control channel server is already Init"));
    EXPECT_FALSE(InitControlChannelClient());
    EXPECT_TRUE(Logged(L"Control channel client is already Init"));

    EXPECT_TRUE(RegisterServerProcessFunction(FRAME_VALUE_A, ServerGot));
    EXPECT_TRUE(RegisterServerProcessFunction(FRAME_DATA_A | 0x10000, ServerGot)); // low 16 bits count
    EXPECT_TRUE(RegisterClientProcessFunction(FRAME_VALUE_B, ClientGot));
    EXPECT_TRUE(RegisterClientProcessFunction(FRAME_DATA_C, ClientGot));

    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), 0);
    EXPECT_EQ(SendTlvData2Server(FRAME_DATA_A, "C: D:", 5), 0);
    ASSERT_TRUE(g_received.Wait(g_received.atServer, 2));
    EXPECT_EQ(g_received.atServer, (std::vector<std::string>{std::string(4, '\0'), "C: D:"}));

    EXPECT_EQ(SendControlCommand2Client(FRAME_VALUE_B), 0);
    EXPECT_EQ(SendTlvData2Client(FRAME_DATA_C, "\x01", 1), 0);
    ASSERT_TRUE(g_received.Wait(g_received.atClient, 2));
    EXPECT_EQ(g_received.atClient, (std::vector<std::string>{std::string(4, '\0'), "\x01"}));

    // A later registration replaces the handler; a null one silences the type.
    EXPECT_TRUE(RegisterServerProcessFunction(FRAME_DATA_A, ServerGotReplaced));
    EXPECT_TRUE(RegisterServerProcessFunction(FRAME_VALUE_A, nullptr));
    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), 0);
    EXPECT_EQ(SendTlvData2Server(FRAME_DATA_A, "E:", 2), 0);
    ASSERT_TRUE(g_received.Wait(g_received.atServer, 3));
    EXPECT_EQ(g_received.atServer.back(), "replaced E:");

    // The client closing its connection connects again by itself.
    DisconnectClient();
    RegisterServerProcessFunction(FRAME_DATA_B, EchoToClient);
    bool echoed = false;
    for (int i = 0; i < 6000 && !echoed; ++i) {
        SendTlvData2Server(FRAME_DATA_B, "again", 5);
        echoed = g_received.Count(g_received.atClient) > 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(echoed);

    // A released client has no handlers: a new one starts empty.
    UnInitControlChannelClient();
    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), -1);
    EXPECT_FALSE(RegisterClientProcessFunction(FRAME_VALUE_B, ClientGot));
    UnInitControlChannelServer();
    EXPECT_EQ(SendControlCommand2Client(FRAME_VALUE_B), -1);
    // And a released server frees its port for the next one.
    EXPECT_TRUE(InitControlChannelServer());
}

TEST_F(ControlChannelManagerTest, RetriedSendsGoOutFourTimesWhileTheFlagIsSet) {
    // The sides connect on the fixture's clock: a thousandth would leave the connect a millisecond.
    BothSides();
    platform::clock::SetScale(0.001);
    ASSERT_TRUE(RegisterServerProcessFunction(FRAME_DATA_F, ServerGot));
    ASSERT_TRUE(RegisterClientProcessFunction(FRAME_DATA_E, ClientGot));
    SetStartControlChannelRetryNotify(true);
    {
        std::string payload = "ready";
        SendTlvData2ServerWithRetry(FRAME_DATA_F, payload.data(), static_cast<uint32_t>(payload.size()));
        payload.assign("XXXXX"); // the caller's buffer is its own again at once
        std::string result = "installed";
        SendTlvData2ClientWithRetry(FRAME_DATA_E, result.data(), static_cast<uint32_t>(result.size()));
    }
    ASSERT_TRUE(g_received.Wait(g_received.atServer, 4));
    ASSERT_TRUE(g_received.Wait(g_received.atClient, 4));
    for (int i = 0; i < 6000 && CountLogged(L"isStart: 1") < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_received.atServer, std::vector<std::string>(4, "ready"));
    EXPECT_EQ(g_received.atClient, std::vector<std::string>(4, "installed"));
    EXPECT_EQ(CountLogged(L"[SERVICES] Send tlv data to new machine, controlCommand: 4111 isStart: 1 "
                          L"(ControlChannelManager::RetryTask)"),
              3u);
    EXPECT_EQ(CountLogged(L"Send tlv data to old machine, controlCommand: 4108 isStart: 1"), 3u);
}

TEST_F(ControlChannelManagerTest, ClearingTheFlagAndSignallingStopsARetryAtOnce) {
    platform::clock::SetScale(1.0); // only the event can end the wait in time
    BothSides();
    ASSERT_TRUE(RegisterServerProcessFunction(FRAME_DATA_G, ServerGot));
    SetStartControlChannelRetryNotify(true);
    SendTlvData2ServerWithRetry(FRAME_DATA_G, "retransfer", 10);
    ASSERT_TRUE(g_received.Wait(g_received.atServer, 1));
    SetStartControlChannelRetryNotify(false);
    SetStopControlChannelRetryEvent();
    for (int i = 0; i < 6000 && !Logged(L"Control channel retry stop, controlCommand: 4121"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Logged(L"Control channel retry stop, controlCommand: 4121"));
    EXPECT_EQ(g_received.Count(g_received.atServer), 1u);
    EXPECT_FALSE(Logged(L"Send tlv data to new machine"));
}

TEST_F(ControlChannelManagerTest, AHandlerMayReleaseItsOwnClient) {
    BothSides();
    ASSERT_TRUE(RegisterClientProcessFunction(FRAME_VALUE_B, ReleaseOwnClient));
    ASSERT_EQ(SendControlCommand2Client(FRAME_VALUE_B), 0);
    for (int i = 0; i < 6000 && !g_released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_released);
    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), -1);
    // The side can be started again at once.
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = InitControlChannelClient();
        if (!connected)
            UnInitControlChannelClient();
    }
    EXPECT_TRUE(connected);
}

TEST_F(ControlChannelManagerTest, TheServerKeepsToThePeerItWasGiven) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    ControlChannelManager& manager = ControlChannelManager::GetInstance();
    manager.SetServerPeerAddress("192.168.137.99"); // before the server exists
    ASSERT_TRUE(InitControlChannelServer());
    EXPECT_EQ(manager.GetServerPeerAddress(), "192.168.137.99");

    tcp_test::Recorder refused;
    auto stranger = std::make_shared<TcpSessionAsio>(&refused);
    ASSERT_TRUE(stranger->Connect(HOSTED, ControlChannelManager::CONTROL_CHANNEL_PORT));
    stranger->StartRead();
    {
        tcp_test::Running<TcpSessionAsio> reading(*stranger);
        ASSERT_TRUE(refused.WaitFor([&] { return refused.disconnects == 1; }));
    }
    // This machine's connections leave from its address on the hosted network.
    std::string mine = air::ToText(*air::SourceFor(*air::FromText(HOSTED)));
    EXPECT_TRUE(
        Logged(L"connection from unpaired address closed: " + std::wstring(mine.begin(), mine.end())));
    stranger->SetCallBack(nullptr);

    // Named later, the peer reaches the running server.
    manager.SetServerPeerAddress(mine);
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = InitControlChannelClient();
        if (!connected)
            UnInitControlChannelClient();
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(RegisterServerProcessFunction(FRAME_VALUE_A, ServerGot));
    EXPECT_EQ(SendControlCommand2Server(FRAME_VALUE_A), 0);
    EXPECT_TRUE(g_received.Wait(g_received.atServer, 1));
}

TEST_F(ControlChannelManagerTest, ReleasingTheServerEndsASendThePeerNeverReads) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    ASSERT_TRUE(InitControlChannelServer());
    tcp_test::Recorder unread;
    auto peer = std::make_shared<TcpSessionAsio>(&unread); // connects and never reads
    ASSERT_TRUE(peer->Connect(HOSTED, ControlChannelManager::CONTROL_CHANNEL_PORT));
    while (SendControlCommand2Client(FRAME_VALUE_C) != 0) // until the server has taken the connection
        Sleep(1);
    std::atomic<DWORD> senderId{0};
    int sent = 0;
    std::thread sender([&] {
        senderId = GetCurrentThreadId();
        std::string huge(64 << 20, 'x'); // more than the sockets hold
        sent = SendTlvData2Client(FRAME_DATA_A, huge.data(), static_cast<uint32_t>(huge.size()));
    });
    while (senderId == 0)
        std::this_thread::yield();
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(senderId, platform::testing::Blocked::Io));
    UnInitControlChannelServer();
    sender.join();
    EXPECT_EQ(sent, -1);
    peer->DisConnect();
}

// The process of the test below: a retried send is blocked behind a send that the peer never reads
// when the process ends. The check runs after the manager is gone (it was registered before the
// manager was made): the retry task must have ended by then.
bool RetryStopLogged() {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.find(L"Control channel retry stop, controlCommand: 4108") != std::wstring::npos)
            return true;
    return false;
}

TEST(ControlChannelManagerOtherProcess, EndsWhileARetryIsBlockedInASend) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    std::atexit([] {
        if (!RetryStopLogged()) {
            std::fputs("the retry task outlived the control-channel manager\n", stderr);
            std::fflush(stderr);
            _exit(3);
        }
    });
    // The retry task's waits on a slower clock: a loaded machine may take longer than a wait to fill the
    // socket, and a task that ran out of rounds before the event would end without its stop line.
    platform::clock::SetScale(30.0);
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.23")), 0);
    ASSERT_TRUE(InitControlChannelServer());
    tcp_test::Recorder unread;
    auto peer = std::make_shared<TcpSessionAsio>(&unread); // connects and never reads
    ASSERT_TRUE(peer->Connect(HOSTED, ControlChannelManager::CONTROL_CHANNEL_PORT));
    while (SendControlCommand2Client(FRAME_VALUE_C) != 0) // until the server has taken the connection
        Sleep(1);

    SetStartControlChannelRetryNotify(true);
    SendTlvData2ClientWithRetry(FRAME_DATA_E, "installed", 9); // sent; the retry task waits
    std::atomic<DWORD> fillerId{0};
    std::thread filler([&] {
        fillerId = GetCurrentThreadId();
        std::string huge(64 << 20, 'x'); // more than the sockets hold: the send blocks
        SendTlvData2Client(FRAME_DATA_A, huge.data(), static_cast<uint32_t>(huge.size()));
    });
    while (fillerId == 0)
        std::this_thread::yield();
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(fillerId, platform::testing::Blocked::Io));
    platform::testing::ClearCaptured("logger");
    SetStopControlChannelRetryEvent(); // the retry task wakes, the flag is set: it sends, and blocks
    while (CountLogged(L"Send tlv data to old machine, controlCommand: 4108 isStart: 1") == 0)
        std::this_thread::yield();
    filler.detach(); // it ends when the channel closes, with the manager
    std::exit(0);
}

TEST(ControlChannelManagerExit, ARetryBlockedInASendEndsBeforeTheManagerIsGone) {
    platform::testing::ScopedAir scopedAir;
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("ControlChannelManagerOtherProcess.EndsWhileARetryIsBlockedInASend",
                                         {{"RELOCRA_AIR", air::Root().string()}}, &output),
              0)
        << output;
}

} // namespace

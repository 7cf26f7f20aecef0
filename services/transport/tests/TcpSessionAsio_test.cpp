#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <optional>

#include "TestFrameTypes.h"
#include "TcpServerAsio.h"
#include "TcpSessionAsio.h"
#include "TcpTestPeers.h"
#include "machine_builder.h"
#include "scoped_air.h"
#include "scoped_state.h"
#include "socket_options.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "winerror.h"

using namespace tcp_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const int PORT = 10689;

bool LoggedStartingWith(const std::wstring& prefix) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// One machine in an air of its own that owns the hosted network's address and a station address,
// so a client in this process connects from 192.168.137.23 to the server on 192.168.137.1.
class TcpLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.23")), 0);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override { air_.reset(); }

    std::optional<platform::testing::ScopedAir> air_;
};

std::vector<char> Frame(uint16_t type, const std::string& payload) {
    return TlvFrame::BuildData(type, payload.data(), static_cast<uint32_t>(payload.size()));
}

int Send(ISession& s, const std::vector<char>& bytes) {
    return s.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A listening, running server on the hosted address with one client of this process connected.
struct ServedClient {
    explicit ServedClient(Recorder* atServer, bool startRead = true)
        : acceptor(atServer, startRead), server(HOSTED, PORT, &acceptor) {
        EXPECT_TRUE(server.Listen());
        serving.emplace(server);
        EXPECT_TRUE(client->Connect(HOSTED, PORT));
        accepted = acceptor.WaitSession();
    }
    Acceptor acceptor;
    TcpServerAsio server;
    std::optional<Running<TcpServerAsio>> serving;
    std::shared_ptr<TcpSessionAsio> client = std::make_shared<TcpSessionAsio>(nullptr);
    std::shared_ptr<ISession> accepted;
};

} // namespace

TEST_F(TcpLoop, ConnectToANonListeningPortFailsAndCanBeRepeatedOnTheSameSession) {
    Recorder fromServer;
    auto client = std::make_shared<TcpSessionAsio>(&fromServer);
    EXPECT_FALSE(client->Connect(HOSTED, PORT));
    EXPECT_FALSE(client->Connect(HOSTED, PORT));
    EXPECT_TRUE(LoggedStartingWith(L"[SERVICES] Connect failed, error code: " +
                                   std::to_wstring(WSAECONNREFUSED) + L" (TcpSessionAsio::Connect)"));

    Recorder atServer;
    Acceptor acceptor(&atServer);
    TcpServerAsio server(HOSTED, PORT, &acceptor);
    ASSERT_TRUE(server.Listen());
    Running<TcpServerAsio> serving(server);
    ASSERT_TRUE(client->Connect(HOSTED, PORT)) << "a later attempt on the same session succeeds";
    ASSERT_EQ(Send(*client, Frame(FRAME_DATA_A, "after retry")), 0);
    EXPECT_TRUE(atServer.WaitFor([&] { return atServer.records.size() == 1; }));
    EXPECT_EQ(atServer.Locked([&] {
        return std::string(atServer.records[0].data.begin(), atServer.records[0].data.end());
    }),
              "after retry");
    client->DisConnect();
}

TEST_F(TcpLoop, ConnectWithoutANetworkOrToAnUnknownHostFails) {
    Recorder r;
    auto client = std::make_shared<TcpSessionAsio>(&r);
    EXPECT_FALSE(client->Connect("192.168.137.99", PORT));
    EXPECT_TRUE(
        LoggedStartingWith(L"[SERVICES] Connect failed, error code: " + std::to_wstring(WSAEHOSTUNREACH)));
    ASSERT_TRUE(air::RemoveAddress(*air::FromText(HOSTED)));
    ASSERT_TRUE(air::RemoveAddress(*air::FromText("192.168.137.23")));
    EXPECT_FALSE(client->Connect(HOSTED, PORT));
    EXPECT_TRUE(
        LoggedStartingWith(L"[SERVICES] Connect failed, error code: " + std::to_wstring(WSAENETUNREACH)));
    EXPECT_THROW(client->Connect("192.168.137", PORT), std::exception);
}

TEST_F(TcpLoop, ServerConstructionFailuresNameTheirStep) {
    Acceptor acceptor(nullptr);
    struct Case {
        const char* address;
        const char* what;
    };
    for (auto c : {Case{"10.0.0.5", "bind: The requested address is not valid in its context."},
                   Case{"192.168.137.23", nullptr}}) {
        if (!c.what) {
            EXPECT_NO_THROW(TcpServerAsio(c.address, PORT, &acceptor)) << c.address;
            continue;
        }
        try {
            TcpServerAsio server(c.address, PORT, &acceptor);
            ADD_FAILURE() << c.address;
        } catch (const asio::system_error& e) {
            EXPECT_EQ(e.code().value(), WSAEADDRNOTAVAIL);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    EXPECT_THROW(TcpServerAsio("not an address", PORT, &acceptor), std::exception);

    TcpServerAsio first(HOSTED, PORT, &acceptor);
    try {
        TcpServerAsio second(HOSTED, PORT, &acceptor);
        ADD_FAILURE() << "a listening port is taken once";
    } catch (const asio::system_error& e) {
        EXPECT_EQ(e.code().value(), WSAEADDRINUSE);
        EXPECT_EQ(std::string(e.what()).rfind("bind: ", 0), 0u);
    }
}

// Both ends of the control channel probe a quiet connection, so a new PC gone without closing (out of
// range, switched off) is noticed within about a minute: 20 s, then ten probes 4 s apart.
TEST_F(TcpLoop, BothEndsOfAConnectionProbeItWhileItIsQuiet) {
    Recorder atServer;
    ServedClient served(&atServer);
    ASSERT_NE(served.accepted, nullptr);
    EXPECT_EQ(platform::testing::KeepAliveOfConnections(PORT),
              std::vector<platform::testing::KeepAliveSetting>(2, platform::testing::kProductKeepAlive));
}

// Each frame leaves when it is sent, not once the peer has acknowledged the one before: the run's last
// statuses and its verdict, small writes that follow others, would wait for the peer's delayed
// acknowledgement (some 40 ms each).
TEST_F(TcpLoop, BothEndsOfAConnectionSendSmallFramesAtOnce) {
    Recorder atServer;
    ServedClient served(&atServer);
    ASSERT_NE(served.accepted, nullptr);
    EXPECT_EQ(platform::testing::NoDelayOfConnections(PORT), std::vector<int>(2, 1));
}

TEST_F(TcpLoop, SendAndRecvEdgesFollowTheSocketsState) {
    Recorder atServer;
    ServedClient loop(&atServer, false);
    auto& client = loop.client;
    auto accepted = loop.accepted;
    ASSERT_TRUE(accepted);

    char buffer[16] = {};
    EXPECT_EQ(client->Send("x", 0), 0);
    EXPECT_EQ(client->Recv(buffer, 0), 0);
    ASSERT_EQ(client->Send("ping", 4), 0);
    EXPECT_EQ(accepted->Recv(buffer, sizeof(buffer)), 0) << "Recv tells that bytes came, not how many";
    EXPECT_EQ(std::string(buffer, 4), "ping");

    client->DisConnect();
    client->DisConnect(); // closing a closed session does nothing
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(client->Send("late", 4), -1);
    EXPECT_EQ(client->Recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(client->Send("late", 0), 0) << "length 0 makes no call at all";
    auto lines = platform::testing::CapturedTexts("logger");
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"[SERVICES] Send Message failed! (TcpSessionAsio::Send)",
                                                L"[SERVICES] Recv Message failed! (TcpSessionAsio::Recv)"}));
    EXPECT_EQ(accepted->Recv(buffer, sizeof(buffer)), -1) << "the end of the stream";
}

// A local close ends the pending read with an error: the owner hears of it once, and the session
// never reads again.
TEST_F(TcpLoop, ClosedSessionReportsItsDisconnectOnce) {
    Recorder atServer;
    ServedClient loop(&atServer);
    auto& client = loop.client;
    auto accepted = loop.accepted;
    ASSERT_EQ(Send(*client, Frame(FRAME_DATA_A, "one")), 0);
    ASSERT_TRUE(atServer.WaitFor([&] { return atServer.records.size() == 1; }));

    accepted->DisConnect();
    ASSERT_TRUE(atServer.WaitFor([&] { return atServer.disconnects == 1; }));
    EXPECT_EQ(atServer.Locked([&] { return atServer.lastFailed; }), accepted);
    accepted->StartRead(); // a read armed on a closed socket fails at once and reports again
    ASSERT_TRUE(atServer.WaitFor([&] { return atServer.disconnects == 2; }));
    EXPECT_EQ(atServer.Locked([&] { return atServer.records.size(); }), 1u);
    // Closing aborts the pending read (995); when the close comes between two reads, the next read
    // finds no socket (10038). A read armed on the closed socket always finds none.
    std::vector<std::wstring> failures;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.rfind(L"[SERVICES] Recv msg failed! error value:", 0) == 0)
            failures.push_back(l);
    ASSERT_EQ(failures.size(), 2u);
    auto value = [](const std::wstring& l) { return std::stol(l.substr(l.find(L':') + 1)); };
    EXPECT_TRUE(value(failures[0]) == ERROR_OPERATION_ABORTED || value(failures[0]) == WSAENOTSOCK)
        << failures[0];
    EXPECT_EQ(value(failures[1]), WSAENOTSOCK);
    EXPECT_NE(failures[1].find(L",this : "), std::wstring::npos);
    EXPECT_NE(failures[1].find(L" (TcpSessionAsio::HandleRead)"), std::wstring::npos);
}

// The link drops while this PC was too busy to read (a stopped process, a loaded machine): the peer's
// last frame already lies in the socket, and closing for the drop hands it over before the disconnect.
TEST_F(TcpLoop, ClosingAfterWhatArrivedHandsOverThePeersLastFrameFirst) {
    Recorder atServer;
    ServedClient loop(&atServer);
    Recorder atClient;
    auto& client = loop.client;
    client->SetCallBack(&atClient);
    client->StartRead(); // armed, but nobody runs the client's reads yet
    ASSERT_EQ(Send(*loop.accepted, Frame(FRAME_DATA_A, "leaving")), 0);
    loop.accepted->DisConnect();

    client->DisConnectAfterArrived();
    Running<TcpSessionAsio> reads(*client);
    ASSERT_TRUE(atClient.WaitFor([&] { return atClient.disconnects >= 1; }));
    atClient.Locked([&] {
        ASSERT_EQ(atClient.records.size(), 1u);
        EXPECT_EQ(std::string(atClient.records[0].data.begin(), atClient.records[0].data.end()), "leaving");
        EXPECT_EQ(atClient.readsAtFirstDisconnect, atClient.reads) << "the frame came before the disconnect";
        EXPECT_EQ(atClient.disconnects, 1);
    });
    client->SetCallBack(nullptr);
}

// With no callback the session keeps reading and drops the bytes: a sender is never held up.
TEST_F(TcpLoop, SessionWithoutCallbackKeepsReading) {
    ServedClient loop(nullptr);
    auto& client = loop.client;
    auto accepted = loop.accepted;
    std::vector<char> big(32 << 20, 'd');
    EXPECT_EQ(Send(*client, big), 0) << "far more than the socket buffers hold";

    Recorder late;
    accepted->SetCallBack(&late);
    ASSERT_EQ(Send(*client, Frame(FRAME_DATA_A, "the end")), 0);
    ASSERT_TRUE(late.WaitFor([&] {
        return late.bytes.size() >= 13 && std::string(late.bytes.end() - 7, late.bytes.end()) == "the end";
    }));
    EXPECT_LT(late.Locked([&] { return late.bytes.size(); }), big.size());
    accepted->SetCallBack(nullptr);
}

// Frames of several threads sending at once arrive whole: no frame's bytes are cut by another's.
TEST_F(TcpLoop, ConcurrentSendersNeverInterleave) {
    Recorder atServer;
    ServedClient loop(&atServer);
    auto& client = loop.client;

    constexpr int THREADS = 4, FRAMES = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < FRAMES; ++i) {
                std::string payload(60000 + i, static_cast<char>('A' + t));
                if (Send(*client, Frame(FRAME_DATA_D, payload)) != 0)
                    ++failures;
            }
        });
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(atServer.WaitFor(
        [&] { return atServer.records.size() == THREADS * FRAMES || atServer.decodeFailures; }));
    auto records = atServer.Locked([&] { return atServer.records; });
    EXPECT_EQ(atServer.Locked([&] { return atServer.decodeFailures; }), 0);
    std::vector<int> next(THREADS, 0);
    for (const auto& r : records) {
        ASSERT_FALSE(r.data.empty());
        int t = r.data[0] - 'A';
        ASSERT_TRUE(t >= 0 && t < THREADS);
        EXPECT_EQ(r.data.size(), 60000u + next[t]++) << "frames of one sender keep their order";
        EXPECT_EQ(std::count(r.data.begin(), r.data.end(), r.data[0]), static_cast<long>(r.data.size()));
    }
    client->DisConnect();
}

// Running out of descriptors while a connection waits is not the end of accepting: once
// descriptors are free again, the waiting connection and later ones are taken.
TEST_F(TcpLoop, AcceptingSurvivesDescriptorExhaustion) {
    platform::testing::ScopedClockScale fast(0.01);
    Recorder atServer;
    Acceptor acceptor(&atServer);
    TcpServerAsio server(HOSTED, PORT, &acceptor);
    server.Listen();

    auto first = std::make_shared<TcpSessionAsio>(nullptr);
    auto second = std::make_shared<TcpSessionAsio>(nullptr);
    ASSERT_TRUE(first->Connect(HOSTED, PORT)); // queued: the server's loop is not running yet

    // A low limit makes running out cheap; the process's own limit comes back however the case ends,
    // for the cases that run after it in the same process.
    struct Limit {
        rlimit old{};
        Limit() {
            getrlimit(RLIMIT_NOFILE, &old);
            rlimit low = old;
            low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
            setrlimit(RLIMIT_NOFILE, &low);
        }
        ~Limit() { setrlimit(RLIMIT_NOFILE, &old); }
    } limit;
    std::vector<int> hogs;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hogs.push_back(fd);
    {
        Running<TcpServerAsio> serving(server);
        auto giveUp = std::chrono::steady_clock::now() + PATIENCE;
        while (!LoggedStartingWith(L"[SERVICES] accept error:") && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int fd : hogs)
            ::close(fd);
        ASSERT_TRUE(acceptor.WaitSession(0));
        ASSERT_TRUE(second->Connect(HOSTED, PORT));
        ASSERT_TRUE(acceptor.WaitSession(1)) << "accepting goes on after the error";
    }
    EXPECT_TRUE(LoggedStartingWith(L"[SERVICES] accept error:" + std::to_wstring(WSAEMFILE) +
                                   L" (TcpServerAsio::HandleAccept)"));
}

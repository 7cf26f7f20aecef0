// The file channel's sessions, server and TLV frames, over the air on loopback within one machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "FileChannelSession.h"
#include "TransferBase.h"
#include "platform/air.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "socket_options.h"
#include "winerror.h"

namespace file_channel_test {

using namespace cargoline;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const int PORT = FileChannelPort;

bool Logged(const std::wstring& prefix) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

int CountLogged(const std::wstring& prefix) {
    int n = 0;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        n += l.rfind(prefix, 0) == 0;
    return n;
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

} // namespace

struct End : TransferBase {};

struct Keeper : IServerCallBack {
    std::shared_ptr<ISession> session;
    int connections = 0;
    void OnNewConnection(std::shared_ptr<ISession> s) override {
        ++connections;
        session = std::move(s);
    }
};

struct NoCallback : ISessionCallBack {
    void OnDisConnect(std::shared_ptr<ISession>) override {}
    void HandleRead(const char*) override {}
};

// A server on the hosted address and a client of this process connected to it, each wrapped in a
// TransferBase as the two ends of the file channel are.
class FileChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.23")), 0);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        sender.DropSession();
        receiver.DropSession();
        server.reset();
        air_.reset();
    }
    void Connect() {
        server = std::make_unique<TcpServerAsio>(&keeper);
        ASSERT_TRUE(server->Listen(HOSTED, PORT));
        auto accepted = std::async(std::launch::async, [&] { return server->SyncAccept(); });
        auto client = std::make_shared<TcpSessionAsio>(&noCallback);
        ASSERT_TRUE(client->Connect(HOSTED, PORT));
        ASSERT_TRUE(accepted.get());
        sender.SetSession(client);
        receiver.SetSession(keeper.session);
    }

    std::optional<platform::testing::ScopedAir> air_;
    Keeper keeper;
    NoCallback noCallback;
    std::unique_ptr<TcpServerAsio> server;
    End sender, receiver;
};

TEST_F(FileChannelTest, FramesOfEverySizeArriveWholeAndAsOneBuffer) {
    Connect();
    for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        std::string payload = Pattern(size);
        auto sent = std::async(std::launch::async, [&] {
            return sender.SendTlvData(3, payload.data(), static_cast<uint32_t>(payload.size()));
        });
        char* data = nullptr;
        uint64_t len = 99;
        EXPECT_EQ(receiver.RecvTlvData(3, &data, &len), 0) << size;
        EXPECT_EQ(sent.get(), 0);
        ASSERT_EQ(len, size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, len), payload);
        delete[] data;
    }
}

TEST_F(FileChannelTest, ReadsOfAnySizeCutTheStreamWhereTheCallerAsks) {
    // Small fields come out of what was read ahead, large reads straddle it, and nothing is lost or
    // repeated at any of those seams.
    Connect();
    std::string stream = Pattern(400000);
    auto sent = std::async(std::launch::async, [&] {
        return sender.GetSession()->SyncSend(stream.data(), static_cast<int>(stream.size()));
    });
    std::string got;
    auto session = receiver.GetSession();
    for (int size : {1, 4, 2, 24, 2, 24, 8, 13685, 70000, 3, 65536, 65535, 1, 100000}) {
        std::string part(static_cast<size_t>(size), '\0');
        ASSERT_EQ(session->SyncRecv(part.data(), size), size);
        got += part;
    }
    std::string rest(stream.size() - got.size(), '\0');
    ASSERT_EQ(session->SyncRecv(rest.data(), static_cast<int>(rest.size())), static_cast<int>(rest.size()));
    got += rest;
    EXPECT_EQ(sent.get(), static_cast<int>(stream.size()));
    EXPECT_TRUE(got == stream);
}

TEST_F(FileChannelTest, AReceiveEndsWithWhatCameWhenThePeerFallsSilentOrTheSessionCloses) {
    Connect();
    auto session = receiver.GetSession();
    session->SetSocketOverTime(50);
    ASSERT_EQ(sender.GetSession()->SyncSend("abcdefgh", 8), 8);
    char first[3] = {};
    ASSERT_EQ(session->SyncRecv(first, 3), 3);
    char more[10] = {};
    EXPECT_EQ(session->SyncRecv(more, 10), 5); // the rest, then the time-out
    EXPECT_EQ(std::string(more, 5), "defgh");

    ASSERT_EQ(sender.GetSession()->SyncSend("ijkl", 4), 4);
    char one = 0;
    ASSERT_EQ(session->SyncRecv(&one, 1), 1);
    session->DisConnect();
    EXPECT_EQ(session->SyncRecv(more, 3), 0); // what was read ahead went with the connection
}

TEST_F(FileChannelTest, TheHeadIsLittleEndianTypeAndLength) {
    Connect();
    std::string payload = "abc";
    ASSERT_EQ(sender.SendTlvData(0x0102, payload.data(), 3), 0);
    char raw[9] = {};
    ASSERT_EQ(receiver.GetSession()->SyncRecv(raw, 9), 9);
    EXPECT_EQ(std::string(raw, 9), std::string("\x02\x01\x03\x00\x00\x00"
                                               "abc",
                                               9));
}

TEST_F(FileChannelTest, AWrongTypeIsRefusedAndItsPayloadLeftUnread) {
    Connect();
    std::string payload = "payload";
    ASSERT_EQ(sender.SendTlvData(2, payload.data(), 7), 0);
    char* data = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(receiver.RecvTlvData(4, &data, &len), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(Logged(L"[CARGO_LINE] tlv type is wrong, command = 2, controlComman = 4"));
    char rest[7] = {};
    ASSERT_EQ(receiver.GetSession()->SyncRecv(rest, 7), 7);
    EXPECT_EQ(std::string(rest, 7), payload);
}

TEST_F(FileChannelTest, NullArgumentsAreRefused) {
    Connect();
    EXPECT_EQ(sender.SendTlvData(1, nullptr, 0), -1);
    EXPECT_EQ(receiver.RecvTlvData(1, nullptr, nullptr), -1);
}

TEST_F(FileChannelTest, ACancelEndsAPayloadAfterTheChunkInProgress) {
    Connect();
    std::string payload = Pattern(3 * 65536);
    auto sent = std::async(std::launch::async, [&] {
        return sender.SendTlvData(2, payload.data(), static_cast<uint32_t>(payload.size()));
    });
    receiver.SetCancel(true);
    char* data = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(receiver.RecvTlvData(2, &data, &len), -2);
    // What arrived is the caller's: one chunk.
    EXPECT_EQ(len, 65536u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, len), payload.substr(0, 65536));
    delete[] data;
    receiver.DropSession();
    sent.get();

    // The sending side stops after its chunk as well.
    End lone;
    lone.SetSession(sender.GetSession());
    lone.SetCancel(true);
    EXPECT_NE(lone.SendTlvData(2, payload.data(), static_cast<uint32_t>(payload.size())), 0);
    lone.DropSession();
}

TEST_F(FileChannelTest, ASilentPeerEndsTheReceiveAfterTheTimeOut) {
    Connect();
    receiver.GetSession()->SetSocketOverTime(50);
    char* data = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(receiver.RecvTlvData(1, &data, &len), 1);
    EXPECT_TRUE(Logged(L"[CARGO_LINE] SyncRecv headMsg failed, GetLastError="));
    delete[] data;
}

// A peer held still within a frame (its PC asleep, its process stopped) keeps its link: the frame's rest
// is waited for as a frame not yet begun is, however many time-outs pass, and the frame arrives whole once
// the peer runs again. Cut within its head, and within its payload.
TEST_F(FileChannelTest, AFrameCutByAPeerHeldStillArrivesWholeOnceItRunsAgain) {
    const std::string payload = Pattern(3000);
    const std::string frame =
        std::string{1, 0, static_cast<char>(3000 & 0xFF), static_cast<char>(3000 >> 8), 0, 0} + payload;
    for (size_t cut : {size_t{3}, size_t{6 + 1000}}) {
        SCOPED_TRACE(cut);
        ASSERT_NO_FATAL_FAILURE(Connect());
        receiver.GetSession()->SetSocketOverTime(50);
        ASSERT_EQ(sender.GetSession()->SyncSend(frame.data(), static_cast<int>(cut)), static_cast<int>(cut));
        std::atomic<bool> over{false};
        // The rest is sent once the receiver has said that its peer is quiet: several time-outs have
        // passed within the frame by then.
        std::thread rest([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!over && !receiver.IsPeerQuiet() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            sender.GetSession()->SyncSend(frame.data() + cut, static_cast<int>(frame.size() - cut));
        });
        char* data = nullptr;
        uint64_t len = 0;
        const int result = receiver.RecvTlvDataWhileLinked(1, &data, &len, TransferBase::HELD_PEER_BOUND_MS,
                                                           [] { return false; });
        over = true;
        rest.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(len, payload.size());
        EXPECT_TRUE(data && std::string(data, len) == payload);
        EXPECT_FALSE(receiver.IsPeerQuiet());
        delete[] data;
        sender.DropSession();
        receiver.DropSession();
        server.reset();
    }
}

TEST_F(FileChannelTest, ALengthBeyondTheFrameLimitIsRefusedBeforeAnythingIsAllocated) {
    Connect();
    // A text frame that announces 4 GiB - 1 and sends nothing more.
    const char head[6] = {2, 0, '\xff', '\xff', '\xff', '\xff'};
    ASSERT_EQ(sender.GetSession()->SyncSend(head, 6), 6);
    char* data = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(receiver.RecvTlvData(2, &data, &len), -1);
    EXPECT_EQ(data, nullptr);

    // A file frame may be larger, but its buffer grows only with the bytes that come: a peer that
    // announces 1 GiB and closes after 10 bytes leaves 10 bytes.
    const char fileHead[6] = {1, 0, 0, 0, 0, 0x40};
    ASSERT_EQ(sender.GetSession()->SyncSend(fileHead, 6), 6);
    ASSERT_EQ(sender.GetSession()->SyncSend("0123456789", 10), 10);
    sender.DropSession();
    EXPECT_EQ(receiver.RecvTlvData(1, &data, &len), 1);
    EXPECT_EQ(len, 10u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, len), "0123456789");
    delete[] data;
}

// A peer may send a file frame beyond the limit (one byte over it here): the receiver reads its bytes
// past without keeping them, says so, and the frame after it arrives as sent.
TEST_F(FileChannelTest, AFileFrameBeyondTheLimitIsReadPastAndTheNextFrameFollows) {
    Connect();
    const uint64_t over = TransferBase::MAX_FILE_FRAME + 1;
    auto sent = std::async(std::launch::async, [&] {
        const char head[6] = {1, 0, 1, 0, 0, 0x40};
        if (sender.GetSession()->SyncSend(head, 6) != 6)
            return false;
        std::string zeros(TransferBase::TLV_CHUNK, '\0');
        for (uint64_t left = over; left > 0;) {
            int chunk = static_cast<int>(std::min<uint64_t>(left, zeros.size()));
            if (sender.GetSession()->SyncSend(zeros.data(), chunk) != chunk)
                return false;
            left -= static_cast<uint64_t>(chunk);
        }
        return sender.SendTlvData(3, "<settings/>", 12) == 0;
    });
    char* data = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(receiver.RecvTlvData(1, &data, &len), TransferBase::TLV_SKIPPED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(Logged(L"[CARGO_LINE] tlv length is beyond the frame limit, read past: 1073741825"));
    ASSERT_TRUE(sent.get());
    ASSERT_EQ(receiver.RecvTlvData(3, &data, &len), 0);
    EXPECT_EQ(std::string(data, len), std::string("<settings/>", 12));
    delete[] data;
}

// Both ends of the file channel probe a quiet connection, so a new PC gone without closing (out of range,
// switched off) is noticed within about a minute: 20 s, then ten probes 4 s apart.
TEST_F(FileChannelTest, BothEndsProbeAQuietConnection) {
    Connect();
    EXPECT_EQ(platform::testing::KeepAliveOfConnections(PORT),
              std::vector<platform::testing::KeepAliveSetting>(2, platform::testing::kProductKeepAlive));
}

TEST_F(FileChannelTest, AConnectToNothingFails) {
    TcpSessionAsio client(&noCallback);
    EXPECT_FALSE(client.Connect(HOSTED, PORT));
    EXPECT_TRUE(Logged(L"[CARGO_LINE] connect time out."));
    EXPECT_FALSE(client.Connect("not an address", PORT));
    EXPECT_EQ(client.SyncSend("x", 1), -1);
}

TEST_F(FileChannelTest, ASecondListenClosesTheFirstAcceptor) {
    TcpServerAsio one(&keeper);
    ASSERT_TRUE(one.Listen(HOSTED, PORT));
    ASSERT_TRUE(one.Listen(HOSTED, PORT));
    EXPECT_TRUE(Logged(L"[CARGO_LINE] acceptor has opened, will close it! old ip:192.168.137.1, port:48333"));
    EXPECT_FALSE(one.Listen("300.1.1.1", PORT));
    EXPECT_TRUE(Logged(L"[CARGO_LINE] catch an exception: error code:"));
}

TEST_F(FileChannelTest, APortHeldElsewhereFailsAfterThreeBindsAtEveryListen) {
    TcpServerAsio holder(&keeper);
    ASSERT_TRUE(holder.Listen(HOSTED, PORT));
    TcpServerAsio second(&keeper);
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(second.Listen(HOSTED, PORT));
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] bind attempt failed, attempt: "), 3);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] acceptor bind: failed! error code:"), 1);
    EXPECT_FALSE(second.Listen(HOSTED, PORT));
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] bind attempt failed, attempt: "), 6);
    EXPECT_FALSE(second.SyncAccept());
}

TEST_F(FileChannelTest, AnAbortEndsABlockingAccept) {
    TcpServerAsio one(&keeper);
    ASSERT_TRUE(one.Listen(HOSTED, PORT));
    std::atomic<bool> stop{false};
    one.SetAcceptAbort([&] { return stop.load(); });
    auto accepted = std::async(std::launch::async, [&] { return one.SyncAccept(); });
    stop = true;
    EXPECT_FALSE(accepted.get());
    EXPECT_EQ(keeper.connections, 0);
}

namespace {
// Which accept the abort test is asked by: the one to let go, and whether it was counted as waiting.
thread_local bool t_leaves = false;
thread_local bool t_counted = false;
} // namespace

// Two accepts wait on one server, as a run's accept and a re-accept the host asked for after a cancel do:
// the abort of the one, which stops what waits on the acceptor, ends that one alone, and the other
// takes the next connection. Both are held waiting before the one is let go: each waiting accept asks the
// abort test first.
TEST_F(FileChannelTest, AnAbortEndsOnlyTheAcceptItIsFor) {
    TcpServerAsio one(&keeper);
    ASSERT_TRUE(one.Listen(HOSTED, PORT));
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool letGo = false, allGo = false;
    one.SetAcceptAbort([&] {
        std::lock_guard<std::mutex> hold(lock);
        if (!std::exchange(t_counted, true)) {
            ++waiting;
            changed.notify_all();
        }
        return (t_leaves && letGo) || allGo;
    });
    auto leaving = std::async(std::launch::async, [&] {
        t_leaves = true;
        return one.SyncAccept();
    });
    auto staying = std::async(std::launch::async, [&] { return one.SyncAccept(); });
    // Whatever ends the case, neither accept is left waiting.
    struct LetAllGo {
        std::mutex& lock;
        bool& allGo;
        ~LetAllGo() {
            std::lock_guard<std::mutex> hold(lock);
            allGo = true;
        }
    } letAllGo{lock, allGo};
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return waiting == 2; }));
        letGo = true;
    }
    ASSERT_EQ(leaving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(leaving.get());

    TcpSessionAsio client(&noCallback);
    ASSERT_TRUE(client.Connect(HOSTED, PORT));
    ASSERT_EQ(staying.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(staying.get()) << "the other accept ended with the abort";
    EXPECT_EQ(keeper.connections, 1);
}

TEST_F(FileChannelTest, DisconnectWakesAReceiveBlockedOnAnotherThread) {
    Connect();
    auto session = receiver.GetSession();
    auto blocked = std::async(std::launch::async, [&] {
        char byte = 0;
        return session->SyncRecv(&byte, 1);
    });
    receiver.DropSession();
    EXPECT_EQ(blocked.get(), 0);
}

// Whether the session sees its peer's close within about two seconds.
bool SeenClosedWithin2s(TcpSessionAsio& session) {
    for (int i = 0; i < 1000; ++i) {
        if (session.PeerClosed())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The new PC's host asks whether the old PC is still there while its receive thread waits for the
// stream: the question must not end that wait.
TEST_F(FileChannelTest, AskingWhetherThePeerIsThereLeavesAReceiveOnAnotherThreadWaiting) {
    Connect();
    auto session = std::dynamic_pointer_cast<TcpSessionAsio>(receiver.GetSession());
    ASSERT_TRUE(session);
    const std::string data = Pattern(1000);
    std::string got(data.size(), '\0');
    std::atomic<bool> reading{false};
    auto blocked = std::async(std::launch::async, [&] {
        reading = true;
        return session->SyncRecv(got.data(), static_cast<int>(got.size()));
    });
    while (!reading)
        std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(session->PeerClosed());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(sender.GetSession()->SyncSend(data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    EXPECT_EQ(blocked.get(), static_cast<int>(data.size()));
    EXPECT_EQ(got, data);
    // A peer that closed is seen so, and a peek never takes what it saw.
    sender.DropSession();
    EXPECT_TRUE(SeenClosedWithin2s(*session));
}

// An old PC killed mid-stream leaves bytes this PC has not read yet (its receive thread is busy
// elsewhere): the peer is gone all the same, and what it sent before it went can still be read.
TEST_F(FileChannelTest, APeerThatClosedIsSeenGoneWhileItsLastBytesAreUnread) {
    Connect();
    auto session = std::dynamic_pointer_cast<TcpSessionAsio>(receiver.GetSession());
    ASSERT_TRUE(session);
    const std::string data = Pattern(1000);
    ASSERT_EQ(sender.GetSession()->SyncSend(data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    EXPECT_FALSE(session->PeerClosed());
    sender.DropSession();
    EXPECT_TRUE(SeenClosedWithin2s(*session));
    std::string got(data.size(), '\0');
    EXPECT_EQ(session->SyncRecv(got.data(), static_cast<int>(got.size())), static_cast<int>(data.size()));
    EXPECT_EQ(got, data);
}
} // namespace file_channel_test

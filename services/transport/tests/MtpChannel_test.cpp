#include "MtpTestPeers.h"

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

#include "MtpChannel.h"
#include "MtpChannelEx.h"
#include "processthreadsapi.h"
#include "thread_state.h"

using namespace mtp_test;

namespace {

using MtpChannelTest = PairingSockets;

TEST_F(MtpChannelTest, CreateAdoptsOnlyAValidSocket) {
    auto [peer, mine] = Connect();
    MtpChannel channel;
    SOCKET invalid = INVALID_SOCKET;
    EXPECT_EQ(channel.Write("x", 1), -1); // no socket yet
    EXPECT_EQ(channel.Create(invalid), -1);
    EXPECT_TRUE(Logged(L"[SERVICES] socket is INVALID_SOCKET\n (MtpChannel::Create)"));
    ASSERT_EQ(channel.Create(mine), 0);
    EXPECT_TRUE(Logged(L"MtpChannel::Create mtpChannelSock = " + std::to_wstring(mine)));
    // A later invalid socket leaves the adopted one in place.
    EXPECT_EQ(channel.Create(invalid), -1);
    EXPECT_EQ(channel.Write("abc", 3), 0);
    EXPECT_EQ(channel.Write("abc", 0), 0); // nothing to send
    char buf[4] = {};
    EXPECT_EQ(recv(peer, buf, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(buf, "abc");
    closesocket(peer);
}

TEST_F(MtpChannelTest, ReadsReportWhatTheLinkDid) {
    platform::clock::SetScale(0.001);
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    char buf[16] = {};

    EXPECT_EQ(channel.Read(nullptr, 8, 0), -1);
    EXPECT_TRUE(Logged(L"buffer is nullptr  bufferSize:8"));
    EXPECT_EQ(channel.ReadMtpData(nullptr, 8), -1);
    EXPECT_TRUE(Logged(L"mtpRecvBuffer nullptr, mtpRecvBufSize=8"));

    // One receive returns what one receive got; the pairing read reports only success.
    ASSERT_EQ(send(peer, "hello", 5, 0), 5);
    EXPECT_EQ(channel.Read(buf, sizeof(buf), 0), 5);
    ASSERT_EQ(send(peer, "pin", 3, 0), 3);
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(channel.ReadMtpData(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "pin");

    // A silent peer: the receive time-out ends the read as a broken link.
    channel.SetSocketTimeOut(10000);
    EXPECT_EQ(channel.ReadMtpData(buf, sizeof(buf)), -22);
    EXPECT_TRUE(Logged(L"MtpChannel::Read failed ret:-1 errCode:10060"));
    EXPECT_TRUE(Logged(L"read error, result=-1"));

    // The peer closes: Read gives 0, the pairing read -22.
    closesocket(peer);
    EXPECT_EQ(channel.Read(buf, sizeof(buf), 0), 0);
    EXPECT_TRUE(Logged(L"MtpChannel::Read failed ret:0 errCode:"));
    EXPECT_EQ(channel.ReadMtpData(buf, sizeof(buf)), -22);
    EXPECT_TRUE(Logged(L"read error, result=0"));
}

// Bytes a reader gives back come before what the socket holds, to a read of any size and to one that
// waits for all it asks; a new connection drops them with the old one.
TEST_F(MtpChannelTest, GivenBackBytesComeFirstAndStayWithTheirConnection) {
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    char buf[16] = {};
    channel.Unread("abc", 3);
    channel.Unread("xy", 2);
    EXPECT_EQ(channel.Read(buf, 2, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    ASSERT_EQ(send(peer, "def", 3, 0), 3);
    // A read that does not wait for all takes the given-back bytes alone.
    EXPECT_EQ(channel.Read(buf, sizeof(buf), 0), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    channel.Unread("de", 2);
    // One that waits for all goes on from the socket.
    ASSERT_EQ(send(peer, "gh", 2, 0), 2);
    EXPECT_EQ(channel.Read(buf, 7, MSG_WAITALL), 7);
    EXPECT_EQ(std::string(buf, 7), "dedefgh");

    channel.Unread("old", 3);
    auto [peer2, mine2] = Connect();
    ASSERT_EQ(channel.Create(mine2), 0);
    ASSERT_EQ(send(peer2, "new", 3, 0), 3);
    EXPECT_EQ(channel.Read(buf, sizeof(buf), 0), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    closesocket(peer);
    closesocket(peer2);
    closesocket(mine);
}

TEST_F(MtpChannelTest, ChunkedWritesDeliverTheWholeBufferInOrder) {
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    std::string data = "0123456789";
    struct Case {
        int length;
        uint32_t chunk;
    } cases[] = {{10, 4}, {10, 0}, {10, 1}, {10, 10}, {10, 64}, {0, 4}};
    std::string expected;
    for (const auto& c : cases) {
        EXPECT_EQ(channel.Write(data.data(), c.length, c.chunk), 0) << c.length << "/" << c.chunk;
        expected += data.substr(0, static_cast<size_t>(c.length));
    }
    std::string got(expected.size(), '\0');
    EXPECT_EQ(recv(peer, got.data(), static_cast<int>(got.size()), MSG_WAITALL),
              static_cast<int>(got.size()));
    EXPECT_EQ(got, expected);

    // The first chunk that fails ends the write with its result.
    platform::testing::ClearCaptured("logger");
    closesocket(peer);
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) // the reset reaches this end after the first sends
        result = channel.Write(data.data(), 10, 4);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(Logged(L"MtpChannel::loopsend: write failed ret=-1 err=10054"));
    EXPECT_TRUE(Logged(L"[SERVICES] MtpChannel::Write loopsend failed (MtpChannel::Write)"));
    EXPECT_TRUE(Logged(L"[SERVICES] MtpChannel::Write splitwrite failed (MtpChannel::Write)"));
}

TEST_F(MtpChannelTest, ConcurrentWritersNeverInterleave) {
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    constexpr int SIZE = 256 * 1024;
    auto received = std::async(std::launch::async, [peer = peer] { return Drain(peer); });
    // Two chunked writers and one whole-buffer writer, each with its own letter.
    std::vector<std::thread> writers;
    for (auto [letter, chunk] : {std::pair<char, uint32_t>{'A', 1024}, {'B', 333}, {'C', 0}}) {
        writers.emplace_back([&channel, letter = letter, chunk = chunk] {
            std::string block(SIZE, letter);
            EXPECT_EQ(channel.Write(block.data(), SIZE, chunk), 0);
        });
    }
    for (auto& w : writers)
        w.join();
    channel.CloseSocket();
    std::string all = received.get();
    ASSERT_EQ(all.size(), static_cast<size_t>(3 * SIZE));
    // Each writer's bytes form one unbroken run.
    std::string runs;
    for (size_t i = 0; i < all.size(); ++i)
        if (i == 0 || all[i] != all[i - 1])
            runs += all[i];
    EXPECT_EQ(runs.size(), 3u) << runs;
    closesocket(peer);
}

TEST_F(MtpChannelTest, AClosedHandleIsNeverUsedAgain) {
    auto [peer, mine] = Connect();
    auto channel = std::make_unique<MtpChannel>();
    ASSERT_EQ(channel->Create(mine), 0);
    EXPECT_EQ(channel->CloseSocket(), 0);
    EXPECT_EQ(channel->CloseSocket(), 0); // nothing left to close

    // A new connection is made meanwhile; the old channel reaches none of it.
    auto [peer2, mine2] = Connect();
    platform::testing::ClearCaptured("logger");
    char buf[8];
    EXPECT_EQ(channel->Write("stale", 5), -1);
    EXPECT_EQ(channel->Write("stale", 5, 2), -1);
    EXPECT_EQ(channel->Read(buf, sizeof(buf), 0), -1);
    EXPECT_EQ(channel->LoopSend("stale", 5), -1);
    EXPECT_TRUE(Logged(L"MtpChannel::loopsend: invalid socket"));
    EXPECT_FALSE(Logged(L"loopsend: write failed")); // no send reached any socket
    channel.reset();                                 // the destructor closes nothing either

    EXPECT_EQ(send(mine2, "fresh", 5, 0), 5);
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(recv(peer2, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "fresh");
    // The first connection's peer saw its end close.
    EXPECT_EQ(recv(peer, buf, sizeof(buf), 0), 0);

    // The owner adopts a new socket into the same channel after a close.
    MtpChannel again;
    ASSERT_EQ(again.Create(mine2), 0);
    again.CloseSocket();
    auto [peer3, mine3] = Connect();
    ASSERT_EQ(again.Create(mine3), 0);
    EXPECT_EQ(again.Write("third", 5), 0);
    std::memset(buf, 0, sizeof(buf));
    EXPECT_EQ(recv(peer3, buf, 5, MSG_WAITALL), 5);
    EXPECT_STREQ(buf, "third");
    for (SOCKET s : {peer, peer2, peer3})
        closesocket(s);
}

TEST_F(MtpChannelTest, ClosingWakesABlockedReader) {
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    std::atomic<DWORD> readerId{0};
    auto reader = std::async(std::launch::async, [&channel, &readerId] {
        readerId = GetCurrentThreadId();
        char buf[8];
        return channel.ReadMtpData(buf, sizeof(buf));
    });
    while (readerId == 0)
        std::this_thread::yield();
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(readerId, platform::testing::Blocked::Io));
    channel.CloseSocket();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), -22);
    EXPECT_TRUE(Logged(L"MtpChannel::Read failed ret:-1")); // woken inside its receive
    closesocket(peer);
}

TEST_F(MtpChannelTest, NewDataIsSeenWithinTheTimeOut) {
    platform::clock::SetScale(0.001);
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    EXPECT_EQ(channel.IsNewDataComing(mine, 1500), 0);
    ASSERT_EQ(send(peer, "x", 1, 0), 1);
    EXPECT_EQ(channel.IsNewDataComing(mine, 1500), 1);
    channel.CloseSocket();
    EXPECT_EQ(channel.IsNewDataComing(mine, 1500), -1);
    EXPECT_TRUE(Logged(L"[SERVICES] select error (MtpChannel::IsNewDataComing)"));
    closesocket(peer);
}

TEST_F(MtpChannelTest, DisconnectCallbackRunsOnlyWhenSet) {
    MtpChannel channel;
    channel.NotifyDisconnect();
    int calls = 0;
    channel.SetDisconnectCallback([&calls] { ++calls; });
    channel.NotifyDisconnect();
    channel.SetDisconnectCallback([&calls] { calls += 10; });
    channel.NotifyDisconnect();
    EXPECT_EQ(calls, 11);
}

} // namespace

namespace {

struct CountedConnection : IRefable {
    int zeroes = 0;
    void OnUnrefToZero() override { ++zeroes; }
};

struct Notifier : ITmChannelNotify {
    std::vector<std::pair<int, bool>> calls;
    void OnChannelNotify(int status, bool flag) override { calls.push_back({status, flag}); }
};

struct Listener : ITmChannelNotify, IMtpChannelExListener {
    std::vector<MtpChannelEx*> downs;
    void OnChannelNotify(int, bool) override { ADD_FAILURE() << "a listener is told through OnDisconnected"; }
    void OnDisconnected(MtpChannelEx* channel) override { downs.push_back(channel); }
};

TEST_F(MtpChannelTest, ExtendedChannelGivesBackItsConnectionReference) {
    auto [peer, mine] = Connect();
    auto first = std::make_shared<CountedConnection>();
    auto second = std::make_shared<CountedConnection>();
    EXPECT_NE(first->InstanceNumber(), second->InstanceNumber());
    {
        MtpChannelEx channel;
        EXPECT_EQ(channel.GetStatus(), 1);
        channel.SetStatus(3);
        EXPECT_EQ(channel.GetStatus(), 3);
        ASSERT_EQ(channel.Create(mine), 0);
        channel.SetConnection(first, true);
        EXPECT_EQ(first->RefCount(), 1);
        channel.SetConnection(second, true); // the first keeps its reference
        EXPECT_EQ(first->RefCount(), 1);
        EXPECT_EQ(second->RefCount(), 1);
        EXPECT_EQ(channel.CloseSocket(), 0);
        EXPECT_EQ(second->RefCount(), 0);
        EXPECT_EQ(second->zeroes, 1);
        EXPECT_EQ(channel.Write("x", 1), -1);

        channel.SetConnection(second, false); // held without a counted reference
        EXPECT_EQ(second->RefCount(), 0);
        channel.SetConnection(first, true);
    } // the destructor gives the reference back too
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(first->zeroes, 0);
    EXPECT_EQ(second.use_count(), 1);
    closesocket(peer);
}

TEST_F(MtpChannelTest, ExtendedChannelNotifiesOnce) {
    MtpChannelEx channel;
    auto connection = std::make_shared<CountedConnection>();
    channel.SetConnection(connection, true);
    channel.SendDisconnectedNotify(true);
    EXPECT_EQ(connection->zeroes, 1);
    EXPECT_TRUE(Logged(L"[SERVICES] this->bNeed2Notify= 0 (MtpChannelEx::SendDisconnectedNotify)"));
    EXPECT_TRUE(Logged(L"do nothing,return"));

    channel.bNeed2Notify = true;
    channel.SendDisconnectedNotify(true);
    EXPECT_TRUE(Logged(L"callback is null"));

    Notifier notifier;
    channel.notifier = &notifier;
    channel.SendDisconnectedNotify(true);
    channel.SendDisconnectedNotify(false);
    EXPECT_EQ(notifier.calls, (std::vector<std::pair<int, bool>>{{0, true}}));

    // A listener hears of every drop; the notice is not marked as sent on that path.
    MtpChannelEx other;
    Listener listener;
    other.bNeed2Notify = true;
    other.notifier = &listener;
    other.SendDisconnectedNotify(false);
    other.SendDisconnectedNotify(false);
    EXPECT_EQ(listener.downs, (std::vector<MtpChannelEx*>{&other, &other}));
    EXPECT_FALSE(other.notified);

    platform::testing::ClearCaptured("logger");
    IMtpChannelExListener plain;
    plain.OnDisconnected(&other);
    EXPECT_TRUE(Logged(L"[SERVICES] should not be called (IMtpChannelExListener::OnDisconnected)"));
}

} // namespace

// The trust-framework glue: envelopes on the pairing channel, the receive loop and the verdict, with a
// scripted framework table in place of the real one (the exchange itself is the framework's and is
// tested with it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "MtpChannel.h"
#include "MtpTestPeers.h"
#include "PairAuthInfo.h"
#include "ZoChainBaseManager.h"
#include "child_process.h"
#include "platform/clock.h"
#include "zochain_fwk_testing.h"

namespace {

struct FakeFramework {
    ZochainCallbacks callbacks{};
    std::vector<int64_t> ids;
    std::vector<std::string> data;
    std::vector<uint32_t> lengths;
    std::string bindParams;
    std::function<int32_t()> onMessage;
    std::vector<std::string> events;
    int unregisterDelayMs = 0;
};
FakeFramework g_fake;

int32_t FakeRegister(const char*, const ZochainCallbacks* callbacks) {
    g_fake.callbacks = *callbacks;
    g_fake.events.push_back("register");
    return 0;
}
int32_t FakeUnregister(const char*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_fake.unregisterDelayMs));
    g_fake.events.push_back("unregister");
    return 0;
}
int32_t FakeStart(int64_t, const char*, const char* params) {
    g_fake.bindParams = params;
    return 0;
}
int32_t FakeProcess(int64_t requestId, const char*, const char* data, uint32_t length) {
    g_fake.ids.push_back(requestId);
    g_fake.data.emplace_back(data);
    g_fake.lengths.push_back(length);
    return g_fake.onMessage ? g_fake.onMessage() : 0;
}
ZochainGroupManager MakeFakeTable() {
    ZochainGroupManager table{};
    table.registerCallbacks = FakeRegister;
    table.unregisterCallbacks = FakeUnregister;
    table.startBinding = FakeStart;
    table.processMessage = FakeProcess;
    return table;
}
const ZochainGroupManager FAKE_TABLE = MakeFakeTable();

std::string Envelope(const std::string& pake, const std::string& extra = "\"requestId\":\"1927391\"") {
    std::string text = "{\"dataLength\":" + std::to_string(pake.size()) +
                       ",\"pakeData\":" + nlohmann::json(pake).dump() + "," + extra + "}";
    text.push_back('\0');
    return text;
}

// count arrays, each inside the one before.
std::string Nested(size_t count) {
    return std::string(count, '[') + std::string(count, ']');
}

void Send(SOCKET s, const std::string& bytes) {
    ASSERT_EQ(send(s, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
}

class ZochainGlue : public mtp_test::PairingSockets {
  protected:
    void SetUp() override {
        PairingSockets::SetUp();
        g_fake = FakeFramework();
        ZochainTestOverrideGm(&FAKE_TABLE);
        auto [c, s] = Connect();
        peer_ = c;
        SOCKET accepted = s;
        ASSERT_EQ(channel_.Create(accepted), 0);
        channel_.SetDisconnectCallback([this] { ++disconnects_; });
        manager().Init();
        manager().transChannel = &channel_;
    }
    void TearDown() override {
        // A run that failed has started its own clean-up, which must not meet this one in the fake. It is
        // waited for at the steady pace: a case that ran the clock fast would leave the bound a few
        // milliseconds of the wall, which a loaded machine's clean-up outlasts.
        platform::clock::SetScale(1.0);
        ASSERT_TRUE(manager().WaitForCleanups(ZoChainBaseManager::CLEANUP_BOUND_MS));
        manager().Uninit();
        manager().transChannel = nullptr;
        ZochainTestOverrideGm(nullptr);
        closesocket(peer_);
        PairingSockets::TearDown();
    }
    static ZoChainBaseManager& manager() { return ZoChainBaseManager::GetInstance(); }
    // Everything the peer end receives within a short while.
    std::string PeerReceives(size_t count) {
        std::string all;
        char buf[4096];
        while (all.size() < count) {
            int n = recv(peer_, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            all.append(buf, static_cast<size_t>(n));
        }
        return all;
    }
    MtpChannel channel_;
    SOCKET peer_ = INVALID_SOCKET;
    std::atomic<int> disconnects_{0};
};

TEST_F(ZochainGlue, TransmitWritesTheEnvelopeBytes) {
    struct Case {
        int64_t requestId;
        std::string data;
        uint32_t length;
        std::string expected;
    } cases[] = {
        {1927391, "{\"a\":1}", 12,
         "{\"dataLength\":12,\"pakeData\":\"{\\\"a\\\":1}\",\"requestId\":\"1927391\"}"},
        {-5, "x", 1, "{\"dataLength\":1,\"pakeData\":\"x\",\"requestId\":\"-5\"}"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ZoChainBaseManager::TransmitGmCb(c.requestId, c.data.c_str(), c.length));
        std::string wire = c.expected + std::string(1, '\0');
        EXPECT_EQ(PeerReceives(wire.size()), wire);
    }
    manager().transChannel = nullptr;
    EXPECT_FALSE(ZoChainBaseManager::TransmitGmCb(1, "x", 1));
    EXPECT_TRUE(mtp_test::Logged(L"zochain base manager is nullptr"));
}

TEST_F(ZochainGlue, ReceiverUsesItsOwnRequestIdAndSortsPakeData) {
    const std::string pake = "{ \"b\" : 1,\n \"a\" : [1, 2] }";
    Send(peer_, Envelope(pake, "\"requestId\":\"-42\""));
    EXPECT_TRUE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 1));
    ASSERT_EQ(g_fake.data.size(), 1u);
    EXPECT_EQ(g_fake.ids[0], ZoChainBaseManager::REQUEST_ID);
    EXPECT_EQ(g_fake.data[0], "{\"a\":[1,2],\"b\":1}");
    EXPECT_EQ(g_fake.lengths[0], pake.size()); // dataLength passed on as sent, not re-counted
}

TEST_F(ZochainGlue, MalformedEnvelopesAreRefused) {
    struct Case {
        std::string text;
        bool accepted;
        const wchar_t* log;
        uint32_t length;
    } cases[] = {
        {"not json", false, L"jsonstring is unacceptable.", 0},
        {"[1,2]", false, L"jsonstring is unacceptable.", 0},
        {"{\"dataLength\":1}", false, L"jsonstring is unacceptable.", 0},
        {"{\"dataLength\":1,\"pakeData\":5}", false, nullptr, 0},
        {"{\"dataLength\":1,\"pakeData\":\"not json\"}", false, L"pakeValue is unacceptable.", 0},
        {"{\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":\"12\",\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":true,\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":null,\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":{},\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":[2],\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":2147483648,\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":-2147483649,\"pakeData\":\"{}\"}", false, nullptr, 0},
        {"{\"dataLength\":12.5,\"pakeData\":\"{}\"}", true, nullptr, 12},
        {"{\"dataLength\":2147483647,\"pakeData\":\"{}\"}", true, nullptr, 2147483647u},
        {"{\"dataLength\":-1,\"pakeData\":\"{}\"}", true, nullptr, 0xFFFFFFFFu},
        // Nesting a peer could use to exhaust the stack when the value is written out again.
        {"{\"dataLength\":2,\"pakeData\":\"" + Nested(30000) + "\"}", false, L"pakeValue is unacceptable.",
         0},
        {"{\"dataLength\":" + Nested(30000) + ",\"pakeData\":\"{}\"}", false, L"jsonstring is unacceptable.",
         0},
        {"{\"dataLength\":120,\"pakeData\":\"" + Nested(60) + "\"}", true, nullptr, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::testing::ClearCaptured("logger");
        g_fake.data.clear();
        g_fake.lengths.clear();
        EXPECT_EQ(manager().ProcessZochainData(c.text, ZoChainBaseManager::REQUEST_ID), c.accepted);
        EXPECT_EQ(g_fake.data.size(), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(g_fake.lengths[0], c.length);
        }
        if (c.log) {
            EXPECT_TRUE(mtp_test::Logged(c.log));
        }
    }
    // The framework's refusal is the envelope's refusal.
    g_fake.onMessage = [] { return 3; };
    EXPECT_FALSE(manager().ProcessZochainData("{\"dataLength\":2,\"pakeData\":\"{}\"}", 1));
}

TEST_F(ZochainGlue, NoSecondReadAfterAnEarlyVerdict) {
    g_fake.onMessage = [] {
        g_fake.callbacks.finished(ZoChainBaseManager::REQUEST_ID, 0, "");
        return 0;
    };
    channel_.SetSocketTimeOut(3000); // a second read would time out and disconnect
    Send(peer_, Envelope("{}"));
    EXPECT_TRUE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 2));
    EXPECT_EQ(g_fake.data.size(), 1u);
    EXPECT_EQ(disconnects_.load(), 0);
}

TEST_F(ZochainGlue, ClosedPeerNotifiesDisconnect) {
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
    EXPECT_FALSE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 2));
    EXPECT_EQ(disconnects_.load(), 1);
    EXPECT_TRUE(g_fake.data.empty());
}

TEST_F(ZochainGlue, SplitAndJoinedEnvelopesAreTakenOneByOne) {
    std::string first = Envelope("{\"n\":1}"), second = Envelope("{\"n\":2}"), third = Envelope("{\"n\":3}");
    std::thread writer([&] {
        Send(peer_, first.substr(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Send(peer_, first.substr(10) + second + third);
    });
    EXPECT_TRUE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 2));
    writer.join();
    // The third envelope came with the second and waits for the next read, which needs no new bytes.
    channel_.SetSocketTimeOut(3000);
    EXPECT_TRUE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 1));
    EXPECT_EQ(g_fake.data, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
    EXPECT_EQ(disconnects_.load(), 0);
}

TEST_F(ZochainGlue, EmptyEnvelopeCountsAsAMessage) {
    Send(peer_, std::string(1, '\0') + Envelope("{}"));
    EXPECT_TRUE(manager().ZochainRecvData(ZoChainBaseManager::REQUEST_ID, 1));
    EXPECT_TRUE(mtp_test::Logged(L"bufferSize is zero"));
    EXPECT_TRUE(g_fake.data.empty());
}

TEST_F(ZochainGlue, ClientRunBindsAndKeepsTheKeyOfAFinishedExchange) {
    const std::string key = "0123456789abcdef";
    g_fake.onMessage = [&] {
        g_fake.callbacks.sessionKeyReady(ZoChainBaseManager::REQUEST_ID,
                                         reinterpret_cast<const uint8_t*>(key.data()), 16);
        g_fake.callbacks.finished(ZoChainBaseManager::REQUEST_ID, 0, "");
        return 0;
    };
    Send(peer_, Envelope("{}"));
    PairAuthInfo& info = GetPairAuthInfo();
    info.pinCode = "123456";
    info.sessionKey.clear();
    EXPECT_EQ(info.RunClientAuthentication(&channel_), 0);
    EXPECT_EQ(g_fake.bindParams,
              "{\"deviceId\":\"\",\"isAccountBind\":true,\"isAdmin\":true,\"isClient\":true,"
              "\"method_name\":\"init_binding\",\"pinCode\":\"123456\"}");
    EXPECT_EQ(info.sessionKey, key);
    // The framework's PIN request is answered with the run's PIN.
    char* answer = ZoChainBaseManager::RequestGmCb(1, 0, "");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "{\"confirmation\":-2147483642,\"pinCode\":\"123456\"}");
    delete[] answer;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        EXPECT_EQ(line.find(L"123456"), std::wstring::npos) << "the PIN reached the log";
    manager().Init(); // a fresh run starts without a verdict
    EXPECT_EQ(manager().status.load(), -1);
}

TEST_F(ZochainGlue, NextRunWaitsForTheLateCleanUpOfThePreviousOne) {
    g_fake.unregisterDelayMs = 300; // a clean-up that outlasts nothing but is still running at Init
    g_fake.events.clear();
    manager().StartUninitThread();
    manager().Init();
    EXPECT_EQ(g_fake.events, (std::vector<std::string>{"unregister", "register"}));
    EXPECT_NE(manager().zochainGroupManager, nullptr); // the late clean-up did not take this run's table
    g_fake.unregisterDelayMs = 0;
}

TEST_F(ZochainGlue, RunFailsWithoutAVerdictAndKeepsTheKey) {
    platform::clock::SetScale(0.001);
    Send(peer_, Envelope("{}") + Envelope("{}"));
    PairAuthInfo& info = GetPairAuthInfo();
    info.sessionKey = "previous-key-abc";
    EXPECT_EQ(info.RunServerAuthentication(&channel_), 1);
    EXPECT_EQ(g_fake.data.size(), 2u);
    EXPECT_TRUE(mtp_test::Logged(L"Waiting session key return timeout "));
    EXPECT_EQ(info.sessionKey, "previous-key-abc");
}

TEST_F(ZochainGlue, ErrorAfterAKeyFailsTheRun) {
    const std::string key = "0123456789abcdef";
    g_fake.onMessage = [&] {
        if (g_fake.data.size() == 1) {
            g_fake.callbacks.sessionKeyReady(1, reinterpret_cast<const uint8_t*>(key.data()), 16);
            g_fake.callbacks.failed(1, 0, 6, "");
        }
        return 0;
    };
    Send(peer_, Envelope("{}") + Envelope("{}"));
    PairAuthInfo& info = GetPairAuthInfo();
    info.sessionKey = "previous-key-abc";
    EXPECT_EQ(info.RunServerAuthentication(&channel_), 1);
    EXPECT_EQ(manager().status.load(), 1);
    EXPECT_EQ(info.sessionKey, "previous-key-abc");
}

// A clean-up that is still running when the process ends: the end waits for it, since it calls into
// the framework and the logger that the process tears down as it ends.
int32_t SlowUnregister(const char*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("CLEAN-UP ENDED\n");
    std::fflush(stdout);
    return 0;
}

ZochainGroupManager MakeSlowTable() {
    ZochainGroupManager table = MakeFakeTable();
    table.unregisterCallbacks = SlowUnregister;
    return table;
}
const ZochainGroupManager SLOW_TABLE = MakeSlowTable();

TEST(ZochainGlueOtherProcess, EndsWhileACleanUpRuns) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the process of ZochainGlueEnd";
    ZochainTestOverrideGm(&SLOW_TABLE);
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    manager.Init();
    manager.StartUninitThread();
    std::printf("[  PASSED  ] 1 test\n");
    std::fflush(stdout);
    std::exit(0); // the exit handlers and the statics' teardown run
}

TEST(ZochainGlueEnd, AProcessEndingWhileACleanUpRunsWaitsForIt) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("ZochainGlueOtherProcess.EndsWhileACleanUpRuns", {}, &output), 0)
        << output;
    EXPECT_NE(output.find("CLEAN-UP ENDED"), std::string::npos) << output;
}

} // namespace

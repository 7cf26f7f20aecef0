// The pairing callback slots and the pair listener's callbacks.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IPairListener.h"
#include "PairCallBack.h"
#include "platform/testing.h"

namespace {

struct Received {
    std::mutex mutex;
    std::vector<std::pair<long, std::string>> codes;
    void Add(long code, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        codes.emplace_back(code, text);
    }
};
Received g_first, g_second;
void First(int32_t code, const char* text) {
    g_first.Add(code, text);
}
void Second(int32_t code, const char* text) {
    g_second.Add(code, text);
}

bool Logged(const std::wstring& text) {
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

TEST(PairCallBack, CodesReachOnlyTheCallbackRegisteredAtTheTime) {
    g_first.codes.clear();
    g_second.codes.clear();
    PairCallBackSlot slot;
    EXPECT_FALSE(slot.Raise(PAIR_EVENT_SERVER_LISTENING)); // nobody registered: dropped
    slot.Register(First);
    EXPECT_TRUE(slot.Raise(PAIR_EVENT_PIN_RESET, "482913"));
    slot.Register(Second);
    EXPECT_TRUE(slot.Raise(PAIR_EVENT_PROTOCOL_VERIFIED));
    EXPECT_TRUE(slot.Raise(PAIR_EVENT_CONNECT_TIMEOUT));
    ASSERT_EQ(g_first.codes.size(), 1u);
    EXPECT_EQ(g_first.codes[0], (std::pair<long, std::string>{1004, "482913"}));
    EXPECT_EQ(g_second.codes, (std::vector<std::pair<long, std::string>>{{1012, ""}, {2008, ""}}));
}

TEST(PairCallBack, ARegistrationWhileCodesAreRaisedLosesNoCode) {
    g_first.codes.clear();
    g_second.codes.clear();
    PairCallBackSlot slot;
    slot.Register(First);
    constexpr int kRaisers = 4, kEach = 2000;
    std::atomic<int> started{0};
    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r)
        raisers.emplace_back([&] {
            ++started;
            for (int i = 0; i < kEach; ++i)
                slot.Raise(PAIR_EVENT_PEER_EXIT);
        });
    while (started < kRaisers) {
    }
    for (int i = 0; i < 1000; ++i)
        slot.Register(i % 2 ? First : Second);
    slot.Register(Second);
    for (auto& r : raisers)
        r.join();
    slot.Raise(PAIR_EVENT_DHCP_FAILED);
    EXPECT_EQ(g_first.codes.size() + g_second.codes.size(), static_cast<size_t>(kRaisers * kEach + 1));
    EXPECT_EQ(g_second.codes.back().first, 2009);
}

class TestListener : public Tandem::IPairListener {
  public:
    void StartPair() override {}
    void ClosePair() override {}
    void ResetPair(uint64_t&) override {}
};

TEST(IPairListener, UnboundCallbacksOnlyLog) {
    platform::testing::ClearCaptured("logger");
    TestListener listener;
    uint64_t socket = 7;
    std::string data = "x";
    EXPECT_EQ(listener.PairProcCb(socket, Tandem::PAIR_TYPE_WIFI, data), -1);
    listener.RebuildNetProcCb();
    listener.DestroySocketCb();
    EXPECT_TRUE(Logged(L"pairProcCb is nullptr."));
    EXPECT_TRUE(Logged(L"secondRebuildNet is nullptr."));
    EXPECT_TRUE(Logged(L"DestroySocketCb is nullptr."));
    EXPECT_EQ(socket, 7u);
    EXPECT_EQ(data, "x");
}

TEST(IPairListener, BoundCallbacksGetTheArgumentsAndGiveTheirResult) {
    TestListener listener;
    int rebuilt = 0, destroyed = 0;
    listener.pairProcCb = [](uint64_t& socket, Tandem::PairType type, std::string& data) {
        socket = 0;
        data += "+";
        return 40 + static_cast<int>(type);
    };
    listener.rebuildNetProcCb = [&] { ++rebuilt; };
    listener.destroySocketCb = [&] { ++destroyed; };
    uint64_t socket = 9;
    std::string data = "in";
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(listener.PairProcCb(socket, Tandem::PAIR_TYPE_WIFI, data), 40);
    EXPECT_EQ(socket, 0u);
    EXPECT_EQ(data, "in+");
    listener.RebuildNetProcCb();
    listener.DestroySocketCb();
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(Logged(L"is nullptr."));
}

} // namespace

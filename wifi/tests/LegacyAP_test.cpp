// The legacy-AP publisher on the air: starting and reusing the group owner, its failures, the
// observers' calls and threads, the peer's connection and the teardown after Stop.
#include <mutex>

#include <gtest/gtest.h>

#include "CommonAPI.h"
#include "LegacyAP.h"
#include "SoftAPManager.h"
#include "WifiTestKit.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "setupapi.h"
#include "sysinfoapi.h"
#include "winrt/wifidirect.h"

using namespace wifi_test;
using namespace VivuzudUve;
namespace air = platform::air;
namespace wfd = platform::wifidirect;

namespace {

class Recorder : public LegacyAP::ILegacyAPNotification {
  public:
    void OnLegacyAPAdvertiserStatusChanged(LegacyAPAdvertisemenStatus status) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(status);
        threads.push_back(std::this_thread::get_id());
    }
    void OnLegacyAPConnectionStatusChanged(LegacyAPDeviceConnectionStatus status,
                                           LegacyAPDeviceInformation) override {
        std::lock_guard lock(mutex_);
        connections.push_back(status);
    }
    size_t Count(LegacyAPAdvertisemenStatus status) {
        std::lock_guard lock(mutex_);
        return std::count(statuses.begin(), statuses.end(), status);
    }
    size_t CountConnection(LegacyAPDeviceConnectionStatus status) {
        std::lock_guard lock(mutex_);
        return std::count(connections.begin(), connections.end(), status);
    }
    std::mutex mutex_;
    std::vector<LegacyAPAdvertisemenStatus> statuses;
    std::vector<std::thread::id> threads;
    std::vector<LegacyAPDeviceConnectionStatus> connections;
};

bool OnAir(const std::string& ssid) {
    for (auto& n : air::Networks())
        if (n.ssid == ssid)
            return true;
    return false;
}

class LegacyAPTest : public TwoPcs {
  protected:
    void SetUp() override {
        TwoPcs::SetUp();
        platform::clock::SetScale(PUBLISHER_SCALE);
        platform::Machine::Use(newPc_);
        wfd::SetStartScript({});
        wfd::SetStoppedRaised(true);
        ap_ = LegacyAP::GetInstance();
        ap_->SetSSID(platform::Utf8ToWide(SSID));
        ap_->SetPassphrase(platform::Utf8ToWide(KEY));
        ap_->RegisterLegacyAPNotificationEventCallback(&recorder_);
    }
    void TearDown() override {
        ap_->UnRegisterLegacyAPNotificationEventCallback(&recorder_);
        ap_->Stop(true, false, false, 0, 500, EGoPurposeSoftAP);
        ap_->Stop(true, false, false, 0, 500, EGoPurposeInternal);
        EXPECT_TRUE(WaitFor([&] { return !OnAir(SSID) && !ap_->IsLegacyAPReady(); }));
        // The teardown thread forgets the publisher last.
        EXPECT_TRUE(WaitFor([&] { return ap_->GetLegacyAPStatus() == Stopped; }));
        EXPECT_TRUE(PublisherSettled());
        wfd::SetStartScript({});
        wfd::SetStoppedRaised(true);
        TwoPcs::TearDown();
    }
    LegacyAP* ap_ = nullptr;
    Recorder recorder_;
};

TEST_F(LegacyAPTest, StartPublishesTheNetworkAndTellsEachObserverOnceOnAnotherThread) {
    ap_->RegisterLegacyAPNotificationEventCallback(&recorder_); // a second registration keeps one entry
    ap_->RegisterLegacyAPNotificationEventCallback(nullptr);
    int starts = wfd::StartCalls();
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    EXPECT_EQ(wfd::StartCalls(), starts + 1);
    EXPECT_TRUE(ap_->IsLegacyAPReady());
    EXPECT_TRUE(ap_->IsLegacyAPNeed());
    EXPECT_EQ(ap_->GetLegacyAPStatus(), Started);
    EXPECT_TRUE(OnAir(SSID));
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count(Started) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder_.Count(Started), 1u);
    std::lock_guard lock(recorder_.mutex_);
    EXPECT_NE(recorder_.threads.front(), std::this_thread::get_id());
}

TEST_F(LegacyAPTest, RunningPublisherIsReusedAndHeldUntilBothPurposesStop) {
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count(Started) == 1; }));
    int starts = wfd::StartCalls();
    EXPECT_EQ(ap_->Start(EGoPurposeInternal), 0);
    EXPECT_EQ(wfd::StartCalls(), starts);
    {
        std::lock_guard lock(recorder_.mutex_);
        ASSERT_EQ(recorder_.statuses.size(), 2u);
        EXPECT_EQ(recorder_.threads.back(), std::this_thread::get_id()); // the reuse tells on the caller
    }
    // One purpose stops: observers hear Stopped, the network stays for the other.
    EXPECT_EQ(ap_->Stop(true, true, false, 0, 10000, EGoPurposeSoftAP), 0);
    EXPECT_EQ(recorder_.Count(Stopped), 1u);
    EXPECT_TRUE(ap_->IsLegacyAPNeed());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(OnAir(SSID));
    // The last purpose stops: the teardown withdraws the network.
    ap_->Stop(true, false, false, 0, 10000, EGoPurposeInternal);
    EXPECT_FALSE(ap_->IsLegacyAPNeed());
    EXPECT_TRUE(WaitFor([&] { return !OnAir(SSID); }));
}

TEST_F(LegacyAPTest, MissingSoftApAdapterMakesStartDiscardAndStartAgain) {
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    air::Withdraw(SSID); // the host address goes: no soft-AP adapter is found any more
    int starts = wfd::StartCalls();
    EXPECT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    EXPECT_EQ(wfd::StartCalls(), starts + 1);
    EXPECT_TRUE(OnAir(SSID));
}

TEST_F(LegacyAPTest, FailedStartsReturnMinusOneAndTheNextAttemptWaitsItsTurn) {
    struct Case {
        wfd::StartOutcome outcome;
        const wchar_t* logged;
    } cases[] = {{wfd::StartOutcome::Abort, L"aborted:1"}, {wfd::StartOutcome::Never, L"aborted:0"}};
    uint64_t lastAttempt = 0;
    for (auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        wfd::SetStartScript({c.outcome, 50});
        lastAttempt = GetTickCount64();
        EXPECT_EQ(ap_->Start(EGoPurposeSoftAP), -1);
        EXPECT_FALSE(ap_->IsLegacyAPReady());
        EXPECT_FALSE(ap_->IsLegacyAPNeed());
        bool logged = false;
        for (auto& line : platform::testing::CapturedTexts("logger"))
            logged = logged || line.find(c.logged) != std::wstring::npos;
        EXPECT_TRUE(logged) << c.logged;
    }
    EXPECT_FALSE(OnAir(SSID));
    platform::testing::ClearCaptured("logger");
    wfd::SetStartScript({});
    EXPECT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    uint64_t started = GetTickCount64();
    bool spaced = false;
    for (auto& line : platform::testing::CapturedTexts("logger"))
        spaced = spaced || line.find(L"Start LegacyAP advertise need delay:") != std::wstring::npos;
    // A loaded machine may reach the next start after the two seconds have passed on their own; either
    // way the next start comes no sooner than two seconds after the last attempt.
    EXPECT_TRUE(spaced || started - lastAttempt >= 2000) << started - lastAttempt;
}

TEST_F(LegacyAPTest, EmptyNameOrPassphraseIsNeverStarted) {
    int starts = wfd::StartCalls();
    ap_->SetSSID(L"");
    EXPECT_EQ(ap_->Start(EGoPurposeSoftAP), -1);
    ap_->SetSSID(platform::Utf8ToWide(SSID));
    ap_->SetPassphrase(L"");
    EXPECT_EQ(ap_->Start(EGoPurposeSoftAP), -1);
    EXPECT_EQ(wfd::StartCalls(), starts);
    ap_->SetPassphrase(platform::Utf8ToWide(KEY));
}

TEST_F(LegacyAPTest, JoiningStationIsReportedConnectedThenDisconnected) {
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    platform::Machine::Use(oldPc_);
    ASSERT_EQ(air::Join(SSID, "WPA2PSK", "AES", KEY), air::JoinError::None);
    platform::Machine::Use(newPc_);
    EXPECT_TRUE(WaitFor([&] { return recorder_.CountConnection(Connected) >= 1; }));
    platform::Machine::Use(oldPc_);
    air::Leave();
    platform::Machine::Use(newPc_);
    EXPECT_TRUE(WaitFor([&] { return recorder_.CountConnection(Disconnected) >= 1; }));
}

TEST_F(LegacyAPTest, TeardownOfAnEarlierStopLeavesALaterStartRunning) {
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    ap_->Stop(true, false, false, 0, 10000, EGoPurposeSoftAP);
    ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(ap_->IsLegacyAPReady());
    EXPECT_EQ(ap_->GetLegacyAPStatus(), Started);
    EXPECT_TRUE(OnAir(SSID));
}

// The teardown of a stopped network waits on its own thread for the publisher's last status; when that
// status was taken before it woke (here it never comes), a start made meanwhile must still get its own
// Started, and the station joining the new network must still be reported.
TEST_F(LegacyAPTest, StartDuringTheDelayedStopOfTheEarlierNetworkGetsItsStartedAndItsStation) {
    // The teardown waits at most five simulated seconds; slow enough that the next start, with its
    // spacing after the last one, comes well within that wait.
    platform::clock::SetScale(0.25);
    // Which of the two waiters the new Started wakes first is the scheduler's choice; a few rounds.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
        wfd::SetStoppedRaised(false);
        ap_->Stop(true, false, false, 0, 10000, EGoPurposeSoftAP);
        // The teardown has stopped the publisher and now waits for its Stopped.
        ASSERT_TRUE(WaitFor([&] { return !OnAir(SSID) && ap_->GetLegacyAPStatus() == Stopped; }));
        wfd::SetStoppedRaised(true);
        size_t started = recorder_.Count(Started);
        size_t connected = recorder_.CountConnection(Connected);
        ASSERT_EQ(ap_->Start(EGoPurposeSoftAP), 0);
        EXPECT_TRUE(ap_->IsLegacyAPReady());
        EXPECT_TRUE(OnAir(SSID));
        ASSERT_TRUE(WaitFor([&] { return recorder_.Count(Started) > started; }));
        platform::Machine::Use(oldPc_);
        ASSERT_EQ(air::Join(SSID, "WPA2PSK", "AES", KEY), air::JoinError::None);
        platform::Machine::Use(newPc_);
        EXPECT_TRUE(WaitFor([&] { return recorder_.CountConnection(Connected) > connected; }));
        platform::Machine::Use(oldPc_);
        air::Leave();
        platform::Machine::Use(newPc_);
    }
}

} // namespace

// ---- The soft-AP manager on top of the publisher ---------------------------------------------------

namespace {

using SoftAPManagerTest = LegacyAPTest;

SoftAPInfo Request(const std::string& ssid, const std::string& key = KEY) {
    SoftAPInfo info;
    info.ssid = ssid;
    info.passphrase = key;
    return info;
}

TEST_F(SoftAPManagerTest, CreatesTheNetworkAndKeepsItForALaterRequest) {
    auto* manager = SoftAPManager::GetInstance();
    auto first = Request(SSID);
    ASSERT_EQ(manager->CreateSoftAP(first), 0);
    EXPECT_TRUE(OnAir(SSID));
    EXPECT_TRUE(manager->CheckMySoftAPExist());
    auto second = Request("QuarionRelocra-Other-0001");
    EXPECT_EQ(manager->CreateSoftAP(second), 0);
    EXPECT_TRUE(OnAir(SSID));
    EXPECT_FALSE(OnAir(second.ssid));
    manager->DestroySoftAP();
    EXPECT_TRUE(WaitFor([&] { return !OnAir(SSID); }));
    EXPECT_FALSE(manager->CheckMySoftAPExist());
}

TEST_F(SoftAPManagerTest, FailuresTellTheAdaptersCondition) {
    auto* manager = SoftAPManager::GetInstance();
    wfd::SetStartScript({wfd::StartOutcome::Abort, 50});
    auto info = Request(SSID);
    EXPECT_EQ(manager->CreateSoftAP(info), -26);
    auto empty = Request("");
    wfd::SetStartScript({});
    EXPECT_EQ(manager->CreateSoftAP(empty), -26) << "a network without a name is never started";
    auto noKey = Request(SSID, "");
    EXPECT_EQ(manager->CreateSoftAP(noKey), -26);
    EXPECT_FALSE(OnAir(SSID));

    // The virtual adapter is disabled: the publisher cannot start and the code says why.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_TRUE(CommonAPI::ChangeStatus(DICS_DISABLE, 1, set));
    EXPECT_EQ(manager->CreateSoftAP(info), -96);
    ASSERT_TRUE(CommonAPI::ChangeStatus(DICS_ENABLE, 1, set));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SoftAPManagerTest, AForeignNetworkIsClearedByARestartOrRefused) {
    auto* manager = SoftAPManager::GetInstance();
    air::NetworkSettings foreign;
    foreign.ssid = "SomeoneElse";
    foreign.passphrase = KEY;
    ASSERT_EQ(air::Publish(foreign), 0);
    platform::testing::FailNext("SetupDiGetClassDevsW", ERROR_INVALID_PARAMETER);
    auto info = Request(SSID);
    EXPECT_EQ(manager->CreateSoftAP(info), -94);
    EXPECT_FALSE(OnAir(SSID));
    // A restart that works withdraws the foreign network, and ours starts.
    EXPECT_EQ(manager->CreateSoftAP(info), 0);
    EXPECT_FALSE(OnAir("SomeoneElse"));
    EXPECT_TRUE(OnAir(SSID));
}

} // namespace

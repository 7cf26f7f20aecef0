// Radio control on the machine's radio: reading and switching its state, a hardware-disabled radio, a
// PC without one, a radio slower than the polls, a radio list that loads too late, and observers.
#include <mutex>

#include <gtest/gtest.h>

#include "WifiManage.h"
#include "WifiTestKit.h"
#include "child_process.h"
#include "platform/testing.h"
#include "winrt/radios.h"

using namespace VovedudIdeZezo;
namespace radios = platform::radios;
using RS = winrt::Windows::Devices::Radios::RadioState;

namespace {

class Observer : public WifiManage::IWifiStateChangeNotification {
  public:
    void OnWifiStateChanged(WifiState state) override {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return states.size();
    }
    std::mutex mutex;
    std::vector<WifiState> states;
};

class WifiManageTest : public ::testing::Test {
  protected:
    // Fast, but with room for the radio's worker threads on a busy machine: the manager's waits for the
    // radio list and its polls are bounded in simulated time.
    void SetUp() override { platform::clock::SetScale(0.05); }
    void UseMachine(platform::testing::MachineBuilder builder) {
        Clean();
        root_ = builder.Build();
        platform::Machine::Use(root_);
        radios::Forget();
        radios::SetLoadScript({});
        WifiManage::GetInstance()->Reset();
    }
    void Clean() {
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    void TearDown() override {
        radios::SetLoadScript({});
        Clean();
        platform::clock::SetScale(1.0);
    }
    std::filesystem::path root_;
};
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(WifiManageTest);

TEST_F(WifiManageTest, StateIsReadAndSwitched) {
    UseMachine(platform::testing::MachineBuilder());
    auto* wifi = WifiManage::GetInstance();
    EXPECT_EQ(wifi->GetWifiState(), On);
    EXPECT_EQ(wifi->EnableWifi(1), NothingToDo);
    EXPECT_EQ(wifi->EnableWifi(0), Done);
    EXPECT_EQ(wifi->GetWifiState(), Off);
    EXPECT_EQ(wifi->EnableWifi(0), NothingToDo);
    EXPECT_EQ(wifi->EnableWifi(1), Done);
    EXPECT_EQ(wifi->GetWifiState(), On);
}

TEST_F(WifiManageTest, DisabledOrMissingRadioCannotBeSwitched) {
    UseMachine(platform::testing::MachineBuilder().Fact("/radio/state", "Disabled"));
    int requests = radios::StateRequests();
    EXPECT_EQ(WifiManage::GetInstance()->GetWifiState(), Disabled);
    EXPECT_EQ(WifiManage::GetInstance()->EnableWifi(1), RadioDisabled);
    EXPECT_EQ(radios::StateRequests(), requests);

    UseMachine(platform::testing::MachineBuilder().WithoutWifiCard());
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(WifiManage::GetInstance()->GetWifiState(), Unknown);
    bool logged = false;
    for (auto& line : platform::testing::CapturedTexts("logger"))
        logged = logged || line.find(L"GetWifiState is Unknown ") != std::wstring::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(WifiManage::GetInstance()->EnableWifi(1), Failed);
}

TEST_F(WifiManageTest, RadioSlowerThanThePollsIsAskedOnceMore) {
    UseMachine(
        platform::testing::MachineBuilder().Fact("/radio/state", "Off").Fact("/radio/latencyMs", 60000));
    int requests = radios::StateRequests();
    EXPECT_EQ(WifiManage::GetInstance()->EnableWifi(1), Done);
    EXPECT_EQ(WifiManage::GetInstance()->GetWifiState(), Off);
    EXPECT_EQ(radios::StateRequests(), requests + 2);
}

// The radio list a process loads first is kept for its life, so the case has a process of its own.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(WifiManageTest, FirstRadioListThatLoadsTooLateFindsNoRadioUntilTheNextLoad) {
    root_ = platform::testing::MachineBuilder().Build();
    platform::Machine::Use(root_);
    radios::Forget();
    radios::SetLoadScript({radios::LoadOutcome::Complete, 10000});
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(WifiManage::GetInstance()->GetWifiState(), Unknown);
    bool logged = false;
    for (auto& line : platform::testing::CapturedTexts("logger"))
        logged = logged || line.find(L"after LoadRadios, radios == NULL") != std::wstring::npos;
    EXPECT_TRUE(logged);
    radios::SetLoadScript({});
    EXPECT_EQ(WifiManage::GetInstance()->GetWifiState(), On);
}

TEST_F(WifiManageTest, ObserversHearEachChangeOncePerRegistration) {
    UseMachine(platform::testing::MachineBuilder());
    auto* wifi = WifiManage::GetInstance();
    Observer observer;
    EXPECT_EQ(wifi->RegistWifiStateChangeCallback(nullptr), 0);
    EXPECT_EQ(wifi->RegistWifiStateChangeCallback(&observer), 1);
    EXPECT_EQ(wifi->RegistWifiStateChangeCallback(&observer), 1);
    radios::ChangeState(RS::Off);
    ASSERT_TRUE(wifi_test::WaitFor([&] { return observer.Count() == 2; }));
    EXPECT_EQ(wifi->UnRegistWifiStateChangeCallback(&observer), 1);
    radios::ChangeState(RS::On);
    ASSERT_TRUE(wifi_test::WaitFor([&] { return observer.Count() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(wifi->UnRegistWifiStateChangeCallback(&observer), 1);
    std::lock_guard lock(observer.mutex);
    EXPECT_EQ(observer.states, (std::vector<WifiState>{Off, Off, On}));
}

} // namespace

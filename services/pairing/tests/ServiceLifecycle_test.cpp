// The services' start and end as a host process lives them: a process that ends while the first
// network is still being built, one that never stops the services, and the new PC's pairing closed
// at once after it was opened. Each case runs in a process of its own (the
// ServiceLifecycleOtherProcess halves) on one machine: the services are a host process's for its life,
// and what matters for the ends is what the process's exit does under the sanitizers.
#include "PairServiceTestKit.h"

#include "ConnectMgrImp.h"
#include "ConnectTestKit.h"
#include "PairDevicesManager.h"
#include "ServiceExports.h"
#include "child_process.h"
#include "combaseapi.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scoped_air.h"
#include "scoped_state.h"

using namespace pair_test;
using platform::testing::MachineBuilder;

// Puts work of its own on a connect type's queue: it runs once everything queued before it has.
struct ConnectMgrProbe {
    static void Push(int type, Operation operation) {
        Tandem::ConnectMgrImp::Instance().RunCreateOperationAsync(type, std::move(operation));
    }
};

namespace {

// A PC as the product supports it: administrator rights and a Wi-Fi card whose driver lets the hosted
// network's channel be chosen (its driver interface is the one that talks most).
MachineBuilder NewPcMachine() {
    return MachineBuilder()
        .ComputerName(L"NEW-PC")
        .Fact("/elevated", true)
        .WifiCard("Qualcomm")
        .Fact("/wifi/driverDevice", "QcomWifi");
}

bool SanitizerSpoke(const std::string& output) {
    return output.find("Sanitizer") != std::string::npos || output.find("runtime error") != std::string::npos;
}

class ServiceLifecycle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { machine_ = new std::filesystem::path(NewPcMachine().Build()); }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(*machine_, ec);
        delete machine_;
        machine_ = nullptr;
    }

    int RunEnd(const std::string& half, std::string& output) {
        return platform::testing::RunSelf("ServiceLifecycleOtherProcess." + half,
                                          {{"RELOCRA_MACHINE", machine_->string()},
                                           {"RELOCRA_AIR", air_.Root().string()},
                                           {"RELOCRA_TIME_SCALE", "0.1"}},
                                          &output);
    }

    // Runs the half and judges how its process went.
    void ExpectAPassingEnd(const std::string& half) {
        std::string output;
        EXPECT_EQ(RunEnd(half, output), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        EXPECT_FALSE(SanitizerSpoke(output)) << output;
    }

    static std::filesystem::path* machine_;
    platform::testing::ScopedAir air_;
};

std::filesystem::path* ServiceLifecycle::machine_ = nullptr;

TEST_F(ServiceLifecycle, AProcessEndingWhileTheFirstNetworkIsBuiltEndsCleanly) {
    ExpectAPassingEnd("EndWhileBuilding");
}

TEST_F(ServiceLifecycle, AProcessThatNeverStopsTheServicesLeaksNothing) {
    ExpectAPassingEnd("EndWithoutUnInit");
}

// The user leaves at once after the new PC showed its network: whatever the order in which the build
// and the close meet, nothing is left on the air once the work they queued has run, and each round's
// waiting StartPair has ended.
TEST_F(ServiceLifecycle, ClosingRightAfterTheBuildNeverLeavesANetworkOnTheAir) {
    ExpectAPassingEnd("ClosingRightAfterTheBuild");
}

// The host shows its PIN and its progress on its standard output: the libraries write nothing there,
// even on a PC whose Wi-Fi driver interface reports every step.
TEST_F(ServiceLifecycle, BuildingAndClosingWriteNothingOnTheHostsStandardOutput) {
    ExpectAPassingEnd("BuildingAndClosing");
}

// ---- The ends, each in a process of its own ----

// The services as the host starts them, on the machine and air the parent case gives; the cases that
// start them run in processes of their own, as the services are a host process's for its life and a
// Wi-Fi card's driver interface is chosen once per process.
void StartServices() {
    HostCodes::Instance().Clear();
    platform::testing::ClearCaptured("logger"); // the cases count lines of their own
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitService();
    RegisterPairCallBack(HostCallback, PAIR_SIDE_NEW_PC);
}
void StopServices() {
    UnInitService();
    CoUninitialize();
}

TEST(ServiceLifecycleOtherProcess, ClosingRightAfterTheBuild) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as a process of ServiceLifecycle";
    platform::clock::SetScale(0.1);
    StartServices();
    for (int round = 1; round <= 50; ++round) {
        SCOPED_TRACE(round);
        char* name = nullptr;
        char* pin = nullptr;
        BuildService(&name, &pin);
        delete[] name;
        delete[] pin;
        NewPCReturnMainWindow();
        // The round's build has been taken up (built, or refused once closed), and then everything
        // queued behind it has run.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return LoggedCount(L"create connection (Tandem::ConnectMgrImp::CreateConnection)") == round;
            },
            20s));
        auto settled = std::make_shared<std::atomic<bool>>(false);
        ConnectMgrProbe::Push(CONNECT_TYPE_SOFTAP, [settled] { *settled = true; });
        ASSERT_TRUE(WaitUntil([&] { return settled->load(); }, 20s));
        ASSERT_TRUE(WaitUntil([] { return platform::air::Networks().empty(); }, 60s));
        ASSERT_TRUE(WaitUntil([&] { return LoggedCount(L"finish BtPairServerProc.") == round; }, 60s));
        EXPECT_EQ(PairDevicesManager::GetInstance().GetBuildStage(), BUILD_STAGE_CLOSED);
    }
    StopServices();
}

TEST(ServiceLifecycleOtherProcess, BuildingAndClosing) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as a process of ServiceLifecycle";
    platform::clock::SetScale(0.1);
    StartServices();
    testing::internal::CaptureStdout();
    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    delete[] name;
    delete[] pin;
    // The first network is up and the pairing port listens.
    bool listening = HostCodes::Instance().WaitFor(PAIR_EVENT_SERVER_LISTENING, 1, 30s);
    NewPCReturnMainWindow();
    bool gone = WaitUntil([] { return platform::air::Networks().empty(); }, 60s);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(listening);
    EXPECT_TRUE(gone);
    EXPECT_EQ(printed, "");
    EXPECT_GE(LoggedCount(L"Enter SetSAPPrefer_in_sort"), 1) << "the driver interface's lines are in the log";
    StopServices();
}

TEST(ServiceLifecycleOtherProcess, EndWhileBuilding) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as a process of ServiceLifecycle";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitService();
    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name), "");
    delete[] name;
    delete[] pin;
    // The host goes at once: its first network is still being built.
    UnInitService();
    // The stop has waited for the pairing's start, which ended without a pairing thread.
    EXPECT_EQ(LoggedCount(L"finish BtPairServerProc."), 1);
    EXPECT_EQ(LoggedCount(L"socket pair start"), 0);
    CoUninitialize();
}

TEST(ServiceLifecycleOtherProcess, EndWithoutUnInit) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as a process of ServiceLifecycle";
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitService();
    CoUninitialize();
}

} // namespace

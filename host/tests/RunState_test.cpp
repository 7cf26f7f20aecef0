// The run's end as the host states it: the exit code its summary names is the code the program ends
// with, whatever comes between the summary and the end.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "AppListExports.h"
#include "AppManager.h"
#include "CargolineServer.h"
#include "Interrupt.h"
#include "PrefsyncExports.h"
#include "MigrationResults.h"
#include "RunState.h"
#include "child_process.h"

using namespace relocra_host;

// Every file moved, the summary says 0; a Ctrl-C while the PC then closes its network changes neither
// the code it said nor the one it ends with. A Ctrl-C stays for the rest of its process, as in the host
// that it ends, so the case runs in a process of its own.
TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCAfterTheSummaryKeepsTheCodeItStated) {
    auto run = std::make_shared<RunState>();
    ReportsTo(run).result(3, 0, 3000, nullptr);
    std::ostringstream out;
    run->PrintSummary(out, "");
    ASSERT_NE(out.str().find("Result: every selected item was moved (exit code 0)."), std::string::npos)
        << out.str();

    RaiseInterruptForTest();
    EXPECT_TRUE(Interrupted());
    EXPECT_EQ(run->ExitCode(), 0);
}

// A Ctrl-C that comes as the run ends: its steps find every result in and stop nothing. A summary made
// meanwhile waits for that decision, and says the run whole as the record has it, never "stopped" from
// the signal alone. The window between the signal and its steps is short: the scene is met many times.
TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCWhoseStepsStopNothingLeavesTheSummaryWhole) {
    auto run = std::make_shared<RunState>();
    ReportsTo(run).result(3, 0, 3000, nullptr);
    for (int time = 1; time <= 200 && !::testing::Test::HasFailure(); ++time) {
        std::atomic<bool> stepsBegan{false};
        OnInterrupt([&stepsBegan] {
            stepsBegan = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ForgiveInterrupt();
        });
        std::thread signal([] { RaiseInterruptForTest(); });
        // The signal has come; its steps may not have begun.
        while (!Interrupted() && !stepsBegan)
            std::this_thread::yield();
        std::ostringstream out;
        run->PrintSummary(out, "");
        signal.join();
        EXPECT_NE(out.str().find("Result: every selected item was moved (exit code 0)."), std::string::npos)
            << "time " << time << ": " << out.str();
        EXPECT_EQ(run->ExitCode(), 0) << "time " << time;
    }
}

// Once the run's last step is through, a Ctrl-C (before the summary or while it is made) stops nothing:
// the summary says the run as its record has it. One that came while a step still ran keeps its stop.
TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCOnceNothingIsLeftToStopLeavesTheSummaryWhole) {
    auto run = std::make_shared<RunState>();
    ReportsTo(run).result(3, 0, 3000, nullptr);
    NothingLeftToStop();
    RaiseInterruptForTest();
    std::ostringstream out;
    run->PrintSummary(out, "");
    EXPECT_NE(out.str().find("Result: every selected item was moved (exit code 0)."), std::string::npos)
        << out.str();
    EXPECT_EQ(run->ExitCode(), 0);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCBeforeTheLastStepWasThroughKeepsItsStop) {
    auto run = std::make_shared<RunState>();
    ReportsTo(run).result(3, 0, 3000, nullptr);
    OnInterrupt([] {});
    RaiseInterruptForTest();
    NothingLeftToStop();
    std::ostringstream out;
    run->PrintSummary(out, "");
    EXPECT_NE(out.str().find("Result: stopped with Ctrl-C at this PC (exit code 130)."), std::string::npos)
        << out.str();
    EXPECT_EQ(run->ExitCode(), kInterruptedExitCode);
}

// A second Ctrl-C while the first one's steps still wait (for the old PC to take what it was sent, up to
// ten seconds) ends the program at once, as the screen says it does: the steps never hold the signal.
TEST(RunState, ASecondCtrlCWhileTheFirstsStepsWaitEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InstallInterruptWatcher();
            std::atomic<bool> waiting{false};
            OnInterrupt([&waiting] {
                waiting = true;
                // The steps never end by themselves; bounded, so that a case that fails ends too.
                std::this_thread::sleep_for(std::chrono::seconds(60));
                std::_Exit(3);
            });
            ::kill(::getpid(), SIGINT);
            while (!waiting)
                std::this_thread::yield();
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::exit(3);
        },
        ::testing::ExitedWithCode(kInterruptedExitCode), "relocra: stopped");
}

// Two runs in one process, as two PCs of one process are: the new PC's run registers its callbacks with
// the engine's server and the old PC's with its client, and each registers its results with the settings
// library and the application manager while it runs. Each hears its own end, its own peer's leave and its
// own results, and nothing of the other's.
TEST(TwoRuns, NeitherSeesTheOthersResultsOrEnd) {
    auto newPc = std::make_shared<RunState>();
    auto oldPc = std::make_shared<RunState>();
    const EngineReports toNewPc = ReportsTo(newPc);
    const EngineReports toOldPc = ReportsTo(oldPc);
    CargolineServer& server = CargolineServer::GetInstance();
    CargolineClient& client = CargolineClient::GetInstance();
    cargoline::RegisterRecvFileCallback(toNewPc.runEnd);
    server.SetOldPcExitCallback(toNewPc.oldPcExit);
    cargoline::RegisterSendFileCallback(toOldPc.runEnd);
    client.SetPeerExitCallback(toOldPc.newPcExit);

    // The old PC's send ends, as its thread reports it; the new PC's receive still runs.
    client.GetSendFileCallback()(0, 0);
    EXPECT_TRUE(oldPc->Ended());
    EXPECT_FALSE(newPc->Ended());
    // Each hears its own peer leave.
    server.GetOldPcExitCallback()(nullptr, 0);
    EXPECT_TRUE(newPc->OldPcLeftOrCancelled());
    EXPECT_FALSE(oldPc->OldPcLeftOrCancelled());
    EXPECT_FALSE(newPc->NewPcLeft());
    client.GetPeerExitCallback()();
    EXPECT_TRUE(oldPc->NewPcLeft());

    // The new PC's results: the old PC chose applications. Then the old PC's: its settings' results.
    MigrationResults::RegisterWith(newPc->SharedResults());
    AppManager::GetInstance()->NotifyHost(APP_MIGRATION_APPS_SELECTED, nullptr);
    MigrationResults::RegisterWith(oldPc->SharedResults());
    SettingsService::Prefsync& settings = SettingsService::Prefsync::GetInstance();
    settings.Notify(SETTING_STAGE_RESULT_COUNT, 1);
    settings.Notify(SETTING_STAGE_RESULTS,
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(
                        new SettingResultPair[1]{{L"mouse", SETTING_RESULT_SUCCESS}})));
    EXPECT_TRUE(newPc->Results().ApplicationsAnnounced());
    EXPECT_FALSE(newPc->Results().SettingsArrived());
    EXPECT_FALSE(oldPc->Results().ApplicationsAnnounced());
    ASSERT_TRUE(oldPc->Results().SettingsArrived());
    EXPECT_EQ(oldPc->Results().Settings().size(), 1u);
    // The new PC's receive ends last, into its own run.
    RegisterSendFileCallback(nullptr);
    server.GetRecvFileCallback()(0, 0);
    EXPECT_TRUE(newPc->Ended());

    RegisterRecvFileCallback(nullptr);
    server.SetOldPcExitCallback(nullptr);
    client.SetPeerExitCallback(nullptr);
    RegisterSettingMigrationCallback(nullptr);
    RegisterAppMigrationCallback(nullptr);
}

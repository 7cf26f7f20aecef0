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

#include "Interrupt.h"
#include "MigrationResults.h"
#include "RunState.h"
#include "child_process.h"

using namespace relocra_host;

// Every file moved, the summary says 0; a Ctrl-C while the PC then closes its network changes neither
// the code it said nor the one it ends with. A Ctrl-C stays for the rest of its process, as in the host
// that it ends, so the case runs in a process of its own.
TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCAfterTheSummaryKeepsTheCodeItStated) {
    MigrationResults::Instance().Reset();
    auto run = std::make_shared<RunState>();
    ReportTo(run);
    OnResult(3, 0, 3000, nullptr);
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
    MigrationResults::Instance().Reset();
    auto run = std::make_shared<RunState>();
    ReportTo(run);
    OnResult(3, 0, 3000, nullptr);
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
    MigrationResults::Instance().Reset();
    auto run = std::make_shared<RunState>();
    ReportTo(run);
    OnResult(3, 0, 3000, nullptr);
    NothingLeftToStop();
    RaiseInterruptForTest();
    std::ostringstream out;
    run->PrintSummary(out, "");
    EXPECT_NE(out.str().find("Result: every selected item was moved (exit code 0)."), std::string::npos)
        << out.str();
    EXPECT_EQ(run->ExitCode(), 0);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(RunState, ACtrlCBeforeTheLastStepWasThroughKeepsItsStop) {
    MigrationResults::Instance().Reset();
    auto run = std::make_shared<RunState>();
    ReportTo(run);
    OnResult(3, 0, 3000, nullptr);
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

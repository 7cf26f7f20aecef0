// The run's end as the host states it: the exit code its summary names is the code the program ends
// with, whatever comes between the summary and the end.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
    OnResult(3, 0, 3000, nullptr);
    std::ostringstream out;
    PrintSummary(out, "");
    ASSERT_NE(out.str().find("Result: every selected item was moved (exit code 0)."), std::string::npos)
        << out.str();

    RaiseInterruptForTest();
    EXPECT_TRUE(Interrupted());
    EXPECT_EQ(RunExitCode(), 0);
}

// The new PC's wait for the applications while its host finishes without the failed ones: the results
// wait for the old PC's confirmation, and a Ctrl-C meanwhile still ends the host.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppManager.h"
#include "AppMetaData.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "Progress.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/testing.h"

using namespace relocra_host;
using namespace std::chrono_literals;

// The old PC is connected and never confirms the results: the host, at no terminal, finishes without an
// application whose download failed, and the user presses Ctrl-C while the results wait. The wait for
// the confirmation ends with the cancel, not at its own bound, and so does the host's loop. A Ctrl-C
// stays for the rest of its process, as in the host that it ends, so the case runs in a process of its
// own.
TEST_IN_A_PROCESS_OF_ITS_OWN(InstallApplications, ACtrlCWhileTheResultsWaitForTheOldPcEndsTheLoop) {
    platform::testing::ScopedMachine m(platform::testing::MachineBuilder().WithoutConfig());
    // The confirmation is waited for 40 s on the platform clock: 160 s here, far past the minute the
    // loop's end is waited for below, which a loop ended by the cancel needs a small part of.
    platform::clock::SetScale(4);
    platform::testing::ClearCaptured("logger");
    RunState run;
    AppManager* manager = AppManager::GetInstance();
    manager->PrepareReceiveSession();
    manager->SetAppMigrationCallback(
        [&run](uint64_t kind, void* data) { run.Results().AppCallback(kind, data); });
    AppMetaData app;
    app.appName = L"DingTalk";
    manager->UpdateAppList({{L"DingTalk", app}});
    // The wait for the old PC's confirmation asks at every look whether the old PC is gone.
    std::mutex askedMutex;
    std::condition_variable askedChanged;
    int asked = 0;
    manager->SetOldPcGone([&] {
        std::lock_guard<std::mutex> lock(askedMutex);
        ++asked;
        askedChanged.notify_all();
        return false;
    });
    // What the host's cancel does to the applications (through the receive's cancel).
    OnInterrupt([] { AppManager::GetInstance()->CancelMigration(); });
    run.Results().AppCallback(6, nullptr); // the installs wait after a failed download

    std::istringstream in;
    std::ostringstream out;
    auto loop = std::async(std::launch::async, [&] { return InstallApplications(run, in, false, out); });
    auto until = std::chrono::steady_clock::now() + 30s;
    for (auto pause = 1ms; !manager->IsInstallFinished() && std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, 64ms))
        std::this_thread::sleep_for(pause);
    ASSERT_TRUE(manager->IsInstallFinished()) << "the host did not finish";
    {
        // The results are out; the wait for their confirmation runs once it has asked after the old PC
        // twice since.
        std::unique_lock<std::mutex> lock(askedMutex);
        const int before = asked;
        EXPECT_TRUE(askedChanged.wait_for(lock, 30s, [&] { return asked >= before + 2; }))
            << "the wait for the confirmation did not run";
    }
    RaiseInterruptForTest();
    EXPECT_EQ(loop.wait_for(60s), std::future_status::ready) << "the host's loop has not ended";
    loop.get(); // bounded by the wait's own limit when it did not end
    EXPECT_NE(out.str().find("Finishing without them.\n"), std::string::npos) << out.str();
    // The wait heard the cancel; it did not run to its bound.
    auto logged = [](const std::wstring& words) {
        const std::vector<std::wstring> lines = platform::testing::CapturedTexts("logger");
        return std::count_if(lines.begin(), lines.end(), [&](const std::wstring& line) {
            return line.find(words) != std::wstring::npos;
        });
    };
    EXPECT_EQ(logged(L"The run is cancelled."), 1);
    EXPECT_EQ(logged(L"The old PC did not confirm the application results."), 0);

    OnInterrupt([] {});
    manager->SetOldPcGone(nullptr);
    manager->SetAppMigrationCallback(nullptr);
    manager->UpdateAppList({});
    platform::clock::SetScale(1.0);
}

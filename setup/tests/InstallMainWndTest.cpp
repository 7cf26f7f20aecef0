// The installer window: in process on a UI thread of the test, and once as a driven child program.
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "InstallMainWnd.h"
#include "RelocraSetup.h"
#include "SetupTestKit.h"
#include "UIlib.h"

using platform::testing::ScopedMachine;
using namespace setup_test;

namespace {

// An old uninstaller that waits for C:\go before it ends, so the installation is held while a test
// looks at the window.
const char* kGatedUninstaller =
    "#!/bin/sh\nwhile [ ! -f \"$RELOCRA_MACHINE/drives/C/go\" ]; do sleep 0.05; done\n";

void PrepareWindowMachine(const ScopedMachine& m) {
    InstallSetupProgram(m);
    WritePayload(m, StandardPayload());
    DuiLib::CPaintManagerUI::SetResourcePath(L"C:\\Setup\\res\\");
    DuiLib::UICulture::GetInstance()->SetResourceFolder(L"C:\\Setup\\res\\values\\");
    DuiLib::UICulture::GetInstance()->SetLanguage(L"en-US", true);
}

// The program's windowed path on a thread of the test: show, run the loop, read the result.
class WindowRun {
  public:
    explicit WindowRun(std::vector<std::wstring> args) : args_(std::move(args)) {
        thread_ = std::thread([this] {
            std::vector<LPWSTR> argv;
            for (auto& a : args_)
                argv.push_back(a.data());
            if (!RelocraSetUp::ShowInstallMainWnd(static_cast<int>(argv.size()), argv.data())) {
                code_ = -1;
                return;
            }
            DuiLib::CPaintManagerUI::MessageLoop();
            code_ = IsInstallRelocra();
        });
    }
    int Join() {
        thread_.join();
        return code_;
    }

  private:
    std::vector<std::wstring> args_;
    std::thread thread_;
    int code_ = -100;
};

} // namespace

TEST(InstallMainWnd, TheAgreementGatesInstallAndTheWindowRunsToTheFinishPage) {
    ScopedMachine m(SetupMachine().RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kProductFolder));
    PrepareWindowMachine(m);
    WriteFile(m, std::wstring(kProductFolder) + L"\\Relocra.exe", "MZ old");
    WriteFile(m, std::wstring(kProductFolder) + L"\\Uninstall.exe", kGatedUninstaller, true);
    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"window"});
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());

    EXPECT_EQ(ui.Page(L"tabContainerMain"), 0);
    EXPECT_TRUE(ui.IsSelected(L"cbagree"));
    EXPECT_TRUE(ui.IsEnabled(L"btnInstall"));
    EXPECT_EQ(ui.Text(L"txtInstallProgressPercentage"), L"0%");
    EXPECT_EQ(ui.Text(L"txtInstallProgressDetail"), L"Preparing the installation...");
    EXPECT_EQ(ui.Value(L"pgInstall"), 0);

    ASSERT_TRUE(ui.Click(L"cbagree"));
    EXPECT_FALSE(ui.IsEnabled(L"btnInstall"));
    EXPECT_EQ(ui.DisabledTextColor(L"btnInstall"), 0xFFFFFFFFLL);
    ASSERT_TRUE(ui.Click(L"btnInstall")); // disabled: nothing happens
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 0);
    ASSERT_TRUE(ui.Click(L"cbagree"));
    EXPECT_TRUE(ui.IsEnabled(L"btnInstall"));

    ASSERT_TRUE(ui.Click(L"btnInstall"));
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 1);
    EXPECT_FALSE(ui.IsEnabled(L"closebtn"));
    // The new version is copied beside the old one; then the old uninstaller holds the installation: a
    // close request is refused.
    ASSERT_TRUE(ui.WaitUntil(
        [&] { return ui.Text(L"txtInstallProgressDetail") == L"Removing the earlier version..."; }));
    EXPECT_EQ(ui.Value(L"pgInstall"), 90);
    EXPECT_EQ(Tree(m.Map(std::wstring(kProductFolder) + L".staging")), Tree(m.Map(kPayload)));
    ASSERT_TRUE(ui.RequestClose());
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 1);
    EXPECT_TRUE(ui.Exists(L"pgInstall"));

    platform::testing::WriteBytes(m.Map(L"C:\\go"), "");
    ASSERT_TRUE(ui.WaitUntil([&] { return ui.Page(L"tabContainerMain") == 2; }));
    EXPECT_EQ(ui.Text(L"txtInstallProgressPercentage"), L"100%");
    EXPECT_EQ(ui.Value(L"pgInstall"), 100);
    EXPECT_EQ(ui.Text(L"txtInstallProgressDetail"), L"Installation complete");
    EXPECT_TRUE(ui.IsEnabled(L"closebtn"));
    EXPECT_TRUE(LaunchesOf(L"Relocra.exe").empty());

    ASSERT_TRUE(ui.Click(L"btnFinish"));
    EXPECT_EQ(run.Join(), 1);
    auto starts = LaunchesOf(L"Relocra.exe");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].application, std::wstring(kProductFolder) + L"\\Relocra.exe");
    EXPECT_EQ(starts[0].verb, L"runas");
    EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload)));
}

TEST(InstallMainWnd, ClosingOnTheStartPageInstallsNothing) {
    ScopedMachine m(SetupMachine());
    PrepareWindowMachine(m);
    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"Silent"});
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    ASSERT_TRUE(ui.Click(L"closebtn"));
    EXPECT_EQ(run.Join(), 0);
    EXPECT_FALSE(std::filesystem::exists(m.Map(kProductFolder)));
}

TEST(InstallMainWnd, StartAfterModeInstallsStartsTheProductAndClosesByItself) {
    ScopedMachine m(SetupMachine());
    PrepareWindowMachine(m);
    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"window", L"1"});
    EXPECT_EQ(run.Join(), 1);
    auto starts = LaunchesOf(L"Relocra.exe");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].commandLine, L"Silent -Admin");
    EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload)));
}

TEST(InstallMainWnd, ADrivenChildInstallsThroughItsWindowAndStartsTheProduct) {
    ScopedMachine m(SetupMachine());
    InstallSetupProgram(m);
    WritePayload(m, StandardPayload());
    auto script = m.Root() / "ui-script.txt";
    auto report = m.Root() / "ui-report.txt";
    platform::testing::WriteBytes(script, "click cbagree\n"
                                          "click cbagree\n"
                                          "click btnInstall\n"
                                          "wait-page tabContainerMain 2\n"
                                          "wait-text txtInstallProgressPercentage 100%\n"
                                          "click btnFinish\n");
    setenv("RELOCRA_UI_SCRIPT", script.c_str(), 1);
    setenv("RELOCRA_UI_REPORT", report.c_str(), 1);
    int code = RunSetup({kPayload, L"2.0.0.1", L"Silent"}); // not exactly "silent": the window
    unsetenv("RELOCRA_UI_SCRIPT");
    unsetenv("RELOCRA_UI_REPORT");
    EXPECT_EQ(code, 1);
    std::string lines = platform::testing::ReadBytes(report);
    EXPECT_EQ(lines.find("failed"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ok click btnFinish"), std::string::npos) << lines;
    EXPECT_EQ(LaunchesOf(L"Relocra.exe").size(), 1u);
    EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload)));
}

TEST(InstallMainWnd, AControlOfAnotherClassCountsAsMissingAndNothingIsInstalled) {
    ScopedMachine m(SetupMachine());
    PrepareWindowMachine(m);
    // A skin whose close button is a label: the window cannot guard the close, so it installs nothing.
    auto skin = m.Map(L"C:\\Setup\\res\\layout\\RelocraSetUpInstallMainWnd.xml");
    std::string text = platform::testing::ReadBytes(skin);
    auto at = text.find("<Button name=\"closebtn\" />");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen("<Button name=\"closebtn\" />"), "<Label name=\"closebtn\" />");
    platform::testing::WriteBytes(skin, text);

    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"window"});
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    ASSERT_TRUE(ui.Click(L"btnInstall"));
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 0);
    ASSERT_TRUE(ui.RequestClose());
    EXPECT_EQ(run.Join(), 0); // the install was asked for, but it could not start
    EXPECT_FALSE(std::filesystem::exists(m.Map(kProductFolder)));
}

// The payload goes after the window opened and before the click: the installation refuses, the window
// shows that it did not complete (not "done" at 100%), the exit code says nothing was installed and
// nothing is started.
TEST(InstallMainWnd, APayloadGoneBeforeTheClickIsNoInstallation) {
    ScopedMachine m(SetupMachine());
    PrepareWindowMachine(m);
    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"window"});
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    std::filesystem::remove_all(m.Map(kPayload));
    ASSERT_TRUE(ui.Click(L"btnInstall"));
    EXPECT_TRUE(ui.WaitUntil([&] { return ui.Page(L"tabContainerMain") != 1; }));
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 3);
    EXPECT_EQ(ui.Text(L"txtInstallProgressDetail"), L"The installation did not complete");
    EXPECT_NE(ui.Text(L"txtInstallProgressPercentage"), L"100%");
    EXPECT_TRUE(ui.IsEnabled(L"closebtn"));
    ASSERT_TRUE(ui.Click(L"closebtn"));
    EXPECT_EQ(run.Join(), 0);
    EXPECT_TRUE(LaunchesOf(L"Relocra.exe").empty());
    EXPECT_FALSE(std::filesystem::exists(m.Map(std::wstring(kProductFolder) + L"\\Relocra.exe")));
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), L"<none>");
}

// In the start-after mode the window installs and closes by itself: without a payload it starts nothing
// and says nothing was installed.
TEST(InstallMainWnd, StartAfterModeWithoutAPayloadStartsNothing) {
    ScopedMachine m(SetupMachine());
    PrepareWindowMachine(m);
    std::filesystem::remove_all(m.Map(kPayload));
    WindowRun run({kSetupProgram, kPayload, L"2.0.0.1", L"window", L"1"});
    EXPECT_EQ(run.Join(), 0);
    EXPECT_TRUE(LaunchesOf(L"Relocra.exe").empty());
    EXPECT_FALSE(std::filesystem::exists(m.Map(std::wstring(kProductFolder) + L"\\Relocra.exe")));
}

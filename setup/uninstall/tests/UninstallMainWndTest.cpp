// The uninstaller window on a UI thread of the test, driven as a user would: the reason report, the
// progress, and what closing, restarting and the latest-version button do.
#include "UninstallMainWnd.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "UIlib.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "telemetry_reader.h"
#include "windows.h"

namespace uninstall_main_wnd_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const std::wstring kApp = L"C:\\Program Files\\Quarion\\Relocra";
const std::wstring kCommonData = L"C:\\ProgramData\\Vaved\\Relocra";
const std::wstring kCopiedBatch = L"C:\\Program Files\\Quarion\\uninstalleddeldir.bat";
const std::wstring kUserFile = L"C:\\Users\\Alice\\Documents\\report.docx";
const char* kDownload = "https://consumer.quarion.com/relocra/download";

// The test process plays Uninstall.exe in the install folder, so the version and allow-list files
// beside "the program" are the product's.
MachineBuilder WindowMachine() {
    const std::wstring profiles = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    return MachineBuilder()
        .HostProgram(kApp + L"\\Uninstall.exe")
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/elevated", true)
        .RegString(profiles + L"S-1-5-21-7-8-9-1001", L"ProfileImagePath", L"C:\\Users\\Alice")
        .RegString(L"HKU\\S-1-5-21-7-8-9-1001\\SOFTWARE\\Relocra", L"Lang", L"en")
        .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kApp + L"\\");
}

void PrepareWindowMachine(const ScopedMachine& m) {
    WriteBytes(m.Map(kApp + L"\\Relocra.exe"), "MZ");
    WriteBytes(
        m.Map(kApp + L"\\config\\AppUpdateStatus.xml"),
        "<root><install_package><package><version>2.0.0.1</version></package></install_package></root>");
    WriteBytes(m.Map(kApp + L"\\config\\qr_pc_app_migration_config.xml"),
               std::string("<config><tessary_url_list><url urlName=\"downloadaddr\" urlAddr=\"") + kDownload +
                   "\"/></tessary_url_list></config>");
    WriteBytes(m.Map(kApp + L"\\res\\drawable\\Relocra.ico"), "icon");
    WriteBytes(m.Map(kApp + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
    WriteBytes(m.Map(kCommonData + L"\\state.db"), "data");
    WriteBytes(m.Map(kUserFile), "mine");
    WriteBytes(m.Map(L"C:\\Windows\\explorer.exe"), "MZ"); // the shell that opens web pages
    std::filesystem::create_directories(m.Map(L"C:\\Skin"));
    std::filesystem::copy(UNINSTALL_RES, m.Map(L"C:\\Skin\\res"), std::filesystem::copy_options::recursive);
    DuiLib::CPaintManagerUI::SetResourcePath(L"C:\\Skin\\res\\");
    DuiLib::UICulture::GetInstance()->SetResourceFolder(L"C:\\Skin\\res\\values\\");
    DuiLib::UICulture::GetInstance()->SetLanguage(L"en-US", true);
}

bool Exists(const ScopedMachine& m, const std::wstring& path) {
    return std::filesystem::exists(m.Map(path));
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    bool found = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (found)
        RegCloseKey(key);
    return found;
}

size_t BatchStarts() {
    size_t count = 0;
    for (const auto& r : platform::RecordedLaunches())
        if (r.application == kCopiedBatch)
            ++count;
    return count;
}

bool WaitForPage(const DuiLib::TestDriver& ui, int page) {
    for (int i = 0; i < 600; ++i) {
        if (ui.Page(L"tabContainerMain") == page)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Ticks reasons 2 and 5, types the remark and uninstalls; returns once the last page shows.
void UninstallThroughTheWindow(const DuiLib::TestDriver& ui) {
    ASSERT_TRUE(ui.Click(L"cbreason2"));
    ASSERT_TRUE(ui.Click(L"cbreason5"));
    ASSERT_TRUE(ui.Type(L"editother", L"abc"));
    ASSERT_TRUE(ui.Click(L"btnUninstall"));
    ASSERT_TRUE(WaitForPage(ui, 2));
}

} // namespace

TEST(UninstallMainWnd, TheReasonsAreReportedAndExitWithoutRestartEndsTheRemoval) {
    ScopedMachine m(WindowMachine());
    PrepareWindowMachine(m);
    platform::testing::ClearTelemetry();
    std::thread loop(RelocraUninstall::RunUninstallMainWnd);
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    EXPECT_EQ(ui.Page(L"tabContainerMain"), 0);
    EXPECT_TRUE(ui.IsEnabled(L"btnUninstall"));
    EXPECT_EQ(ui.Text(L"txtInstallProgressPercentage"), L"0%");
    EXPECT_EQ(ui.Text(L"txtInstallProgressDetail"), L"Removing Tessary Desk...");

    UninstallThroughTheWindow(ui);
    EXPECT_EQ(ui.Value(L"pgInstall"), 100);
    EXPECT_EQ(ui.Text(L"txtInstallProgressPercentage"), L"100%");
    EXPECT_EQ(ui.Text(L"txtInstallProgressDetail"), L"Tessary Desk has been removed");
    EXPECT_TRUE(ui.IsEnabled(L"closebtn"));

    auto events = platform::testing::WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 992612404);
    EXPECT_EQ(events[0].Keys(),
              (std::vector<std::string>{"OPERATION", "REASION", "REMARKS", "STATUS", "VERSION"}));
    EXPECT_EQ(events[0].Find("OPERATION")->intValue, 2);
    EXPECT_EQ(events[0].Find("REASION")->text, "010010");
    EXPECT_EQ(events[0].Find("REMARKS")->text, "abc");
    EXPECT_EQ(events[0].Find("STATUS")->intValue, 0);
    // Read before the worker renamed the version file.
    EXPECT_EQ(events[0].Find("VERSION")->text, "2.0.0.1");

    // The worker leaves the drawable folders and the kept names; keys, links and common data are gone.
    EXPECT_FALSE(Exists(m, kApp + L"\\Relocra.exe"));
    EXPECT_TRUE(Exists(m, kApp + L"\\res\\drawable\\Relocra.ico"));
    EXPECT_FALSE(Exists(m, kCommonData));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra"));
    EXPECT_FALSE(KeyExists(HKEY_USERS, L"S-1-5-21-7-8-9-1001\\SOFTWARE\\Relocra"));
    EXPECT_EQ(BatchStarts(), 0u);

    ASSERT_TRUE(ui.Click(L"btnInstallLatestVersion"));
    bool opened = false;
    std::string seen;
    for (const auto& r : platform::RecordedLaunches()) {
        opened = opened || r.commandLine.find(L"consumer.quarion.com/relocra/download") != std::wstring::npos;
        for (wchar_t c : r.application + L" | " + r.commandLine + L"\n")
            seen += c < 0x80 ? static_cast<char>(c) : '?';
    }
    EXPECT_TRUE(opened) << seen;

    ASSERT_TRUE(ui.Click(L"btnExitWithoutRestart"));
    loop.join();
    EXPECT_FALSE(Exists(m, kApp + L"\\res\\drawable\\Relocra.ico"));
    EXPECT_TRUE(Exists(m, kApp + L"\\config\\qr_pc_app_migration_config.xml"));
    EXPECT_TRUE(Exists(m, kCopiedBatch));
    EXPECT_EQ(BatchStarts(), 1u);
    EXPECT_EQ(platform::testing::RestartRequests(), 0);
    EXPECT_TRUE(Exists(m, kUserFile));
}

TEST(UninstallMainWnd, ClosingFirstRemovesAndSendsNothing) {
    ScopedMachine m(WindowMachine());
    PrepareWindowMachine(m);
    platform::testing::ClearTelemetry();
    std::thread loop(RelocraUninstall::RunUninstallMainWnd);
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    ASSERT_TRUE(ui.Click(L"btnCancelUninstall"));
    loop.join();
    EXPECT_TRUE(Exists(m, kApp + L"\\Relocra.exe"));
    EXPECT_TRUE(Exists(m, kCommonData));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra"));
    EXPECT_TRUE(platform::testing::TelemetryEvents().empty());
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST(UninstallMainWnd, RestartRemovesTheRestAndAsksForARebootWithoutTheBatch) {
    ScopedMachine m(WindowMachine());
    PrepareWindowMachine(m);
    std::thread loop(RelocraUninstall::RunUninstallMainWnd);
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    UninstallThroughTheWindow(ui);
    ASSERT_TRUE(ui.Click(L"btnRestart"));
    EXPECT_EQ(platform::testing::RestartRequests(), 1);
    EXPECT_FALSE(Exists(m, kApp + L"\\res\\drawable\\Relocra.ico"));
    EXPECT_EQ(BatchStarts(), 0u);
    ASSERT_TRUE(ui.RequestClose());
    loop.join();
}

// AppPath names the user's documents, which hold none of the product's files: the window's removal and
// its close walk nothing there and start no batch file.
TEST(UninstallMainWnd, AnAppPathWithoutTheProductsFilesIsLeftAlone) {
    const std::wstring documents = L"C:\\Users\\Alice\\Documents";
    ScopedMachine m(WindowMachine().RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", documents));
    PrepareWindowMachine(m);
    WriteBytes(m.Map(documents + L"\\drawable\\photo.png"), "mine");
    WriteBytes(m.Map(documents + L"\\notes\\todo.txt"), "mine");
    std::thread loop(RelocraUninstall::RunUninstallMainWnd);
    DuiLib::TestDriver ui;
    ASSERT_TRUE(ui.WaitForWindow());
    UninstallThroughTheWindow(ui);
    ASSERT_TRUE(ui.Click(L"btnExitWithoutRestart"));
    loop.join();
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(kUserFile)), "mine");
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(documents + L"\\drawable\\photo.png")), "mine");
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(documents + L"\\notes\\todo.txt")), "mine");
    EXPECT_EQ(BatchStarts(), 0u);
}

} // namespace uninstall_main_wnd_test

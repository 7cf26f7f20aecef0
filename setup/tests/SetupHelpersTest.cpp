// The shared process and string helpers, the deep-delete guard and the progress of an installation,
// in process.
#include <algorithm>

#include <gtest/gtest.h>

#include "ProcessHelpers.h"
#include "RelocraClientInstaller.h"
#include "RelocraSetup.h"
#include "RestartSchedule.h"
#include "SetupTestKit.h"
#include "UIlib.h"
#include "platform/dpi.h"
#include "platform/testing.h"

using platform::testing::ScopedMachine;
using RelocraSetUp::RelocraClientInstaller;
using namespace setup_test;

namespace {

std::vector<std::pair<DWORD, std::wstring>> Processes() {
    std::vector<std::pair<DWORD, std::wstring>> seen;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        seen.emplace_back(entry.th32ProcessID, entry.szExeFile);
    CloseHandle(snapshot);
    return seen;
}

} // namespace

TEST(SetupHelpers, RunElevatedAsksForAdminRightsOnlyWhenNotElevated) {
    for (bool elevated : {false, true}) {
        ScopedMachine m(SetupMachine().Fact("/elevated", elevated));
        WriteFile(m, L"C:\\App\\Relocra.exe", "MZ");
        EXPECT_TRUE(RunElevated(L"C:\\App\\Relocra.exe", L"C:\\App"));
        auto starts = LaunchesOf(L"Relocra.exe");
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].commandLine, elevated ? L"Silent" : L"Silent -Admin");
        EXPECT_EQ(starts[0].verb, L"runas");
        EXPECT_EQ(starts[0].workingDirectory, L"C:\\App");
        EXPECT_EQ(starts[0].showWindow, SW_HIDE);
        EXPECT_FALSE(RunElevated(L"C:\\App\\Missing.exe", L"C:\\App"));
    }
    // A declined elevation prompt: the shell reports the start as failed and nothing runs.
    ScopedMachine m(SetupMachine().Fact("/declinesElevation", true));
    WriteFile(m, L"C:\\App\\Relocra.exe", "MZ");
    EXPECT_FALSE(RunElevated(L"C:\\App\\Relocra.exe", L"C:\\App"));
    EXPECT_TRUE(LaunchesOf(L"Relocra.exe").empty());
}

TEST(SetupHelpers, KillRelocraProcessEndsOnlyTheExactImageName) {
    ScopedMachine m(SetupMachine().Fact(
        "/processes",
        nlohmann::json::array({{{"pid", 1500}, {"name", "Relocra.exe"}, {"user", "Alice"}},
                               {{"pid", 1504}, {"name", "relocra.exe"}, {"user", "Alice"}},
                               {{"pid", 1508}, {"name", "RelocraHelper.exe"}, {"user", "Alice"}}})));
    EXPECT_TRUE(RelocraSetUp::KillRelocraProcess());
    auto seen = Processes();
    auto has = [&](DWORD pid) {
        return std::any_of(seen.begin(), seen.end(), [&](auto& p) { return p.first == pid; });
    };
    EXPECT_FALSE(has(1500));
    EXPECT_TRUE(has(1504));
    EXPECT_TRUE(has(1508));
    EXPECT_TRUE(has(GetCurrentProcessId()));

    platform::testing::FailNext("CreateToolhelp32Snapshot", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(RelocraSetUp::KillRelocraProcess());
}

TEST(SetupHelpers, StartProcessWithWaitFinishWaitsAndRefusesOverlongCommandLines) {
    ScopedMachine m(SetupMachine());
    WriteFile(m, L"C:\\Tools\\mark.exe",
              "#!/bin/sh\nsleep 0.3\necho \"$@\" > \"$RELOCRA_MACHINE/drives/C/mark.txt\"\n", true);
    EXPECT_TRUE(RelocraClientInstaller::StartProcessWithWaitFinish(L"\"C:\\Tools\\mark.exe\" one two"));
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\mark.txt")), "one two\n");
    ASSERT_EQ(LaunchesOf(L"mark.exe").size(), 1u);
    EXPECT_EQ(LaunchesOf(L"mark.exe")[0].creationFlags & CREATE_NO_WINDOW,
              static_cast<DWORD>(CREATE_NO_WINDOW));

    std::wstring head = L"\"C:\\Tools\\mark.exe\" ";
    for (size_t length : {260u, 400u}) {
        std::wstring line = head + std::wstring(length - head.size(), L'x');
        ASSERT_EQ(line.size(), length);
        EXPECT_FALSE(RelocraClientInstaller::StartProcessWithWaitFinish(line)) << length;
    }
    EXPECT_EQ(LaunchesOf(L"mark.exe").size(), 1u); // nothing more was started
    EXPECT_FALSE(RelocraClientInstaller::StartProcessWithWaitFinish(L"\"C:\\Tools\\missing.exe\""));
}

TEST(SetupHelpers, DpiAwarenessIsSetFromWindows81OnAndSilentlySkippedBefore) {
    struct Case {
        DWORD major, minor;
        int awareness;
    } cases[] = {{6, 0, -1}, {6, 1, -1}, {6, 3, 2}, {10, 0, 2}};
    for (const auto& c : cases) {
        ScopedMachine m(SetupMachine().Fact("/os/major", c.major).Fact("/os/minor", c.minor));
        platform::ResetProcessDpiAwareness();
        EnableDpiAwareness();
        EXPECT_EQ(platform::ProcessDpiAwareness(), c.awareness) << c.major << "." << c.minor;
    }
}

TEST(SetupHelpers, ToLowerAnsiChangesOnlyAsciiLetters) {
    EXPECT_EQ(ToLowerAnsi("ZH-CN"), "zh-cn");
    EXPECT_EQ(ToLowerAnsi("zh_CN"), "zh_cn");
    EXPECT_EQ(ToLowerAnsi("\xC4-Zz1"), "\xC4-zz1");
    EXPECT_EQ(ToLowerAnsi(""), "");
}

TEST(SetupHelpers, TheDeepDeleteGuardSparesRootsSystemAndSharedFolders) {
    struct Case {
        const wchar_t* folder;
        bool deletable;
    } cases[] = {{L"C:\\", false},
                 {L"C:", false},
                 {L"D:\\\\", false},
                 {L"C:\\Windows", false},
                 {L"C:\\windows\\System32", false},
                 {L"C:\\Program Files", false},
                 {L"c:\\program files (x86)\\", false},
                 {L"C:\\ProgramData", false},
                 {L"C:\\Users", false},
                 {L"C:\\Users\\Alice", false},
                 {L"C:\\Users\\Public", false},
                 {L"C:\\Program Files\\Quarion", false},
                 {L"C:\\Program Files\\Quarion\\", false},
                 {L"C:\\Program Files\\Quarion\\..", false},
                 {L"Relocra", false},
                 {L"\\\\server\\share\\Relocra", false},
                 {L"C:\\Program Files\\Quarion\\Relocra", true},
                 {L"C:\\ProgramData\\Vaved\\Relocra", true},
                 {L"D:\\Apps\\Relocra\\", true},
                 {L"C:\\Users\\Alice\\AppData\\Local\\Relocra", true}};
    for (const auto& c : cases)
        EXPECT_EQ(RelocraClientInstaller::IsDeletableFolder(c.folder), c.deletable)
            << std::string(c.folder, c.folder + std::wcslen(c.folder));
}

// Windows drops trailing dots and blanks of a name and takes an 8.3 alias for the long name, so a
// spelling must be judged on the folder it reaches; a link makes the text name another folder.
TEST(SetupHelpers, TheDeepDeleteGuardJudgesTheFolderASpellingReallyNames) {
    ScopedMachine m(SetupMachine());
    for (const wchar_t* folder : {L"C:\\Windows\\System32", L"C:\\Program Files\\Quarion\\Relocra",
                                  L"C:\\Program Files\\Other", L"C:\\Users\\Alice\\Documents"})
        std::filesystem::create_directories(m.Map(folder));
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Windows"),
                                              m.Map(L"C:\\Program Files\\Quarion\\Old"));
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Program Files"), m.Map(L"C:\\Apps"));
    struct Case {
        const wchar_t* folder;
        const wchar_t* canonical; // null: refused
    } cases[] = {{L"C:\\Program Files.", nullptr},
                 {L"C:\\Program Files. .", nullptr},
                 {L"C:\\Program Files ", nullptr},
                 {L"C:\\WINDOWS.", nullptr},
                 {L"C:\\Windows.\\System32", nullptr},
                 {L"C:\\Windows \\System32", nullptr},
                 {L"C:\\Program Files\\Quarion.", nullptr},
                 {L"c:\\PROGRAM files\\quarion..\\", nullptr},
                 {L"C:\\Users\\Alice .", nullptr},
                 {L"C:\\PROGRA~1", nullptr},
                 {L"C:\\progra~1\\Quarion", nullptr},
                 {L"C:\\Program Files\\Quarion\\Old", nullptr}, // a link to C:\Windows
                 {L"C:\\Apps\\Quarion\\Relocra", nullptr},      // a link on the way
                 {L"C:\\Program Files\\Quarion\\ .", nullptr},
                 {L"C:\\PROGRA~1\\Quarion\\Relocra", L"C:\\Program Files\\Quarion\\Relocra"},
                 {L"C:\\Program Files\\Quarion\\Relocra. ", L"C:\\Program Files\\Quarion\\Relocra"},
                 {L"C:\\Program Files\\Quarion\\Relocra", L"C:\\Program Files\\Quarion\\Relocra"},
                 {L"C:\\Users\\Alice\\Documents.", L"C:\\Users\\Alice\\Documents"},
                 {L"D:\\Apps\\Relocra", L"D:\\Apps\\Relocra"}}; // nothing there yet
    for (const auto& c : cases) {
        std::wstring canonical = L"<unset>";
        bool deletable = RelocraClientInstaller::IsDeletableFolder(c.folder, &canonical);
        std::string what(c.folder, c.folder + std::wcslen(c.folder));
        EXPECT_EQ(deletable, c.canonical != nullptr) << what;
        EXPECT_EQ(canonical, c.canonical ? c.canonical : L"<unset>") << what;
    }
}

// An upgrade copies first (50 on), then removes the old version (at 90) before the registration.
TEST(SetupHelpers, ProgressRunsFrom20OnAFreshInstallAndFrom50OnAnUpgrade) {
    for (bool upgrade : {false, true}) {
        auto builder = SetupMachine();
        if (upgrade)
            builder.RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kProductFolder);
        ScopedMachine m(builder);
        auto payload = StandardPayload();
        for (int i = 0; i < 6; ++i)
            payload[L"data\\part" + std::to_wstring(i) + L".bin"] = std::string(1000 * (i + 1), 'd');
        WritePayload(m, payload);
        if (upgrade)
            WriteFile(m, std::wstring(kProductFolder) + L"\\Relocra.exe", "MZ old");
        std::filesystem::create_directories(m.Map(L"C:\\Program Files\\Quarion")); // as both modes do
        InstallSetupProgram(m);
        DuiLib::CPaintManagerUI::SetResourcePath(L"C:\\Setup\\res\\");
        DuiLib::UICulture::GetInstance()->SetResourceFolder(L"C:\\Setup\\res\\values\\");
        DuiLib::UICulture::GetInstance()->SetLanguage(L"en-US", true);
        RelocraClientInstaller installer;
        installer.SetInstallPath(L"C:\\Program Files\\Quarion");
        std::vector<int> values;
        std::vector<std::wstring> texts;
        bool finished = false;
        installer.Install(
            L"2.0", kPayload, L"C:\\Program Files\\Quarion\\",
            [&](int v, std::wstring text) {
                values.push_back(v);
                texts.push_back(text);
            },
            [&] { finished = true; }, false);
        EXPECT_TRUE(finished);
        EXPECT_TRUE(installer.IsInstallComplete()) << upgrade;
        ASSERT_EQ(values.size(), payload.size() + (upgrade ? 2 : 1)) << upgrade;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << upgrade;
        EXPECT_GE(values[0], upgrade ? 50 : 20) << upgrade;
        EXPECT_EQ(values.back(), 90);
        EXPECT_EQ(values[values.size() - 2], 90); // the last step before the registration
        EXPECT_EQ(texts.back(), L"Registering the application...");
        if (upgrade) {
            EXPECT_EQ(texts[texts.size() - 2], L"Removing the earlier version...");
        }
        EXPECT_EQ(installer.GetInstallPath(), kProductFolder);
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload))) << upgrade;
    }
}

// The disk fills up after the first file: the installation is not complete, and the silent run says it
// did not install.
TEST(SetupHelpers, ACopyThatFailsPartWayIsNoInstallation) {
    auto payload = StandardPayload();
    for (int i = 0; i < 4; ++i)
        payload[L"data\\part" + std::to_wstring(i) + L".bin"] = std::string(1000, 'd');
    {
        ScopedMachine m(SetupMachine());
        WritePayload(m, payload);
        std::filesystem::create_directories(m.Map(L"C:\\Program Files\\Quarion"));
        RelocraClientInstaller installer;
        installer.SetInstallPath(L"C:\\Program Files\\Quarion");
        int reports = 0;
        installer.Install(
            L"2.0", kPayload, L"C:\\Program Files\\Quarion",
            [&](int, std::wstring) {
                if (++reports == 1) {
                    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
                    platform::testing::FailNext("CopyFileW", ERROR_DISK_FULL);
                }
            },
            nullptr, false);
        platform::testing::ClearFailures();
        EXPECT_GE(reports, 2);
        EXPECT_EQ(Tree(m.Map(kProductFolder)).size(), payload.size() - 1);
        EXPECT_FALSE(installer.IsInstallComplete());
    }
    for (bool full : {true, false}) {
        ScopedMachine m(SetupMachine());
        WritePayload(m, payload);
        std::wstring program = kSetupProgram, source = kPayload, version = L"2.0", mode = L"silent";
        LPWSTR argv[] = {program.data(), source.data(), version.data(), mode.data()};
        if (full) {
            platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
            platform::testing::FailNext("CopyFileW", ERROR_DISK_FULL);
        }
        EXPECT_EQ(SilentInstall(4, argv), !full) << full;
        platform::testing::ClearFailures();
        EXPECT_EQ(Tree(m.Map(kProductFolder)).size(), payload.size() - (full ? 1 : 0)) << full;
    }
}

// The disk fills up while an upgrade copies: the new version was only ever beside the old one, so the old
// version stays as it was, files, registry and links, and nothing of the new one is left.
TEST(SetupHelpers, AnUpgradeWhoseCopyFailsKeepsTheOldVersion) {
    const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra";
    const std::wstring root = L"C:\\Program Files\\Quarion";
    auto payload = StandardPayload();
    for (int i = 0; i < 4; ++i)
        payload[L"data\\part" + std::to_wstring(i) + L".bin"] = std::string(1000, 'd');
    for (int failAt : {1, 3}) {
        ScopedMachine m(
            SetupMachine()
                .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kProductFolder)
                .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1")
                .RegString(std::wstring(L"HKLM\\") + kUninstallKey, L"DisplayVersion", L"1.0.0.1"));
        WritePayload(m, payload);
        WriteFile(m, std::wstring(kProductFolder) + L"\\Relocra.exe", "MZ old");
        WriteFile(m, std::wstring(kProductFolder) + L"\\old.dll", "old");
        WriteFile(m, std::wstring(kProductFolder) + L"\\Uninstall.exe", "#!/bin/sh\nexit 0\n", true);
        WriteFile(m, L"C:\\Users\\Public\\Desktop\\Tessary Desk.lnk", "old link");
        auto before = Tree(m.Map(root));
        RelocraClientInstaller installer;
        installer.SetInstallPath(root);
        int reports = 0;
        bool finished = false;
        installer.Install(
            L"2.0", kPayload, root,
            [&](int, std::wstring) {
                if (++reports == failAt) {
                    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
                    platform::testing::FailNext("CopyFileW", ERROR_DISK_FULL);
                }
            },
            [&] { finished = true; }, false);
        platform::testing::ClearFailures();
        EXPECT_TRUE(finished) << failAt;
        EXPECT_FALSE(installer.IsInstallComplete()) << failAt;
        EXPECT_EQ(Tree(m.Map(root)), before) << failAt; // no staging folder either
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kProductFolder) << failAt;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.0.0.1") << failAt;
        EXPECT_EQ(RegText(kUninstallKey, L"DisplayVersion"), L"1.0.0.1") << failAt;
        EXPECT_EQ(RegText(kUninstallKey, L"DisplayName"), L"<none>") << failAt;
        EXPECT_FALSE(platform::ReadShellLink(SpecialFolder(CSIDL_PROGRAMS) + L"\\Tessary Desk.lnk"))
            << failAt;
        EXPECT_TRUE(LaunchesOf(L"Uninstall.exe").empty()) << failAt;
    }
}

// An earlier installer left the copy of an older version beside a product folder that holds a whole newer
// one: the upgrade lets the copy go, and a copy that then fails keeps the newer version, not the older one.
TEST(SetupHelpers, AnOlderCopyLeftBesideAWholeVersionIsLetGo) {
    const std::wstring root = L"C:\\Program Files\\Quarion";
    const std::wstring previous = std::wstring(kProductFolder) + L".previous";
    auto payload = StandardPayload();
    for (bool copyFails : {false, true}) {
        ScopedMachine m(SetupMachine()
                            .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kProductFolder)
                            .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.2.3"));
        WritePayload(m, payload);
        for (const auto& [folder, version] : {std::pair{std::wstring(kProductFolder), std::string("1.2.3")},
                                              std::pair{previous, std::string("1.0.0.1")}}) {
            WriteFile(m, folder + L"\\Relocra.exe", "MZ " + version);
            WriteFile(m, folder + L"\\lib\\core.dll", "core " + version);
            WriteFile(m, folder + L"\\Uninstall.exe", "#!/bin/sh\nexit 0\n", true);
        }
        auto installed = Tree(m.Map(kProductFolder));
        RelocraClientInstaller installer;
        installer.SetInstallPath(root);
        installer.Install(
            L"2.0", kPayload, root,
            [&](int, std::wstring) {
                if (copyFails) {
                    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
                    platform::testing::FailNext("CopyFileW", ERROR_DISK_FULL);
                }
            },
            nullptr, false);
        platform::testing::ClearFailures();
        EXPECT_EQ(installer.IsInstallComplete(), !copyFails) << copyFails;
        EXPECT_EQ(Tree(m.Map(kProductFolder)), copyFails ? installed : Tree(m.Map(kPayload))) << copyFails;
        for (const wchar_t* beside : {L".previous", L".previous.partial", L".staging"})
            EXPECT_FALSE(std::filesystem::exists(m.Map(std::wstring(kProductFolder) + beside))) << copyFails;
    }
}

// What the restart is to do under a product folder: deletions of the folder and of the installed version's
// names (in any letter case) and renames into or out of it are taken back; deletions of other names in it,
// and everything elsewhere, a folder whose name only begins alike included, stay.
TEST(SetupHelpers, TheRestartKeepsTheInstalledVersionAndRemovesTheRest) {
    ScopedMachine m(SetupMachine().Fact("/elevated", true));
    for (const wchar_t* file :
         {L"C:\\P\\Relocra\\a.dll", L"C:\\P\\Relocra\\lib\\b.dll", L"C:\\P\\Relocra\\x.old",
          L"C:\\P\\Other\\c.txt", L"C:\\P\\Other\\d.txt", L"C:\\P\\RelocraX\\e.txt"})
        WriteFile(m, file, "bytes");
    struct Scheduled {
        const wchar_t* path;
        const wchar_t* newName;
    } scheduled[] = {{L"C:\\P\\Relocra\\a.dll", nullptr},
                     {L"C:\\P\\Relocra\\LIB\\B.DLL", nullptr},
                     {L"C:\\P\\Relocra\\lib", nullptr},
                     {L"C:\\P\\Relocra", nullptr},
                     {L"C:\\P\\Other\\d.txt", L"C:\\P\\Relocra\\a.dll"},
                     {L"C:\\P\\Relocra\\x.old", nullptr},
                     {L"C:\\P\\Other\\c.txt", nullptr},
                     {L"C:\\P\\RelocraX\\e.txt", nullptr}};
    for (const auto& s : scheduled)
        ASSERT_TRUE(MoveFileExW(s.path, s.newName, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));

    EXPECT_EQ(RelocraSetUp::ForgetRestartOperations(L"C:\\P\\Relocra", {L"a.dll", L"lib", L"lib\\b.dll"}), 5);
    platform::testing::RestartMachine();
    EXPECT_EQ(Tree(m.Map(L"C:\\P")),
              (std::map<std::string, std::string>{
                  {"Other/d.txt", "bytes"}, {"Relocra/a.dll", "bytes"}, {"Relocra/lib/b.dll", "bytes"}}));
    EXPECT_EQ(RelocraSetUp::ForgetRestartOperations(L"C:\\P\\Relocra", {}), 0); // nothing left to take back
}

// What the restart is to do under the data folder: every deletion in it, in any letter case and at any
// depth, the folder's own included, is taken back; a rename out of it and everything beside it, a folder
// whose name only begins alike included, stay.
TEST(SetupHelpers, TheRestartDeletesNothingInTheDataFolder) {
    ScopedMachine m(SetupMachine().Fact("/elevated", true));
    for (const wchar_t* file :
         {L"C:\\D\\Relocra\\relocra.db", L"C:\\D\\Relocra\\tasks\\task.db", L"C:\\D\\Relocra\\moved.log",
          L"C:\\D\\RelocraX\\e.txt", L"C:\\D\\Other\\f.txt"})
        WriteFile(m, file, "bytes");
    struct Scheduled {
        const wchar_t* path;
        const wchar_t* newName;
    } scheduled[] = {
        {L"C:\\D\\Relocra\\relocra.db", nullptr}, {L"c:\\d\\RELOCRA\\Tasks\\task.db", nullptr},
        {L"C:\\D\\Relocra\\tasks", nullptr},      {L"C:\\D\\Relocra\\", nullptr},
        {L"C:\\D\\RelocraX\\e.txt", nullptr},     {L"C:\\D\\Relocra\\moved.log", L"C:\\D\\Other\\g.txt"},
        {L"C:\\D\\Other\\f.txt", nullptr}};
    for (const auto& s : scheduled)
        ASSERT_TRUE(MoveFileExW(s.path, s.newName, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));

    EXPECT_EQ(RelocraSetUp::ForgetRestartDeletions(L"C:\\D\\Relocra"), 4);
    platform::testing::RestartMachine();
    EXPECT_EQ(Tree(m.Map(L"C:\\D")),
              (std::map<std::string, std::string>{{"Other/g.txt", "bytes"},
                                                  {"Relocra/relocra.db", "bytes"},
                                                  {"Relocra/tasks/task.db", "bytes"}}));
    EXPECT_EQ(RelocraSetUp::ForgetRestartDeletions(L"C:\\D\\Relocra"), 0);
}

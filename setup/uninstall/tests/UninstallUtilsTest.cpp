#include "UninstallUtils.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "windows.h"

namespace uninstall_utils_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using RelocraUninstall::UninstallUtils;

namespace {

const std::wstring kApp = L"C:\\Program Files\\Quarion\\Relocra";
const wchar_t* kProductKey = L"HKLM\\SOFTWARE\\Relocra";
const wchar_t* kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The test process plays the uninstaller in the product folder (the walkers clear only the folder they
// run from); without the configuration files, the product folder holds only what a test puts there.
MachineBuilder TestMachine() {
    return MachineBuilder().HostProgram(kApp + L"\\Uninstall.exe").WithoutConfig();
}

// An elevated uninstaller (it schedules deletions at restart) with AppPath as the installer writes it.
MachineBuilder InstalledMachine(const std::wstring& appPath = kApp + L"\\") {
    return TestMachine()
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/elevated", true)
        .RegString(kProductKey, L"AppPath", appPath);
}

int CountLogged(const std::wstring& text) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            ++count;
    return count;
}

// Every file and folder below the root, as Windows-style relative paths.
std::set<std::string> Tree(const std::filesystem::path& root) {
    std::set<std::string> names;
    if (!std::filesystem::exists(root))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).string();
        for (char& c : relative)
            if (c == '/')
                c = '\\';
        names.insert(relative + (entry.is_directory() ? "\\" : ""));
    }
    return names;
}

std::vector<std::wstring> Pending() {
    std::vector<std::wstring> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entries;
    wchar_t data[4096] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data),
                         &bytes) == ERROR_SUCCESS) {
        size_t count = bytes / sizeof(wchar_t);
        for (size_t start = 0, i = 0; i < count; ++i)
            if (data[i] == L'\0') {
                entries.emplace_back(data + start, i - start);
                start = i + 1;
            }
    }
    RegCloseKey(key);
    // The list's closing terminator reads as one empty entry more.
    if (entries.size() % 2 == 1)
        entries.pop_back();
    return entries;
}

void Put(const ScopedMachine& m, const std::wstring& relative) {
    WriteBytes(m.Map(kApp + L"\\" + relative), "bytes");
}

} // namespace

TEST(UninstallWalkers, RenamePassKeepsOldNamesAndKeptFiles) {
    ScopedMachine m(InstalledMachine());
    for (const wchar_t* f :
         {L"Relocra.exe", L"already.old", L"x.old\\inner.txt", L"sub\\deep\\a.dll",
          L"sub\\uninstalleddeldir.bat", L"qr_pc_app_migration_config.xml", L"uninstalleddeldir.bat",
          L"res\\drawable\\icon.png", L"Uninstall.exe", L"Uninstall.record"})
        Put(m, f);
    UninstallUtils::RenameAllFiles(kApp, L"drawable");
    // The running uninstaller (this test plays it) and its record keep their names for a run that follows.
    std::set<std::string> want = {"Relocra.exe.old",
                                  "Uninstall.exe",
                                  "Uninstall.record",
                                  "already.old",
                                  "x.old\\",
                                  "x.old\\inner.txt", // the path passes through a ".old" folder
                                  "sub\\",
                                  "sub\\deep\\",
                                  "sub\\deep\\a.dll.old",
                                  "sub\\uninstalleddeldir.bat",
                                  "qr_pc_app_migration_config.xml",
                                  "uninstalleddeldir.bat",
                                  "res\\",
                                  "res\\drawable\\",
                                  "res\\drawable\\icon.png"};
    EXPECT_EQ(Tree(m.Map(kApp)), want);
}

TEST(UninstallWalkers, TheTwoPassesAndWhatIsLeftForTheRestart) {
    struct Case {
        const char* name;
        bool deleteRoot;
        std::set<std::string> left;
        bool rootScheduled;
    } cases[] = {
        {"folders removed",
         true,
         {"uninstalleddeldir.bat", "qr_pc_app_migration_config.xml", "Uninstall.record", "res\\",
          "res\\drawable\\", "res\\drawable\\icon.png", "drawable\\", "drawable\\top.png"},
         true},
        {"folders emptied",
         false,
         {"uninstalleddeldir.bat", "qr_pc_app_migration_config.xml", "Uninstall.record", "res\\",
          "res\\drawable\\", "res\\drawable\\icon.png", "res\\values\\", "drawable\\", "drawable\\top.png",
          "config\\", "sub\\", "sub\\deep\\"},
         false},
    };
    for (const Case& c : cases) {
        ScopedMachine m(InstalledMachine());
        for (const wchar_t* f :
             {L"Relocra.exe", L"config\\commoncfg.xml", L"sub\\deep\\a.dll",
              L"qr_pc_app_migration_config.xml", L"uninstalleddeldir.bat", L"res\\drawable\\icon.png",
              L"res\\values\\strings.xml", L"drawable\\top.png"})
            Put(m, f);
        platform::testing::ClearCaptured("logger");
        UninstallUtils::RenameAndDelete(c.deleteRoot, L"drawable", false, false);
        EXPECT_EQ(Tree(m.Map(kApp)), c.left) << c.name;
        std::vector<std::wstring> pending = Pending();
        bool rootScheduled = false;
        for (size_t i = 0; i + 1 < pending.size(); i += 2)
            rootScheduled = rootScheduled || (pending[i] == L"\\??\\" + kApp && pending[i + 1].empty());
        EXPECT_EQ(rootScheduled, c.rootScheduled) << c.name;
        EXPECT_EQ(CountLogged(L"DeleteFile fail."), 0) << c.name;
        EXPECT_TRUE(platform::RecordedLaunches().empty()) << c.name;
    }
}

TEST(UninstallWalkers, AFileThatCannotGoIsScheduledAndGoesAtRestart) {
    ScopedMachine m(InstalledMachine());
    Put(m, L"Relocra.exe");
    Put(m, L"locked.dll");
    // The second pass's deletion of the renamed library fails.
    platform::testing::FailNext("DeleteFileW", ERROR_ACCESS_DENIED);
    platform::testing::ClearCaptured("logger");
    UninstallUtils::DeleteAllFiles(kApp, L"", true, true);
    EXPECT_EQ(CountLogged(L"DeleteFile fail. (DeleteOneFile)"), 1);
    std::set<std::string> left = Tree(m.Map(kApp));
    ASSERT_EQ(left.size(), 1u);
    std::vector<std::wstring> pending = Pending();
    ASSERT_EQ(pending.size(), 4u); // the file, then the folder that still holds it
    EXPECT_EQ(pending[1], L"");
    EXPECT_EQ(pending[2], L"\\??\\" + kApp);
    platform::testing::RestartMachine();
    EXPECT_FALSE(std::filesystem::exists(m.Map(kApp)));
    EXPECT_TRUE(Pending().empty());
}

TEST(UninstallWalkers, NoValidAppPathMeansNoWalk) {
    struct Case {
        const char* name;
        bool value;
        std::wstring appPath;
        const wchar_t* line;
    } cases[] = {
        {"no value", false, L"", L"Registry::GetValue failed (GetAppPath)"},
        {"missing folder", true, L"C:\\Program Files\\Quarion\\Gone", L"appPath is not a valid folder"},
        {"drive root", true, L"C:\\", L"appPath is not a valid folder"},
        {"system folder", true, L"C:\\Windows", L"appPath is not a valid folder"},
    };
    for (const Case& c : cases) {
        MachineBuilder builder = TestMachine().Fact("/elevated", true);
        if (c.value)
            builder.RegString(kProductKey, L"AppPath", c.appPath);
        ScopedMachine m(builder);
        WriteBytes(m.Map(L"C:\\Windows\\keep.txt"), "system");
        WriteBytes(m.Map(L"C:\\keep.txt"), "root");
        platform::testing::ClearCaptured("logger");
        UninstallUtils::RenameAndDelete(true, L"", true, false);
        EXPECT_EQ(CountLogged(c.line), 1) << c.name;
        EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Windows\\keep.txt"))) << c.name;
        EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\keep.txt"))) << c.name;
        EXPECT_TRUE(platform::RecordedLaunches().empty()) << c.name;
    }
}

// AppPath naming a folder that is no system folder but does not hold the product's main program: the
// user's documents, a shared folder of other programs, a profile outside C:\Users. An "Uninstall.exe",
// the name many products give their uninstaller, proves nothing. Nothing is renamed or deleted and no
// batch file is started.
TEST(UninstallWalkers, AnAppPathWithoutTheProductsFilesIsNotWalked) {
    const std::vector<std::wstring> folders = {L"C:\\Users\\Alice\\Documents",
                                               L"C:\\Program Files\\Common Files",
                                               L"C:\\ProgramData\\Microsoft", L"C:\\Profiles\\Bob"};
    for (const auto& folder : folders) {
        std::string what = platform::WideToUtf8(folder);
        ScopedMachine m(InstalledMachine(folder));
        WriteBytes(m.Map(folder + L"\\letter.txt"), "keep");
        WriteBytes(m.Map(folder + L"\\sub\\deep.txt"), "keep");
        WriteBytes(m.Map(folder + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
        // Files that only resemble the product's do not make it the product's folder.
        WriteBytes(m.Map(folder + L"\\sub\\Relocra.exe"), "keep");
        WriteBytes(m.Map(folder + L"\\Uninstall.exe.old"), "keep");
        WriteBytes(m.Map(folder + L"\\Uninstall.exe"), "keep");
        std::filesystem::create_directories(m.Map(folder + L"\\Relocra.exe"));
        // Nor do what a cut uninstall leaves of the product, but elsewhere than in the folder itself.
        WriteBytes(m.Map(folder + L"\\sub\\Relocra.exe.old"), "keep");
        WriteBytes(m.Map(folder + L"\\sub\\Uninstall.record"), "keep");
        std::filesystem::create_directories(m.Map(folder + L"\\Relocra.exe.old"));
        auto before = Tree(m.Map(folder));
        platform::testing::ClearCaptured("logger");
        UninstallUtils::RenameAndDelete(true, L"", true, false);
        EXPECT_EQ(Tree(m.Map(folder)), before) << what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(folder + L"\\letter.txt")), "keep") << what;
        EXPECT_EQ(CountLogged(L"appPath is not a valid folder"), 1) << what;
        EXPECT_TRUE(platform::RecordedLaunches().empty()) << what;
        EXPECT_TRUE(Pending().empty()) << what;
    }
}

// AppPath in a spelling that Windows reads as a system or shared folder: a trailing dot or blank, an
// 8.3 alias, other letter case, a link. The walk deletes nothing and starts no batch file.
TEST(UninstallWalkers, AnAppPathIsJudgedOnTheFolderItReallyNames) {
    ScopedMachine m(InstalledMachine());
    const std::vector<std::wstring> kept = {
        L"C:\\Windows\\System32\\kernel32.dll", L"C:\\Program Files\\Other\\other.exe",
        L"C:\\Program Files\\Quarion\\Relocra.exe", L"C:\\Users\\Alice\\Documents\\letter.txt"};
    for (const auto& file : kept)
        WriteBytes(m.Map(file), "keep");
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Windows"),
                                              m.Map(L"C:\\Program Files\\Quarion\\Old"));
    for (const wchar_t* appPath :
         {L"C:\\Program Files.", L"C:\\Windows.", L"C:\\windows. \\", L"C:\\Program Files\\Quarion.",
          L"C:\\PROGRA~1", L"C:\\Users\\Alice ", L"C:\\Program Files\\Quarion\\Old"}) {
        std::string what = platform::WideToUtf8(appPath);
        ASSERT_TRUE(DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", L"AppPath", appPath,
                                           KEY_ALL_ACCESS));
        platform::testing::ClearCaptured("logger");
        UninstallUtils::RenameAndDelete(true, L"", true, false);
        EXPECT_EQ(CountLogged(L"appPath is not a valid folder"), 1) << what;
        for (const auto& file : kept)
            EXPECT_EQ(platform::testing::ReadBytes(m.Map(file)), "keep") << what;
        EXPECT_TRUE(platform::RecordedLaunches().empty()) << what;
    }
    // The product folder in another spelling is walked as the folder it names.
    Put(m, L"Relocra.exe");
    WriteBytes(m.Map(kApp + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
    ASSERT_TRUE(DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", L"AppPath",
                                       L"C:\\PROGRA~1\\Quarion\\Relocra.", KEY_ALL_ACCESS));
    UninstallUtils::RenameAndDelete(true, L"", true, false);
    EXPECT_FALSE(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe")));
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, L"C:\\Program Files\\Quarion\\uninstalleddeldir.bat");
    for (const auto& file : kept)
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(file)), "keep");
}

// A linked folder inside the install folder (a junction to the user's documents): the walkers neither
// rename nor delete what it points at; the folder pass removes the link itself.
TEST(UninstallWalkers, ALinkedFolderInsideTheTreeIsNotWalked) {
    ScopedMachine m(InstalledMachine());
    Put(m, L"Relocra.exe");
    WriteBytes(m.Map(L"C:\\Users\\Alice\\Documents\\letter.txt"), "keep");
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Users\\Alice\\Documents"),
                                              m.Map(kApp + L"\\cache"));
    for (bool deleteRoot : {false, true}) {
        Put(m, L"Relocra.exe"); // again: the walk before took it
        UninstallUtils::RenameAndDelete(deleteRoot, L"", false, false);
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Users\\Alice\\Documents\\letter.txt")), "keep")
            << deleteRoot;
        EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Users\\Alice\\Documents\\letter.txt.old")));
        EXPECT_EQ(std::filesystem::is_symlink(m.Map(kApp + L"\\cache")), !deleteRoot) << deleteRoot;
    }
}

TEST(UninstallWalkers, TheBatchFileIsHandedOverBesideTheFolder) {
    for (bool beforeInstall : {false, true}) {
        ScopedMachine m(InstalledMachine());
        WriteBytes(m.Map(kApp + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
        Put(m, L"Relocra.exe");
        platform::testing::ClearCaptured("logger");
        UninstallUtils::RenameAndDelete(false, L"", true, beforeInstall);
        const std::wstring copied = L"C:\\Program Files\\Quarion\\uninstalleddeldir.bat";
        auto launches = platform::RecordedLaunches();
        if (beforeInstall) {
            EXPECT_TRUE(launches.empty());
            EXPECT_FALSE(std::filesystem::exists(m.Map(copied)));
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(m.Map(copied)));
        EXPECT_EQ(CountLogged(L"start exeFullName=" + copied), 1);
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].application, copied);
        EXPECT_EQ(launches[0].verb, L"runas");
        EXPECT_EQ(launches[0].commandLine.rfind(L"Silent", 0), 0u);
        EXPECT_EQ(launches[0].workingDirectory, L"C:\\Program Files\\Quarion");
        EXPECT_EQ(launches[0].showWindow, SW_HIDE);
    }
}

TEST(UninstallRegistry, RegDeleteAllDeepestFirstAndItsFailures) {
    ScopedMachine m(MachineBuilder()
                        .RegString(L"HKLM\\SOFTWARE\\T\\a\\b\\c", L"v", L"1")
                        .RegString(L"HKLM\\SOFTWARE\\T\\a\\d", L"v", L"1")
                        .RegString(L"HKLM\\SOFTWARE\\T", L"v", L"1")
                        .RegKey(L"HKLM\\SOFTWARE\\U\\first")
                        .RegKey(L"HKLM\\SOFTWARE\\U\\second"));
    EXPECT_TRUE(UninstallUtils::RegDeleteAll(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T"));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(UninstallUtils::RegDeleteAll(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing"));

    // U itself (it has subkeys), then "first" twice: "first" cannot be deleted, so "second" is not tried
    // and U stays.
    for (int i = 0; i < 3; ++i)
        platform::testing::FailNext("RegDeleteKeyW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(UninstallUtils::RegDeleteAll(HKEY_LOCAL_MACHINE, L"SOFTWARE\\U"));
    for (const wchar_t* path : {L"SOFTWARE\\U\\first", L"SOFTWARE\\U\\second"}) {
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    platform::testing::ClearFailures();
}

TEST(UninstallRegistry, TheProductKeysInEveryLoadedProfile) {
    const std::wstring profiles = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    ScopedMachine m(
        MachineBuilder()
            .RegString(profiles + L"S-1-5-21-7-8-9-1001", L"ProfileImagePath", L"C:\\Users\\Alice")
            .RegString(profiles + L"S-1-5-21-7-8-9-1002", L"ProfileImagePath", L"C:\\Users\\Bob")
            .RegString(profiles + L"S-1-5-21-7-8-9-1003", L"ProfileImagePath", L"C:\\Users\\Carol")
            .RegString(L"HKU\\S-1-5-21-7-8-9-1001\\SOFTWARE\\Relocra\\Settings", L"v", L"1")
            .RegString(L"HKU\\S-1-5-21-7-8-9-1002\\SOFTWARE\\Quarion\\Orvane\\Relocra", L"v", L"1")
            .RegString(L"HKU\\S-1-5-21-7-8-9-1002\\SOFTWARE\\Quarion\\Orvane\\Other", L"v", L"1")
            .RegString(L"HKU\\S-1-5-21-7-8-9-1001\\SOFTWARE\\Other", L"v", L"1")
            .RegString(kProductKey, L"AppPath", kApp)
            .RegString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra",
                       L"UninstallString", kApp + L"\\Uninstall.exe")
            .RegString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other",
                       L"UninstallString", L"x"));
    platform::testing::ClearCaptured("logger");
    UninstallUtils::DeleteAllReg();
    auto exists = [](HKEY root, const std::wstring& path) {
        HKEY key = nullptr;
        bool found = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (found)
            RegCloseKey(key);
        return found;
    };
    EXPECT_FALSE(exists(HKEY_USERS, L"S-1-5-21-7-8-9-1001\\SOFTWARE\\Relocra"));
    EXPECT_FALSE(exists(HKEY_USERS, L"S-1-5-21-7-8-9-1002\\SOFTWARE\\Quarion\\Orvane\\Relocra"));
    EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra"));
    EXPECT_FALSE(
        exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra"));
    // What is not the product's stays.
    EXPECT_TRUE(exists(HKEY_USERS, L"S-1-5-21-7-8-9-1002\\SOFTWARE\\Quarion\\Orvane\\Other"));
    EXPECT_TRUE(exists(HKEY_USERS, L"S-1-5-21-7-8-9-1001\\SOFTWARE\\Other"));
    EXPECT_TRUE(
        exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
    EXPECT_EQ(CountLogged(L"failed."), 0);
}

TEST(UninstallLinks, EveryNameIsTriedInBothFolders) {
    ScopedMachine m(MachineBuilder().User(L"Alice", L"S-1-5-21-7-8-9-1001"));
    wchar_t programs[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAMS, TRUE));
    const std::wstring desktopLink = L"C:\\Users\\Public\\Desktop\\Relocra.lnk";
    const std::wstring menuLink = std::wstring(programs) + L"\\Tessary Desk.lnk";
    const std::wstring userFile = L"C:\\Users\\Public\\Desktop\\Notes.lnk";
    for (const std::wstring& path : {desktopLink, menuLink, userFile})
        WriteBytes(m.Map(path), "link");
    platform::testing::ClearCaptured("logger");
    UninstallUtils::DeleteDesktopLink();
    EXPECT_EQ(CountLogged(L"DeleteFile fail."), 3);
    UninstallUtils::DeleteStartMenuLink();
    EXPECT_EQ(CountLogged(L"DeleteFile fail."), 6);
    EXPECT_FALSE(std::filesystem::exists(m.Map(desktopLink)));
    EXPECT_FALSE(std::filesystem::exists(m.Map(menuLink)));
    EXPECT_TRUE(std::filesystem::exists(m.Map(userFile)));
}

TEST(UninstallLinks, TheFolderIsUnpinnedNotTheProgramInIt) {
    struct Case {
        const char* name;
        std::optional<std::wstring> appPath;
        DWORD failCoInit; // 0: COM starts
        std::vector<std::wstring> left;
        const wchar_t* line;
    } cases[] = {
        {"the folder", kApp + L"\\", 0, {kApp + L"\\Relocra.exe"}, nullptr},
        // An installation cut before it wrote AppPath: the folder the uninstaller runs from is the product's.
        {"no AppPath", std::nullopt, 0, {kApp + L"\\Relocra.exe"}, nullptr},
        {"a folder that is gone",
         L"C:\\Program Files\\Quarion\\Gone",
         0,
         {kApp, kApp + L"\\Relocra.exe"},
         L"appPath is not a valid folder"},
        {"COM in the other model",
         kApp,
         static_cast<DWORD>(RPC_E_CHANGED_MODE),
         {kApp + L"\\Relocra.exe"},
         nullptr},
        {"COM does not start",
         kApp,
         static_cast<DWORD>(E_OUTOFMEMORY),
         {kApp, kApp + L"\\Relocra.exe"},
         nullptr},
    };
    for (const Case& c : cases) {
        MachineBuilder builder = TestMachine().User(L"Alice", L"S-1-5-21-7-8-9-1001");
        if (c.appPath)
            builder.RegString(kProductKey, L"AppPath", *c.appPath);
        ScopedMachine m(builder);
        Put(m, L"Relocra.exe");
        platform::testing::PinToTaskbar(kApp);
        platform::testing::PinToTaskbar(kApp + L"\\Relocra.exe");
        platform::testing::ClearCaptured("logger");
        // On a thread of its own: the operation leaves COM initialised on the thread that calls it.
        std::thread([&] {
            if (c.failCoInit)
                platform::testing::FailNext("CoInitializeEx", c.failCoInit);
            UninstallUtils::DeleteTaskbarPin();
        }).join();
        auto pinned = platform::testing::PinnedItems();
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(pinned, c.left) << c.name;
        if (c.line) {
            EXPECT_EQ(CountLogged(c.line), 1) << c.name;
        }
    }
}

// A caller whose thread is already in the multithreaded apartment still gets the folder unpinned.
TEST(UninstallLinks, TheFolderIsUnpinnedFromAThreadInTheMultithreadedApartment) {
    ScopedMachine m(InstalledMachine());
    Put(m, L"Relocra.exe");
    platform::testing::PinToTaskbar(kApp);
    platform::testing::PinToTaskbar(kApp + L"\\Relocra.exe");
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        UninstallUtils::DeleteTaskbarPin();
        CoUninitialize();
    }).join();
    EXPECT_EQ(platform::testing::PinnedItems(), std::vector<std::wstring>{kApp + L"\\Relocra.exe"});
}

} // namespace uninstall_utils_test

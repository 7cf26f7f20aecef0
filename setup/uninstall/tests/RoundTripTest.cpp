// Install, upgrade and uninstall on one machine that holds a user's data: the installer, the old
// version's uninstaller it runs, the uninstaller, its batch file in the machine's command interpreter
// and a restart leave the drive and the registry as they were before the first install.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "UninstallTestKit.h"
#include "UninstallUtils.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const std::wstring kRoot = L"C:\\Program Files\\Quarion";
const std::wstring kApp = kRoot + L"\\Relocra";
const std::wstring kSetup = L"C:\\Setup\\RelocraSetup.exe";
const std::wstring kCopiedBatch = kRoot + L"\\uninstalleddeldir.bat";
const std::wstring kCommonData = L"C:\\ProgramData\\Vaved\\Relocra";
const std::wstring kAliceSid = L"S-1-5-21-7-8-9-1001";
const std::wstring kPrograms =
    L"C:\\Users\\Alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";

// A user's PC: documents and a desktop file, another product of the maker with its keys, data and a
// Start-menu link, foreign keys in the machine and the user's hive, a pinned folder.
MachineBuilder UserMachine() {
    const std::wstring profiles = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    return MachineBuilder()
        .HostProgram(L"C:\\Tools\\RoundTripTests.exe")
        .User(L"Alice", kAliceSid)
        .Fact("/elevated", true)
        .RegString(profiles + kAliceSid, L"ProfileImagePath", L"C:\\Users\\Alice")
        .RegString(profiles + L"S-1-5-18", L"ProfileImagePath",
                   L"C:\\Windows\\system32\\config\\systemprofile")
        .RegString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Keelhouse",
                   L"DisplayName", L"Keelhouse")
        .RegString(L"HKLM\\SOFTWARE\\Quarion\\Keelhouse", L"InstallPath", kRoot + L"\\Keelhouse")
        .RegString(L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager", L"BootExecute",
                   L"autocheck autochk *")
        .RegString(L"HKU\\" + kAliceSid + L"\\SOFTWARE\\Quarion\\Orvane\\Keelhouse", L"Theme", L"dark")
        .RegString(L"HKU\\" + kAliceSid + L"\\SOFTWARE\\Vendor\\Editor", L"Recent", L"report.docx");
}

void InstallUserData(const ScopedMachine& m) {
    WriteBytes(m.Map(L"C:\\Users\\Alice\\Documents\\report.docx"), "the user's report");
    WriteBytes(m.Map(L"C:\\Users\\Alice\\Desktop\\todo.txt"), "the user's list");
    WriteBytes(m.Map(L"C:\\Users\\Public\\Desktop\\Keelhouse.lnk"), "another product's link");
    WriteBytes(m.Map(kRoot + L"\\Keelhouse\\Keelhouse.exe"), "MZ keelhouse");
    WriteBytes(m.Map(L"C:\\ProgramData\\Vaved\\Keelhouse\\state.db"), "keelhouse data");
    WriteBytes(m.Map(kPrograms + L"\\Keelhouse.lnk"), "another product's menu link");
    platform::testing::PinToTaskbar(L"C:\\Users\\Alice\\Documents");
}

// The command interpreter and the installer on the machine.
void InstallTools(const ScopedMachine& m) {
    auto cmd = m.Map(L"C:\\Windows\\System32\\cmd.exe");
    std::filesystem::create_directories(cmd.parent_path());
    std::filesystem::create_symlink(platform::testing::BinDir() / "cmd", cmd);
    auto setup = m.Map(kSetup);
    std::filesystem::create_directories(setup.parent_path());
    std::filesystem::create_symlink(RELOCRA_SETUP_PROGRAM, setup);
    std::filesystem::copy(RELOCRA_SETUP_RES, setup.parent_path() / "res",
                          std::filesystem::copy_options::recursive);
}

// The unpacked product of one version: its programs, the shipped batch file, its configuration and
// (unless a test has no use for them) resources.
void WritePayload(const ScopedMachine& m, const std::wstring& folder, const std::string& version,
                  bool resources = true) {
    auto root = m.Map(folder);
    WriteBytes(root / "Relocra.exe", "MZ relocra " + version);
    std::filesystem::create_symlink(UNINSTALL_PROGRAM, root / "Uninstall.exe");
    std::filesystem::copy_file(UNINSTALL_BATCH, root / "uninstalleddeldir.bat");
    if (resources)
        std::filesystem::copy(UNINSTALL_RES, root / "res", std::filesystem::copy_options::recursive);
    WriteBytes(root / "res" / "drawable" / "Relocra.ico", "icon");
    WriteBytes(root / "config" / "AppUpdateStatus.xml", "<root><install_package><package><version>" +
                                                            version +
                                                            "</version></package></install_package></root>");
    std::filesystem::copy_file(platform::testing::SourceDir() / "config" / "qr_pc_app_migration_config.xml",
                               root / "config" / "qr_pc_app_migration_config.xml");
}

// Every entry below the drive: a file's bytes (a link's target), "<dir>" for a folder.
std::map<std::string, std::string> Files(const ScopedMachine& m) {
    std::map<std::string, std::string> files;
    auto root = m.Map(L"C:\\");
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string name = e.path().lexically_relative(root).string();
        if (e.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_directory())
            files[name] = "<dir>";
        else
            files[name] = platform::testing::ReadBytes(e.path());
    }
    return files;
}

void Keys(HKEY root, const std::wstring& path, std::map<std::string, std::string>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::string prefix = platform::WideToUtf8(path) + "\\";
    out[prefix] = "<key>";
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD chars = 16384;
        BYTE data[65536];
        DWORD bytes = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out[prefix + platform::WideToUtf8(name)] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), bytes);
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    RegCloseKey(key);
    for (const auto& sub : subkeys)
        Keys(root, path.empty() ? sub : path + L"\\" + sub, out);
}

std::map<std::string, std::string> Registry() {
    std::map<std::string, std::string> all;
    std::map<std::string, std::string> machine, users;
    Keys(HKEY_LOCAL_MACHINE, L"", machine);
    Keys(HKEY_USERS, L"", users);
    for (auto& [k, v] : machine)
        all["HKLM\\" + k] = v;
    for (auto& [k, v] : users)
        all["HKU\\" + k] = v;
    return all;
}

// What the product writes while the user works with it: settings in the user's hive and the maker's
// shared key, data in the common-data folder; and the user pins the product's folder.
void UseProduct(const ScopedMachine& m) {
    HKEY key = nullptr;
    for (const wchar_t* path : {L"SOFTWARE\\Relocra\\Migration", L"SOFTWARE\\Quarion\\Orvane\\Relocra"}) {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const wchar_t value[] = L"1";
        RegSetValueExW(key, L"LastRun", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
        RegCloseKey(key);
    }
    WriteBytes(m.Map(kCommonData + L"\\tasks\\task.db"), "tasks");
    WriteBytes(m.Map(kCommonData + L"\\installers\\app.exe"), "downloaded installer");
    platform::testing::PinToTaskbar(kApp);
}

// Waits until the batch file the uninstaller started has ended.
void WaitForBatch(const std::wstring& copiedBatch = kCopiedBatch) {
    std::optional<platform::LaunchRecord> batch;
    for (const auto& r : platform::RecordedLaunches())
        if (r.application == copiedBatch)
            batch = r;
    ASSERT_TRUE(batch.has_value());
    ASSERT_TRUE(batch->real);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, batch->pid);
    if (!process)
        return; // already over
    // No time limit of its own: the scaled clock would make one a matter of the machine's load; the
    // batch file bounds its own wait.
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
}

// Children wait through the platform clock: the batch file's one-second pauses go by quickly.
class FastClock {
  public:
    FastClock() { setenv("RELOCRA_TIME_SCALE", "0.02", 1); }
    ~FastClock() { unsetenv("RELOCRA_TIME_SCALE"); }
};

// The files below a folder with their bytes (a link read through), by their path below it.
std::map<std::string, std::string> Contents(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            files[it->path().lexically_relative(root).string()] = platform::testing::ReadBytes(it->path());
    return files;
}

// The names whose bytes differ between two trees (or that only one holds), for a short failure message.
std::string Differing(const std::map<std::string, std::string>& now,
                      const std::map<std::string, std::string>& expected) {
    std::string names;
    size_t count = 0;
    auto note = [&](const std::string& name) {
        if (++count <= 5)
            names += " " + name;
    };
    for (const auto& [name, bytes] : now)
        if (!expected.count(name) || expected.at(name) != bytes)
            note(name);
    for (const auto& [name, bytes] : expected)
        if (!now.count(name))
            note(name);
    return count ? std::to_string(count) + " differ:" + names : std::string();
}

std::wstring RegText(const wchar_t* key, const wchar_t* name) {
    std::wstring value;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, key, name, value, KEY_READ);
    return value;
}

// A version's payload with libraries beside its programs, each saying which version it is.
void WriteVersion(const ScopedMachine& m, const std::wstring& folder, const std::string& version,
                  int libraries) {
    WritePayload(m, folder, version);
    for (int i = 0; i < libraries; ++i)
        WriteBytes(m.Map(folder + L"\\lib\\core" + std::to_wstring(i) + L".dll"), "core " + version);
}

} // namespace

TEST(UninstallRoundTrip, InstallUpgradeAndUninstallLeaveTheMachineAsItWas) {
    enum Way { Silent, Window };
    for (Way way : {Silent, Window}) {
        const char* what = way == Silent ? "silent" : "window";
        ScopedMachine m(UserMachine());
        InstallUserData(m);
        InstallTools(m);
        WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
        WritePayload(m, L"C:\\Payload\\2", "2.0.0.2");
        auto files = Files(m);
        auto registry = Registry();
        FastClock clock;

        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1) << what;
        ASSERT_EQ(platform::testing::ReadBytes(m.Map(kApp + L"\\Relocra.exe")), "MZ relocra 2.0.0.1");
        // The upgrade runs the installed uninstaller, which cannot delete its own running program.
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"2.0.0.2", L"silent"}), 1) << what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(kApp + L"\\Relocra.exe")), "MZ relocra 2.0.0.2") << what;
        bool oldUninstallerRan = false;
        for (const auto& r : platform::RecordedLaunches())
            oldUninstallerRan =
                oldUninstallerRan || (r.application == kApp + L"\\Uninstall.exe" && r.real &&
                                      r.commandLine.find(L"uninstallBeforeInstall") != std::wstring::npos);
        EXPECT_TRUE(oldUninstallerRan) << what;
        EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Users\\Public\\Desktop\\Tessary Desk.lnk"))) << what;
        UseProduct(m);

        if (way == Silent) {
            EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0) << what;
        } else {
            uninstall_test::ScriptedWindow window(m, "click cbreason1\n"
                                                     "click btnUninstall\n"
                                                     "wait-page tabContainerMain 2\n"
                                                     "click btnExitWithoutRestart\n");
            EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {}), 0) << what;
            EXPECT_EQ(window.Report().find("failed"), std::string::npos) << what << window.Report();
        }
        WaitForBatch();
        platform::testing::RestartMachine();

        EXPECT_EQ(Files(m), files) << what;
        EXPECT_EQ(Registry(), registry) << what;
    }
}

// A product folder of another name: the batch file removes the folder the uninstaller emptied and
// leaves a folder beside it that happens to be called like the product.
TEST(UninstallRoundTrip, TheBatchFileRemovesTheFolderItIsNamed) {
    ScopedMachine m(UserMachine());
    InstallTools(m);
    const std::wstring app = L"C:\\Apps\\Tessary Desk";
    std::filesystem::create_directories(m.Map(app));
    std::filesystem::copy_file(UNINSTALL_BATCH, m.Map(app + L"\\uninstalleddeldir.bat"));
    WriteBytes(m.Map(app + L"\\res\\drawable\\Relocra.ico.old"), "left over");
    WriteBytes(m.Map(app + L"\\config\\qr_pc_app_migration_config.xml"), "<kept/>");
    WriteBytes(m.Map(L"C:\\Apps\\Relocra\\notes.txt"), "another folder");
    RelocraUninstall::UninstallUtils::StartBatch(app);
    WaitForBatch(L"C:\\Apps\\uninstalleddeldir.bat");
    EXPECT_FALSE(std::filesystem::exists(m.Map(app)));
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Apps\\uninstalleddeldir.bat")));
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Apps\\Relocra\\notes.txt")), "another folder");
}

// The user linked a folder of the product to their documents: the silent uninstall leaves the emptied
// product folder to the batch file, whose removal of the tree takes the link away and leaves what it
// points at.
TEST(UninstallRoundTrip, ALinkedFolderInTheProductFolderKeepsWhatItPointsAt) {
    ScopedMachine m(UserMachine());
    InstallUserData(m);
    InstallTools(m);
    WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
    auto files = Files(m);
    auto registry = Registry();
    FastClock clock;
    ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1);
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Users\\Alice\\Documents"),
                                              m.Map(kApp + L"\\cache"));

    EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0);
    WaitForBatch();
    platform::testing::RestartMachine();

    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Users\\Alice\\Documents\\report.docx")),
              "the user's report");
    EXPECT_EQ(Files(m), files);
    EXPECT_EQ(Registry(), registry);
}

// A file of the installed version that a scanner holds open without sharing its deletion: the old folder
// cannot go, and the new version would only mix with what stays. The upgrade brings the installed version
// back whole, registered as it was, and says it did not install; once the file is let go it installs.
TEST(UninstallRoundTrip, AnUpgradeThatCannotTakeTheFolderKeepsTheInstalledVersion) {
    ScopedMachine m(UserMachine());
    InstallTools(m);
    WriteVersion(m, L"C:\\Payload\\1", "1.2.3", 3);
    WriteVersion(m, L"C:\\Payload\\2", "1.2.4", 3);
    FastClock clock;
    ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.2.3", L"silent"}), 1);
    const auto installed = Contents(m.Map(kApp));
    ASSERT_EQ(Differing(installed, Contents(m.Map(L"C:\\Payload\\1"))), "");
    HANDLE scanner = CreateFileW((kApp + L"\\lib\\core1.dll").c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);

    EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.4", L"silent"}), 0);
    EXPECT_EQ(Differing(Contents(m.Map(kApp)), installed), "");
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.2.3");
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kApp);
    EXPECT_EQ(RegText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra", L"DisplayVersion"),
              L"1.2.3");
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Users\\Public\\Desktop\\Tessary Desk.lnk")));
    EXPECT_FALSE(std::filesystem::exists(m.Map(kApp + L".staging")));
    EXPECT_FALSE(std::filesystem::exists(m.Map(kApp + L".previous")));

    CloseHandle(scanner);
    EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.4", L"silent"}), 1);
    EXPECT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(L"C:\\Payload\\2"))), "");
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.2.4");
}

// Two silent upgrades started at once, each of a version of many files: one installs after the other (or
// gives up), and the product folder holds every file of the version the registry names, nothing of the
// other. Ten rounds, half of them on a disk.
TEST(UninstallRoundTrip, TwoUpgradesAtOnceLeaveOneWholeVersion) {
    for (bool onDisk : {false, true}) {
        const char* where = onDisk ? "disk" : "memory";
        ScopedMachine m(onDisk ? UserMachine().OnDisk() : UserMachine());
        InstallTools(m);
        const std::wstring payloads[] = {L"C:\\Payload\\1", L"C:\\Payload\\2"};
        const wchar_t* versions[] = {L"1.2.3", L"1.2.4"};
        WriteVersion(m, payloads[0], "1.2.3", 200);
        WriteVersion(m, payloads[1], "1.2.4", 200);
        const std::map<std::string, std::string> contents[] = {Contents(m.Map(payloads[0])),
                                                               Contents(m.Map(payloads[1]))};
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {payloads[0], versions[0], L"silent"}), 1) << where;
        for (int round = 0; round < 5; ++round) {
            int codes[2] = {-100, -100};
            std::thread second([&] {
                codes[1] = uninstall_test::RunProgram(kSetup, {payloads[1], versions[1], L"silent"});
            });
            codes[0] = uninstall_test::RunProgram(kSetup, {payloads[0], versions[0], L"silent"});
            second.join();
            EXPECT_TRUE(codes[0] == 0 || codes[0] == 1) << where << " round " << round << ": " << codes[0];
            EXPECT_TRUE(codes[1] == 0 || codes[1] == 1) << where << " round " << round << ": " << codes[1];
            EXPECT_TRUE(codes[0] == 1 || codes[1] == 1) << where << " round " << round;
            std::wstring recorded = RegText(L"SOFTWARE\\Relocra", L"ProductVersion");
            int which = recorded == versions[0] ? 0 : (recorded == versions[1] ? 1 : -1);
            ASSERT_NE(which, -1) << where << " round " << round;
            ASSERT_EQ(Differing(Contents(m.Map(kApp)), contents[which]), "") << where << " round " << round;
        }
    }
}

// The uninstaller of an unpacked payload, run silently, is not the installed product's: it removes
// nothing, neither files nor entries nor links, says why and fails.
TEST(UninstallRoundTrip, AnUninstallerFromOutsideTheProductFolderChangesNothing) {
    ScopedMachine m(UserMachine());
    InstallUserData(m);
    InstallTools(m);
    WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
    FastClock clock;
    ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1);
    auto files = Files(m);
    auto registry = Registry();

    EXPECT_EQ(uninstall_test::RunProgram(L"C:\\Payload\\1\\Uninstall.exe", {L"/S"}), 1);
    EXPECT_EQ(Files(m), files);
    EXPECT_EQ(Registry(), registry);
    std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
    EXPECT_NE(log.find("does not run from the product folder"), std::string::npos) << log;
    // The product's own uninstaller still removes it.
    EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0);
    EXPECT_FALSE(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe")));
    WaitForBatch();
}

namespace {

// The entries beside the product folder in the install root, but the product folder itself.
std::vector<std::string> BesideTheProductFolder(const ScopedMachine& m) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m.Map(kRoot), ec))
        if (e.path().filename() != "Relocra")
            names.push_back(e.path().filename().string());
    return names;
}

// The programs started from now on that are the installer are killed at the given call of a function.
class KilledInstaller {
  public:
    KilledInstaller(const char* function, int call) {
        platform::testing::KillProgramAt(L"RelocraSetup.exe", function, call);
    }
    ~KilledInstaller() { platform::testing::ClearKillPoints(); }
};

} // namespace

// A scanner holds a file of the installed version, sharing its reading only: the old uninstaller can neither
// rename nor delete it and leaves it, with the product folder, to the restart; the upgrade cannot take the
// folder and restores the installed version. The restart that follows deletes nothing of it. Once the file
// is let go the upgrade installs, and the restart after it deletes nothing of the new version either, also
// when it comes only after both runs, and also when an earlier run left the product's files to the restart.
TEST(UninstallRoundTrip, NeitherARestoredUpgradeNorTheNextLeavesTheProductToTheRestart) {
    for (bool restartBetween : {true, false}) {
        const char* when = restartBetween ? "restart after each" : "one restart at the end";
        ScopedMachine m(UserMachine());
        InstallTools(m);
        WriteVersion(m, L"C:\\Payload\\1", "1.0.0.1", 3);
        WriteVersion(m, L"C:\\Payload\\2", "1.2.3", 3);
        FastClock clock;
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1) << when;
        const auto installed = Contents(m.Map(kApp));
        HANDLE scanner = CreateFileW((kApp + L"\\lib\\core1.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE) << when;

        EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent"}), 0) << when;
        CloseHandle(scanner);
        EXPECT_EQ(Differing(Contents(m.Map(kApp)), installed), "") << when;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.0.0.1") << when;
        if (restartBetween) {
            platform::testing::RestartMachine();
            EXPECT_EQ(Differing(Contents(m.Map(kApp)), installed), "") << when;
        } else {
            // What an earlier installer's restore left to the restart: the product's files and folder.
            for (const std::wstring& path : {kApp + L"\\lib\\core1.dll", kApp + L"\\lib", kApp})
                ASSERT_TRUE(MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << when;
        }

        EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent"}), 1) << when;
        platform::testing::RestartMachine();
        EXPECT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(L"C:\\Payload\\2"))), "") << when;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.2.3") << when;
        EXPECT_EQ(BesideTheProductFolder(m), std::vector<std::string>{}) << when;
    }
}

// The upgrade is cut (a power cut or a crash, here a kill) at each of its steps, the one between the removal
// of the old version and the swap among them, which leaves no product folder and the registry naming the old
// version; the machine restarts. The next upgrade finishes or undoes what the cut one left, installs the new
// version whole and leaves nothing beside the product folder.
TEST(UninstallRoundTrip, AnUpgradeCutAtAnyStepIsUndoneByTheNext) {
    struct Cut {
        const char* where;
        const char* function;
        int call;          // the call of function that is cut; for MoveFileExW, after the payload's copies
        bool productThere; // what the cut leaves
        const wchar_t* besides[2];
    } cuts[] = {
        {"copying the old version aside", "CopyFileW", 2, true, {L".staging", L".previous.partial"}},
        {"as the copy takes its name", "MoveFileExW", 1, true, {L".staging", L".previous.partial"}},
        {"between removal and swap", "CreateToolhelp32Snapshot", 1, false, {L".staging", L".previous"}},
        {"after the swap", "MoveFileExW", 3, true, {L".previous", nullptr}},
    };
    for (const auto& cut : cuts) {
        ScopedMachine m(UserMachine());
        InstallTools(m);
        WriteVersion(m, L"C:\\Payload\\1", "1.0.0.1", 3);
        WriteVersion(m, L"C:\\Payload\\2", "1.2.3", 3);
        FastClock clock;
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1)
            << cut.where;
        int call = cut.call;
        if (std::string(cut.function) == "MoveFileExW")
            // Each file copied into the staging folder takes its name with one.
            call += static_cast<int>(Contents(m.Map(L"C:\\Payload\\2")).size());
        {
            KilledInstaller killed(cut.function, call);
            uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent"});
        }
        EXPECT_EQ(std::filesystem::exists(m.Map(kApp)), cut.productThere) << cut.where;
        std::vector<std::string> besides;
        for (const wchar_t* suffix : cut.besides)
            if (suffix)
                besides.push_back(platform::WideToUtf8(L"Relocra" + std::wstring(suffix)));
        std::sort(besides.begin(), besides.end());
        auto left = BesideTheProductFolder(m);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, besides) << cut.where;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.0.0.1") << cut.where;
        platform::testing::RestartMachine();

        EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent"}), 1)
            << cut.where;
        platform::testing::RestartMachine();
        EXPECT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(L"C:\\Payload\\2"))), "") << cut.where;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.2.3") << cut.where;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kApp) << cut.where;
        EXPECT_EQ(BesideTheProductFolder(m), std::vector<std::string>{}) << cut.where;
    }
}

namespace {

const std::wstring kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The deletions and renames the next restart carries out, each as "source|target" without the "\??\".
std::vector<std::wstring> RestartList() {
    std::vector<std::wstring> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entries;
    DWORD type = 0;
    DWORD bytes = 0;
    std::vector<wchar_t> data;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes) ==
        ERROR_SUCCESS) {
        data.assign(bytes / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    }
    RegCloseKey(key);
    std::vector<std::wstring> strings;
    size_t count = bytes / sizeof(wchar_t);
    for (size_t start = 0, i = 0; i < count; ++i)
        if (data[i] == L'\0') {
            strings.emplace_back(data.data() + start, i - start);
            start = i + 1;
        }
    auto plain = [](std::wstring s) { return s.compare(0, 4, L"\\??\\") == 0 ? s.substr(4) : s; };
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        entries.push_back(plain(strings[i]) + L"|" + plain(strings[i + 1]));
    return entries;
}

} // namespace

// A backup agent holds the product's database (sharing its reading only) while the product is uninstalled:
// the uninstaller leaves it and its folder to the restart. The product is installed again, fresh or over a
// version that was installed in between, and used; the restart that follows deletes nothing the reinstalled
// product wrote, and carries out the other deletions on its list, also those of names beside the data
// folder that begin like it.
TEST(UninstallRoundTrip, AReinstalledProductKeepsItsDataThroughTheRestart) {
    enum Way { Silent, Window };
    struct Case {
        Way way;
        bool upgrade;
    } cases[] = {{Silent, false}, {Window, true}};
    for (const auto& [way, upgrade] : cases) {
        std::string what =
            std::string(way == Silent ? "silent" : "window") + (upgrade ? ", upgrade" : ", fresh");
        ScopedMachine m(UserMachine());
        InstallUserData(m);
        InstallTools(m);
        WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
        WritePayload(m, L"C:\\Payload\\2", "2.0.0.2");
        FastClock clock;
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1) << what;
        UseProduct(m);
        WriteBytes(m.Map(kCommonData + L"\\relocra.db"), "history before the uninstall");
        // Another product's leftovers, which its own restart entries remove.
        const std::wstring others[] = {L"C:\\ProgramData\\Vaved\\Keelhouse\\stale.tmp",
                                       L"C:\\ProgramData\\Vaved\\RelocraHelper\\stale.tmp",
                                       L"C:\\ProgramData\\Vaved\\Relocra.bak"};
        for (const auto& other : others) {
            WriteBytes(m.Map(other), "stale");
            ASSERT_TRUE(MoveFileExW(other.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << what;
        }
        HANDLE agent = CreateFileW((kCommonData + L"\\relocra.db").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(agent, INVALID_HANDLE_VALUE) << what;

        if (way == Silent) {
            EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0) << what;
        } else {
            uninstall_test::ScriptedWindow window(m, "click btnUninstall\n"
                                                     "wait-page tabContainerMain 2\n"
                                                     "click btnExitWithoutRestart\n");
            EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {}), 0) << what;
        }
        WaitForBatch();
        CloseHandle(agent);
        ASSERT_TRUE(std::filesystem::exists(m.Map(kCommonData + L"\\relocra.db"))) << what;
        auto list = RestartList();
        ASSERT_NE(std::find(list.begin(), list.end(), kCommonData + L"\\relocra.db|"), list.end()) << what;

        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1) << what;
        if (upgrade) {
            ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"2.0.0.2", L"silent"}), 1)
                << what;
        }
        WriteBytes(m.Map(kCommonData + L"\\relocra.db"), "history after the reinstall");
        WriteBytes(m.Map(kCommonData + L"\\tasks\\task.db"), "open migration");
        platform::testing::RestartMachine();

        EXPECT_EQ(platform::testing::ReadBytes(m.Map(kCommonData + L"\\relocra.db")),
                  "history after the reinstall")
            << what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(kCommonData + L"\\tasks\\task.db")), "open migration")
            << what;
        for (const auto& other : others)
            EXPECT_FALSE(std::filesystem::exists(m.Map(other))) << what << " " << platform::WideToUtf8(other);
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\ProgramData\\Vaved\\Keelhouse\\state.db")),
                  "keelhouse data")
            << what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(kApp + L"\\Relocra.exe")),
                  upgrade ? "MZ relocra 2.0.0.2" : "MZ relocra 2.0.0.1")
            << what;
    }
}

// An upgrade started from a prompt in the product folder or below it, or by the product with its own folder
// as the current one, in any spelling: the installer stands elsewhere, so that it can remove the folder, and
// so does every program it starts; the new version is installed.
TEST(UninstallRoundTrip, AnUpgradeStartedFromInsideTheProductFolderInstalls) {
    for (const std::wstring& folder :
         {kApp, kApp + L"\\config", std::wstring(L"c:\\program files\\quarion\\relocra\\")}) {
        std::string what = platform::WideToUtf8(folder);
        ScopedMachine m(UserMachine());
        InstallTools(m);
        WriteVersion(m, L"C:\\Payload\\1", "1.0.0.1", 3);
        WriteVersion(m, L"C:\\Payload\\2", "1.2.3", 3);
        FastClock clock;
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1) << what;

        EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent", L"1"}, folder),
                  1)
            << what;
        EXPECT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(L"C:\\Payload\\2"))), "") << what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.2.3") << what;
        EXPECT_EQ(BesideTheProductFolder(m), std::vector<std::string>{}) << what;
        int started = 0;
        for (const auto& r : platform::RecordedLaunches()) {
            if (r.application != kApp + L"\\Uninstall.exe" && r.application != kApp + L"\\Relocra.exe")
                continue;
            ++started;
            std::wstring upper = platform::Upcase(r.workingDirectory);
            EXPECT_FALSE(upper.empty()) << what << ": " << platform::WideToUtf8(r.application);
            EXPECT_NE(upper.rfind(platform::Upcase(kApp), 0), 0u)
                << what << ": " << platform::WideToUtf8(r.application) << " in "
                << platform::WideToUtf8(r.workingDirectory);
        }
        EXPECT_EQ(started, 2) << what; // the old version's uninstaller and the new version's program
    }
}

namespace {

// The programs started from now on that are the uninstaller are killed at the given call of a function.
class KilledUninstaller {
  public:
    KilledUninstaller(const char* function, int call) {
        platform::testing::KillProgramAt(L"Uninstall.exe", function, call);
    }
    ~KilledUninstaller() { platform::testing::ClearKillPoints(); }
};

// Waits until every batch file an uninstaller started has ended.
void WaitForBatches() {
    for (const auto& r : platform::RecordedLaunches()) {
        if (r.application != kCopiedBatch || !r.real)
            continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, r.pid);
        if (!process)
            continue; // already over
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
        CloseHandle(process);
    }
}

// The uninstaller, silent or in its window, is cut (a power cut or a crash, here a kill) at each call of a
// function, the machine restarts, and the user runs the uninstaller in the product folder again where it is
// still there: whatever the cut left, the product's files, data, links, pin and registry entries are gone
// and everything else is as it was before the product was installed. Gives how many runs it took: the last
// ran to its end.
int CutAtEveryCallOf(const char* function, bool window) {
    for (int call = 1;; ++call) {
        std::string where =
            std::string(window ? "window, " : "silent, ") + function + " #" + std::to_string(call);
        ScopedMachine m(UserMachine());
        InstallUserData(m);
        InstallTools(m);
        // The removal has little use for the window's resources: a version of fewer files, fewer calls.
        WritePayload(m, L"C:\\Payload\\1", "2.0.0.1", window);
        auto files = Files(m);
        auto registry = Registry();
        auto pinned = platform::testing::PinnedItems();
        FastClock clock;
        EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"}), 1) << where;
        UseProduct(m);

        int code = 0;
        {
            KilledUninstaller killed(function, call);
            if (window) {
                uninstall_test::ScriptedWindow script(m, "click btnUninstall\n"
                                                         "wait-page tabContainerMain 2\n"
                                                         "click btnExitWithoutRestart\n");
                code = uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {});
            } else {
                code = uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"});
            }
        }
        WaitForBatches();
        platform::testing::RestartMachine();
        if (std::filesystem::exists(m.Map(kApp + L"\\Uninstall.exe"))) {
            EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0) << where;
            WaitForBatches();
            platform::testing::RestartMachine();
        }
        EXPECT_EQ(Differing(Files(m), files), "") << where;
        EXPECT_EQ(Differing(Registry(), registry), "") << where;
        EXPECT_EQ(platform::testing::PinnedItems(), pinned) << where;
        if (code == 0 || call >= 200)
            return call; // the uninstaller ran to its end: no call was left to cut
    }
}

} // namespace

// Cut as it writes its record, renames a file (the program among them), schedules what it cannot remove
// for the restart, or copies the batch file.
TEST(UninstallRoundTrip, AnUninstallCutAtAnyRenameIsFinishedByTheNext) {
    for (const char* function : {"CreateFileW", "CopyFileW", "MoveFileExW"})
        EXPECT_GT(CutAtEveryCallOf(function, false), 1) << function;
    EXPECT_GT(CutAtEveryCallOf("MoveFileExW", true), 1);
}

// Cut as it deletes a file of the product or of its data, or a link, or removes a folder.
TEST(UninstallRoundTrip, AnUninstallCutAtAnyDeletionIsFinishedByTheNext) {
    for (const char* function : {"DeleteFileW", "RemoveDirectoryW"})
        EXPECT_GT(CutAtEveryCallOf(function, false), 1) << function;
}

// The uninstaller is cut after it renamed the product's program, and the user installs the product again
// instead of running it: the installation takes the half-removed folder for the product's, removes it and
// puts the version in its place whole, with nothing of the cut run left in it or beside it.
TEST(UninstallRoundTrip, AnInstallOverACutUninstallLeavesNothingOfIt) {
    ScopedMachine m(UserMachine());
    InstallTools(m);
    WriteVersion(m, L"C:\\Payload\\1", "1.0.0.1", 3);
    FastClock clock;
    ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1);
    {
        // The last rename: every file but one has its ".old" name, the program among them.
        KilledUninstaller killed("MoveFileExW", 10);
        EXPECT_NE(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe.old")))
        << Differing(Contents(m.Map(kApp)), {});
    platform::testing::RestartMachine();

    EXPECT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1);
    platform::testing::RestartMachine();
    EXPECT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(L"C:\\Payload\\1"))), "");
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.0.0.1");
    EXPECT_EQ(BesideTheProductFolder(m), std::vector<std::string>{});
}

namespace {

const std::wstring kDesktopLink = L"C:\\Users\\Public\\Desktop\\Tessary Desk.lnk";
const std::wstring kMenuLink = kPrograms + L"\\Tessary Desk.lnk";

// How many runs of the installer on the machine ran to their end.
size_t SetupRunsEnded(const ScopedMachine& m) {
    auto log = m.Root() / "logs" / "RelocraSetup.log";
    std::string text = std::filesystem::exists(log) ? platform::testing::ReadBytes(log) : std::string();
    size_t ended = 0;
    for (size_t at = 0; (at = text.find("main end", at)) != std::string::npos; ++at)
        ++ended;
    return ended;
}

// A cut of the upgrade: the program killed at each call of a function from the first one named on; the
// uninstaller's cut ends the installer that waits for it too, as a power cut would. The rounds of the cuts
// next to the making of the links are run too after the user deleted their desktop link, which the upgrade
// then does not make.
struct UpgradeCut {
    const wchar_t* program;
    const char* function;
    int first;
    bool withoutDesktopLinkToo;
};

// A version of few files (fewer calls to cut): the programs, the batch file and one file in a folder.
void WriteSmallVersion(const ScopedMachine& m, const std::wstring& folder, const std::string& version) {
    auto root = m.Map(folder);
    WriteBytes(root / "Relocra.exe", "MZ relocra " + version);
    std::filesystem::create_symlink(UNINSTALL_PROGRAM, root / "Uninstall.exe");
    std::filesystem::copy_file(UNINSTALL_BATCH, root / "uninstalleddeldir.bat");
    WriteBytes(root / "config" / "AppUpdateStatus.xml", "<version>" + version + "</version>");
}

// The upgrade is cut at each call of each function of the table, the machine restarts and the same upgrade
// runs again: it ends with the new version in place and the user's links as an uncut upgrade leaves them,
// the desktop link where the user had one, none where they had deleted it, the Start-menu link. The rounds
// of one function follow one another on one machine, each upgrading to the version the last one replaced.
void CutTheUpgradeAtEveryCallOf(const UpgradeCut& cut) {
    const std::wstring payloads[] = {L"C:\\Payload\\1", L"C:\\Payload\\2"};
    const wchar_t* versions[] = {L"1.0.0.1", L"1.2.3"};
    for (bool hadDesktopLink : {true, false}) {
        if (!hadDesktopLink && !cut.withoutDesktopLinkToo)
            continue;
        ScopedMachine m(UserMachine());
        InstallTools(m);
        WriteSmallVersion(m, payloads[0], "1.0.0.1");
        WriteSmallVersion(m, payloads[1], "1.2.3");
        FastClock clock;
        ASSERT_EQ(uninstall_test::RunProgram(kSetup, {payloads[0], versions[0], L"silent"}), 1);
        ASSERT_TRUE(std::filesystem::exists(m.Map(kDesktopLink)));
        ASSERT_TRUE(std::filesystem::exists(m.Map(kMenuLink)));
        if (!hadDesktopLink)
            std::filesystem::remove(m.Map(kDesktopLink));
        int next = 1;
        for (int call = cut.first;; ++call, next = 1 - next) {
            std::string where = platform::WideToUtf8(cut.program) + " " + cut.function + " #" +
                                std::to_string(call) + (hadDesktopLink ? "" : ", no desktop link");
            const std::vector<std::wstring> upgrade = {payloads[next], versions[next], L"silent"};
            // A killed program's exit code tells nothing: the installer's log tells whether it ran to its
            // end.
            size_t ended = SetupRunsEnded(m);
            platform::testing::KillProgramAt(cut.program, cut.function, call,
                                             std::wstring(cut.program) == L"Uninstall.exe");
            uninstall_test::RunProgram(kSetup, upgrade);
            platform::testing::ClearKillPoints();
            bool uncut = SetupRunsEnded(m) > ended;
            if (!uncut) {
                platform::testing::RestartMachine();
                EXPECT_EQ(uninstall_test::RunProgram(kSetup, upgrade), 1) << where;
            }
            platform::testing::RestartMachine();
            // The next round starts from what this one left.
            ASSERT_EQ(Differing(Contents(m.Map(kApp)), Contents(m.Map(payloads[next]))), "") << where;
            ASSERT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), versions[next]) << where;
            ASSERT_EQ(std::filesystem::exists(m.Map(kDesktopLink)), hadDesktopLink) << where;
            ASSERT_TRUE(std::filesystem::exists(m.Map(kMenuLink))) << where;
            ASSERT_EQ(BesideTheProductFolder(m), std::vector<std::string>{}) << where;
            ASSERT_LT(call, 100) << where;
            if (uncut) {
                EXPECT_GT(call, cut.first) << where << ": no call was cut";
                break; // no call was left to cut
            }
        }
    }
}

} // namespace

// The old version's uninstaller is cut, and the installer that waits for it, at each of its file calls: as it
// writes its record, renames the old version's files, deletes them and the links, and removes the folders.
TEST(UninstallRoundTrip, AnUpgradeCutInTheOldUninstallerKeepsTheUsersLinks) {
    for (const UpgradeCut& cut : {UpgradeCut{L"Uninstall.exe", "CreateFileW", 1, false},
                                  UpgradeCut{L"Uninstall.exe", "MoveFileExW", 1, false},
                                  UpgradeCut{L"Uninstall.exe", "DeleteFileW", 1, false},
                                  UpgradeCut{L"Uninstall.exe", "RemoveDirectoryW", 1, false}})
        CutTheUpgradeAtEveryCallOf(cut);
}

// The installer is cut at each call with which it removes what is left of the old version, puts the new
// one in its place, lets the copy of the old one go and makes the links.
TEST(UninstallRoundTrip, AnUpgradeCutAsItReplacesTheOldVersionKeepsTheUsersLinks) {
    // The payload's files take their names in the staging folder with one MoveFileExW each, and the copy
    // of the old version its own with one more: the swap is the next.
    const int swap = 4 + 1 + 1;
    for (const UpgradeCut& cut : {UpgradeCut{L"RelocraSetup.exe", "DeleteFileW", 1, false},
                                  UpgradeCut{L"RelocraSetup.exe", "RemoveDirectoryW", 1, false},
                                  UpgradeCut{L"RelocraSetup.exe", "MoveFileExW", swap, false},
                                  UpgradeCut{L"RelocraSetup.exe", "IPersistFile::Save", 1, true}})
        CutTheUpgradeAtEveryCallOf(cut);
}

namespace {

// The program the uninstall entry lists, as Windows reads it (in quotes or bare); empty without one.
std::wstring ListedUninstaller() {
    std::wstring listed =
        RegText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra", L"UninstallString");
    if (listed.size() >= 2 && listed.front() == L'"' && listed.back() == L'"')
        listed = listed.substr(1, listed.size() - 2);
    return listed;
}

} // namespace

// A fresh install is cut at each of its registry writes and the machine restarts: an uninstall entry it left
// names a product whose folder the registry knows. The user removes the product with the uninstaller the
// uninstall entry lists, as Windows starts it (its window), or, where no entry lists one, with the
// uninstaller in the product folder. Either the product goes whole, with everything of it, and the
// uninstaller ends with 0; or its uninstall entry stays and the uninstaller ends with another code and names
// what is left.
TEST(UninstallRoundTrip, AFreshInstallCutAtAnyRegistryWriteIsRemovedByItsUninstaller) {
    for (int call = 1;; ++call) {
        std::string where = "RegSetValueExW #" + std::to_string(call);
        ScopedMachine m(UserMachine());
        InstallUserData(m);
        InstallTools(m);
        WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
        auto files = Files(m);
        auto registry = Registry();
        auto pinned = platform::testing::PinnedItems();
        FastClock clock;
        {
            KilledInstaller killed("RegSetValueExW", call);
            uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"});
        }
        if (SetupRunsEnded(m) > 0) {
            EXPECT_GT(call, 1) << "no write was cut";
            break; // no write was left to cut
        }
        platform::testing::RestartMachine();
        platform::testing::PinToTaskbar(kApp);
        // An entry the cut left names a product whose folder the registry knows.
        if (!ListedUninstaller().empty()) {
            EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kApp) << where;
        }

        std::wstring uninstaller = ListedUninstaller();
        if (uninstaller.empty())
            uninstaller = kApp + L"\\Uninstall.exe";
        int code = 0;
        {
            uninstall_test::ScriptedWindow window(m, "click btnUninstall\n"
                                                     "wait-page tabContainerMain 2\n"
                                                     "click btnExitWithoutRestart\n");
            code = uninstall_test::RunProgram(uninstaller, {});
            EXPECT_EQ(window.Report().find("failed"), std::string::npos) << where << window.Report();
        }
        WaitForBatches();
        platform::testing::RestartMachine();
        if (code == 0) {
            EXPECT_EQ(Differing(Files(m), files), "") << where;
            EXPECT_EQ(Differing(Registry(), registry), "") << where;
            EXPECT_EQ(platform::testing::PinnedItems(), pinned) << where;
        } else {
            EXPECT_NE(ListedUninstaller(), L"") << where;
            std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
            EXPECT_NE(log.find("are left in"), std::string::npos) << where << log;
        }
        ASSERT_LT(call, 50);
    }
}

namespace {

// The product's main programs anywhere below the install root, by their path below it.
std::vector<std::string> ProductProgramsUnderTheRoot(const ScopedMachine& m) {
    std::vector<std::string> found;
    std::error_code ec;
    const auto root = m.Map(kRoot);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("Relocra.exe", 0) == 0)
            found.push_back(it->path().lexically_relative(root).string());
    return found;
}

} // namespace

// The upgrade is cut at each of its steps and the machine restarts; then the user removes the product
// instead of installing it again, silently or in the uninstaller's window, with the uninstaller that is there
// (the product folder's, or where the cut left none, the one in the old version's copy). Either no copy of
// the product is left anywhere under the install root once the machine restarts again, or the uninstaller
// ends with another code, says what is left and keeps the uninstall entry.
TEST(UninstallRoundTrip, AnUpgradeCutAtAnyStepThenUninstalledLeavesNoCopyOfTheProduct) {
    struct Cut {
        const char* where;
        const char* function;
        int call; // for MoveFileExW, after the payload's copies
    } cuts[] = {
        {"copying the old version aside", "CopyFileW", 2},
        {"as the copy takes its name", "MoveFileExW", 1},
        {"between removal and swap", "CreateToolhelp32Snapshot", 1},
        {"after the swap", "MoveFileExW", 3},
    };
    for (const auto& cut : cuts)
        for (bool window : {false, true}) {
            const std::string where = std::string(cut.where) + (window ? ", in the window" : ", silent");
            ScopedMachine m(UserMachine());
            InstallTools(m);
            WriteVersion(m, L"C:\\Payload\\1", "1.0.0.1", 3);
            WriteVersion(m, L"C:\\Payload\\2", "1.2.3", 3);
            FastClock clock;
            ASSERT_EQ(uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"1.0.0.1", L"silent"}), 1)
                << where;
            int call = cut.call;
            if (std::string(cut.function) == "MoveFileExW")
                call += static_cast<int>(Contents(m.Map(L"C:\\Payload\\2")).size());
            {
                KilledInstaller killed(cut.function, call);
                uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\2", L"1.2.3", L"silent"});
            }
            ASSERT_NE(BesideTheProductFolder(m), std::vector<std::string>{}) << where << ": nothing was cut";
            platform::testing::RestartMachine();

            std::wstring uninstaller = kApp + L"\\Uninstall.exe";
            if (!std::filesystem::exists(m.Map(uninstaller)))
                uninstaller = kApp + L".previous\\Uninstall.exe";
            int code = 0;
            if (window) {
                uninstall_test::ScriptedWindow ui(m, "click btnUninstall\n"
                                                     "wait-page tabContainerMain 2\n"
                                                     "click btnExitWithoutRestart\n");
                code = uninstall_test::RunProgram(uninstaller, {});
            } else {
                code = uninstall_test::RunProgram(uninstaller, {L"/S"});
            }
            WaitForBatches();
            platform::testing::RestartMachine();
            if (code == 0) {
                EXPECT_EQ(ProductProgramsUnderTheRoot(m), std::vector<std::string>{}) << where;
                EXPECT_EQ(BesideTheProductFolder(m), std::vector<std::string>{}) << where;
            } else {
                EXPECT_NE(RegText(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra",
                                  L"UninstallString"),
                          L"")
                    << where;
                std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
                EXPECT_NE(log.find("are left in"), std::string::npos) << where << log;
            }
        }
}

// A fresh install is cut at its first registry write, before the product is known by a registry value,
// and the machine restarts. An uninstaller started from outside the product folder (the unpacked payload's)
// knows no product folder: it removes nothing, neither the product nor the user's data, links and keys, and
// ends with another code saying why. The product's own uninstaller then removes it.
TEST(UninstallRoundTrip, AnUninstallerFromOutsideAfterAFreshInstallCutAtItsFirstRegistryWriteKeepsAll) {
    ScopedMachine m(UserMachine());
    InstallUserData(m);
    InstallTools(m);
    WritePayload(m, L"C:\\Payload\\1", "2.0.0.1");
    FastClock clock;
    {
        KilledInstaller killed("RegSetValueExW", 1);
        uninstall_test::RunProgram(kSetup, {L"C:\\Payload\\1", L"2.0.0.1", L"silent"});
    }
    ASSERT_EQ(SetupRunsEnded(m), 0u);
    platform::testing::RestartMachine();
    ASSERT_TRUE(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe")));
    // The user's records of an earlier migration.
    WriteBytes(m.Map(kCommonData + L"\\relocra.db"), "the user's records");
    auto files = Files(m);
    auto registry = Registry();

    EXPECT_NE(uninstall_test::RunProgram(L"C:\\Payload\\1\\Uninstall.exe", {L"/S"}), 0);
    EXPECT_EQ(Differing(Files(m), files), "");
    EXPECT_EQ(Differing(Registry(), registry), "");
    std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
    EXPECT_NE(log.find("does not run from the product folder"), std::string::npos) << log;

    EXPECT_EQ(uninstall_test::RunProgram(kApp + L"\\Uninstall.exe", {L"/S"}), 0);
    WaitForBatches();
    platform::testing::RestartMachine();
    EXPECT_EQ(ProductProgramsUnderTheRoot(m), std::vector<std::string>{});
}

// The uninstaller program run as a child process on a machine: the switch table and the silent
// removal with and without an install that follows.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "UninstallTestKit.h"
#include "telemetry_reader.h"
#include "windows.h"

namespace uninstall_program_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using uninstall_test::ScriptedWindow;

namespace {

const std::wstring kApp = L"C:\\Program Files\\Quarion\\Relocra";
const std::wstring kProgram = kApp + L"\\Uninstall.exe";
const std::wstring kCommonData = L"C:\\ProgramData\\Vaved\\Relocra";
const std::wstring kDesktopLink = L"C:\\Users\\Public\\Desktop\\Tessary Desk.lnk";
const std::wstring kUserFile = L"C:\\Users\\Alice\\Documents\\report.docx";
const std::wstring kCopiedBatch = L"C:\\Program Files\\Quarion\\uninstalleddeldir.bat";
const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra";
const wchar_t* kAliceSid = L"S-1-5-21-7-8-9-1001";

// An installed product's keys (machine and per-user) on an elevated machine.
MachineBuilder InstalledMachine(bool withAppPath = true) {
    const std::wstring profiles = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    auto builder = MachineBuilder()
                       .HostProgram(L"C:\\Tools\\UninstallTests.exe")
                       .User(L"Alice", kAliceSid)
                       .Fact("/elevated", true)
                       .RegString(profiles + kAliceSid, L"ProfileImagePath", L"C:\\Users\\Alice")
                       .RegString(L"HKU\\" + std::wstring(kAliceSid) + L"\\SOFTWARE\\Relocra", L"Lang", L"en")
                       .RegString(L"HKLM\\" + std::wstring(kUninstallKey), L"UninstallString", kProgram)
                       .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"2.0.0.1");
    if (withAppPath)
        builder.RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kApp + L"\\");
    return builder;
}

// Its folder with the uninstaller in it, common data, a desktop link, and a file of the user's.
void InstallFiles(const ScopedMachine& m) {
    for (const wchar_t* f : {L"Relocra.exe", L"config\\commoncfg.xml", L"res\\values\\strings.xml"})
        WriteBytes(m.Map(kApp + L"\\" + f), "product");
    WriteBytes(m.Map(kApp + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
    WriteBytes(m.Map(kCommonData + L"\\cache\\state.db"), "data");
    WriteBytes(m.Map(kDesktopLink), "link");
    WriteBytes(m.Map(kUserFile), "mine");
    std::filesystem::create_symlink(UNINSTALL_PROGRAM, m.Map(kProgram));
    // The user pinned the folder and the program in it.
    platform::testing::PinToTaskbar(kApp);
    platform::testing::PinToTaskbar(kApp + L"\\Relocra.exe");
    std::filesystem::copy(UNINSTALL_RES, m.Map(kApp + L"\\res"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    WriteBytes(
        m.Map(kApp + L"\\config\\AppUpdateStatus.xml"),
        "<root><install_package><package><version>2.0.0.1</version></package></install_package></root>");
}

int RunUninstall(const std::vector<std::wstring>& arguments) {
    return uninstall_test::RunProgram(kProgram, arguments);
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    bool found = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (found)
        RegCloseKey(key);
    return found;
}

// The files below a folder (folders end in a backslash), Windows-style.
std::set<std::string> Tree(const std::filesystem::path& root) {
    std::set<std::string> names;
    if (!std::filesystem::exists(root))
        return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).string();
        for (char& c : relative)
            if (c == '/')
                c = '\\';
        names.insert(relative + (entry.is_directory() ? "\\" : ""));
    }
    return names;
}

} // namespace

TEST(UninstallProgram, TheSwitchTable) {
    enum Mode { Window, Full, BeforeInstall, BeforeInstallNewRoot };
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        Mode mode;
    } cases[] = {
        {"no arguments", {}, Window},
        {"/S", {L"/S"}, Full},
        {"\\S before an install", {L"\\S", L"uninstallBeforeInstall"}, BeforeInstall},
        {"the flags in any order", {L"uninstallBeforeInstall", L"\\S"}, BeforeInstall},
        {"before an install into a new root",
         {L"\\S", L"uninstallBeforeInstall", L"deleteRootPath"},
         BeforeInstallNewRoot},
        {"the flags without a silent switch", {L"uninstallBeforeInstall", L"deleteRootPath"}, Window},
        {"lower-case s", {L"\\s"}, Window},
        {"a dash", {L"-S"}, Window},
        {"an unknown element beside /S", {L"/S", L"extra"}, Full},
    };
    for (const auto& c : cases) {
        ScopedMachine m(InstalledMachine());
        InstallFiles(m);
        auto before = Tree(m.Map(kApp));
        ScriptedWindow window(m, "close\n"); // a window that opens is closed at once
        EXPECT_EQ(RunUninstall(c.args), 0) << c.what;
        EXPECT_EQ(window.Report().find("ok close") != std::string::npos, c.mode == Window) << c.what;
        bool removed = c.mode != Window;
        bool keysAndData = c.mode == Window || c.mode == BeforeInstall || c.mode == BeforeInstallNewRoot;
        std::set<std::string> left;
        if (c.mode == Window)
            left = before;
        else if (c.mode == BeforeInstallNewRoot)
            left = {"uninstalleddeldir.bat", "Uninstall.exe"};
        else
            left = {"uninstalleddeldir.bat", "Uninstall.exe", "config\\", "res\\",
                    "res\\layout\\",         "res\\values\\"};
        // The batch file removes the record with the folder; an install that follows takes the folder over.
        if (c.mode == Full)
            left.insert("Uninstall.record");
        EXPECT_EQ(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe")), !removed) << c.what;
        // The running uninstaller keeps its name until the batch file (or the installer) removes it, so that
        // a run cut short can be run again.
        EXPECT_TRUE(std::filesystem::exists(m.Map(kProgram))) << c.what;
        EXPECT_EQ(Tree(m.Map(kApp)), left) << c.what;
        EXPECT_EQ(std::filesystem::exists(m.Map(kDesktopLink)), !removed) << c.what;
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra"), keysAndData) << c.what;
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey), keysAndData) << c.what;
        EXPECT_EQ(KeyExists(HKEY_USERS, std::wstring(kAliceSid) + L"\\SOFTWARE\\Relocra"), keysAndData)
            << c.what;
        EXPECT_EQ(std::filesystem::exists(m.Map(kCommonData)), keysAndData) << c.what;
        bool batch = c.mode == Full;
        EXPECT_EQ(std::filesystem::exists(m.Map(kCopiedBatch)), batch) << c.what;
        size_t started = 0;
        for (const auto& r : platform::RecordedLaunches())
            if (r.application == kCopiedBatch)
                ++started;
        EXPECT_EQ(started, batch ? 1u : 0u) << c.what;
        EXPECT_TRUE(std::filesystem::exists(m.Map(kUserFile))) << c.what;
        // The folder's pin goes in every silent run, the program's pin stays.
        std::vector<std::wstring> pins = {kApp + L"\\Relocra.exe"};
        if (!removed)
            pins.insert(pins.begin(), kApp);
        auto pinned = platform::testing::PinnedItems();
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(pinned, pins) << c.what;
        // Nothing of what is left goes at the restart: the batch file or the installer removes it.
        platform::testing::RestartMachine();
        EXPECT_EQ(Tree(m.Map(kApp)), left) << c.what;
    }
}

// Without AppPath (an installation cut before it wrote it) the product is removed from where it stands: the
// uninstaller's own folder, which the uninstall entry names or which is where the installer puts the product.
// An uninstaller elsewhere removes nothing while the entry, or without it the installer's place, holds the
// product, and says why; with nothing of the product anywhere the other steps still run.
TEST(UninstallProgram, WithoutAppPathTheProductGoesFromWhereItStands) {
    const std::wstring copy = L"C:\\Downloads\\Relocra";
    enum Outcome { Removed, NothingChanged, NoProduct };
    struct Case {
        const char* what;
        bool entry;
        bool product;
        std::wstring program;
        Outcome outcome;
    } cases[] = {
        {"its own folder, which the entry names", true, true, kProgram, Removed},
        {"its own folder, with no entry", false, true, kProgram, Removed},
        {"a copy elsewhere while the entry names the product", true, true, copy + L"\\Uninstall.exe",
         NothingChanged},
        {"a copy elsewhere, no entry, the product where the installer puts it", false, true,
         copy + L"\\Uninstall.exe", NothingChanged},
        {"no product anywhere", true, false, kProgram, NoProduct},
    };
    for (const auto& c : cases) {
        ScopedMachine m(InstalledMachine(false));
        InstallFiles(m);
        if (!c.entry) {
            ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey), ERROR_SUCCESS) << c.what;
        }
        if (!c.product)
            std::filesystem::remove(m.Map(kApp + L"\\Relocra.exe"));
        if (c.program != kProgram) {
            WriteBytes(m.Map(copy + L"\\Relocra.exe"), "product");
            std::filesystem::create_symlink(UNINSTALL_PROGRAM, m.Map(c.program));
        }
        auto before = Tree(m.Map(kApp));

        EXPECT_EQ(uninstall_test::RunProgram(c.program, {L"/S"}), c.outcome == NothingChanged ? 1 : 0)
            << c.what;
        std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
        size_t batches = 0;
        for (const auto& r : platform::RecordedLaunches())
            batches += r.application == kCopiedBatch ? 1 : 0;
        EXPECT_EQ(batches, c.outcome == Removed ? 1u : 0u) << c.what;
        EXPECT_TRUE(std::filesystem::exists(m.Map(kUserFile))) << c.what;
        if (c.outcome == NothingChanged) {
            EXPECT_EQ(Tree(m.Map(kApp)), before) << c.what;
            EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey), c.entry) << c.what;
            EXPECT_TRUE(std::filesystem::exists(m.Map(kDesktopLink))) << c.what;
            EXPECT_TRUE(std::filesystem::exists(m.Map(kCommonData))) << c.what;
            EXPECT_NE(log.find("does not run from the product folder"), std::string::npos) << c.what << log;
            continue;
        }
        if (c.outcome == Removed) {
            // As a silent removal with AppPath leaves it to the batch file.
            EXPECT_EQ(Tree(m.Map(kApp)),
                      (std::set<std::string>{"uninstalleddeldir.bat", "Uninstall.exe", "Uninstall.record",
                                             "config\\", "res\\", "res\\layout\\", "res\\values\\"}))
                << c.what;
            // The folder is unpinned, the program stays pinned.
            EXPECT_EQ(platform::testing::PinnedItems(), std::vector<std::wstring>{kApp + L"\\Relocra.exe"})
                << c.what;
        } else {
            // No folder of the product is known, so its files stay; the walk and the pin removal both say so.
            EXPECT_EQ(Tree(m.Map(kApp)), before) << c.what;
            size_t failures = 0;
            for (size_t at = 0; (at = log.find("Registry::GetValue failed", at)) != std::string::npos; ++at)
                ++failures;
            EXPECT_EQ(failures, 2u) << c.what << log;
            EXPECT_EQ(platform::testing::PinnedItems().size(), 2u) << c.what;
        }
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra")) << c.what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << c.what;
        EXPECT_FALSE(KeyExists(HKEY_USERS, std::wstring(kAliceSid) + L"\\SOFTWARE\\Relocra")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m.Map(kDesktopLink))) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m.Map(kCommonData))) << c.what;
    }
}

// A file of the product that a scanner holds without sharing its deletion, on a machine where the
// uninstaller cannot leave it to the restart (it runs without elevation): the removal, silent or in the
// window, keeps the uninstall entry and AppPath for a later run, starts no batch file, names what is left
// and ends with 1.
TEST(UninstallProgram, FilesThatCannotGoKeepTheUninstallEntry) {
    for (bool window : {false, true}) {
        const char* what = window ? "window" : "silent";
        ScopedMachine m(InstalledMachine().Fact("/elevated", false));
        InstallFiles(m);
        const std::wstring held = kApp + L"\\config\\commoncfg.xml";
        HANDLE scanner =
            CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(scanner, INVALID_HANDLE_VALUE) << what;
        int code = 0;
        std::string report;
        if (window) {
            ScriptedWindow script(m, "click btnUninstall\n"
                                     "wait-page tabContainerMain 2\n"
                                     "click btnExitWithoutRestart\n");
            code = RunUninstall({});
            report = script.Report();
        } else {
            code = RunUninstall({L"/S"});
        }
        CloseHandle(scanner);
        EXPECT_EQ(code, 1) << what << report;
        EXPECT_EQ(report.find("failed"), std::string::npos) << what << report;
        EXPECT_TRUE(std::filesystem::exists(m.Map(held))) << what;
        EXPECT_FALSE(std::filesystem::exists(m.Map(kApp + L"\\Relocra.exe"))) << what;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << what;
        std::wstring appPath;
        EXPECT_TRUE(
            DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", L"AppPath", appPath, KEY_READ))
            << what;
        EXPECT_TRUE(std::filesystem::exists(m.Map(kProgram))) << what;
        for (const auto& r : platform::RecordedLaunches())
            EXPECT_NE(r.application, kCopiedBatch) << what;
        std::string log = platform::testing::ReadBytes(m.Root() / "logs" / "Uninstall.log");
        EXPECT_NE(log.find("the product's files are left in"), std::string::npos) << what << log;
        EXPECT_NE(log.find("commoncfg.xml"), std::string::npos) << what << log;
    }
}

TEST(UninstallProgram, TheWindowRemovesTheProductAndReportsTheReasons) {
    ScopedMachine m(InstalledMachine());
    InstallFiles(m);
    ScriptedWindow window(m, "click cbreason2\n"
                             "click cbreason5\n"
                             "type editother abc\n"
                             "click btnUninstall\n"
                             "wait-page tabContainerMain 2\n"
                             "wait-text txtInstallProgressPercentage 100%\n"
                             "click btnExitWithoutRestart\n");
    EXPECT_EQ(RunUninstall({}), 0);
    std::string report = window.Report();
    EXPECT_EQ(report.find("failed"), std::string::npos) << report;
    EXPECT_NE(report.find("ok click btnExitWithoutRestart"), std::string::npos) << report;
    auto events = platform::testing::TelemetryEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 992612404);
    EXPECT_EQ(events[0].Find("REASION")->text, "010010");
    EXPECT_EQ(events[0].Find("REMARKS")->text, "abc");
    EXPECT_EQ(events[0].Find("VERSION")->text, "2.0.0.1");
    // Everything but the batch file, the running program and its record went, folders included; the batch
    // file was started beside it. The folder is unpinned, the program stays pinned.
    EXPECT_EQ(Tree(m.Map(kApp)),
              (std::set<std::string>{"uninstalleddeldir.bat", "Uninstall.exe", "Uninstall.record"}));
    EXPECT_EQ(platform::testing::PinnedItems(), std::vector<std::wstring>{kApp + L"\\Relocra.exe"});
    EXPECT_TRUE(std::filesystem::exists(m.Map(kCopiedBatch)));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra"));
    EXPECT_FALSE(KeyExists(HKEY_USERS, std::wstring(kAliceSid) + L"\\SOFTWARE\\Relocra"));
    EXPECT_FALSE(std::filesystem::exists(m.Map(kCommonData)));
    EXPECT_FALSE(std::filesystem::exists(m.Map(kDesktopLink)));
    EXPECT_TRUE(std::filesystem::exists(m.Map(kUserFile)));
}

// AppPath names another product's folder that holds an uninstaller under the usual name (in any letter
// case), or even a program named like ours: the product's uninstaller, which runs from its own folder,
// empties no folder but that one.
TEST(UninstallProgram, AnAppPathNamingAnotherProductsFolderIsLeftAlone) {
    const std::wstring notation = L"C:\\Program Files\\Notation";
    struct Case {
        const char* what;
        std::vector<const wchar_t*> files;
    } cases[] = {
        {"its program and Uninstall.exe", {L"notation.exe", L"Uninstall.exe"}},
        {"its program and uninstall.exe", {L"notation.exe", L"uninstall.exe"}},
        {"a program named like ours", {L"Relocra.exe", L"Uninstall.exe"}},
    };
    for (const auto& c : cases) {
        ScopedMachine m(InstalledMachine(false).RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", notation));
        InstallFiles(m);
        for (const wchar_t* file : c.files)
            WriteBytes(m.Map(notation + L"\\" + file), "MZ notation");
        WriteBytes(m.Map(notation + L"\\data\\user-notes.txt"), "the user's notes");
        WriteBytes(m.Map(notation + L"\\uninstalleddeldir.bat"), "@echo off\r\n");
        auto before = Tree(m.Map(notation));

        // It removes no files, so it removes no entry either, and says it removed nothing.
        EXPECT_EQ(RunUninstall({L"/S"}), 1) << c.what;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra")) << c.what;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey)) << c.what;

        EXPECT_EQ(Tree(m.Map(notation)), before) << c.what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(notation + L"\\data\\user-notes.txt")),
                  "the user's notes")
            << c.what;
        for (const auto& r : platform::RecordedLaunches())
            EXPECT_EQ(r.application.find(L"uninstalleddeldir.bat"), std::wstring::npos) << c.what;
        EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Program Files\\uninstalleddeldir.bat"))) << c.what;
        platform::testing::RestartMachine();
        EXPECT_EQ(Tree(m.Map(notation)), before) << c.what;
    }
}

} // namespace uninstall_program_test

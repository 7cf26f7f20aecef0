// The installer program run as a child process on a machine: exit codes, the silent installation,
// upgrades over an earlier version and the guard on deep deletes.
#include <gtest/gtest.h>

#include "ProcessHelpers.h"
#include "SetupTestKit.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using namespace setup_test;

namespace {

const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Relocra";
const wchar_t* kDesktop = L"C:\\Users\\Public\\Desktop";

std::string Utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The old uninstaller: it waits a little, so that only a caller that waits sees its mark, then notes
// its arguments in C:\uninstall-ran.txt.
const char* kUninstallScript =
    "#!/bin/sh\nsleep 0.3\necho \"$@\" > \"$RELOCRA_MACHINE/drives/C/uninstall-ran.txt\"\n";

// The files of the folders an installation may touch, by their path below the drive.
std::map<std::string, std::string> Drive(const ScopedMachine& m) {
    std::map<std::string, std::string> all;
    for (const wchar_t* root : {L"C:\\Program Files", L"C:\\ProgramData", L"C:\\Apps", L"C:\\Users"})
        for (const auto& [name, bytes] : Tree(m.Map(root)))
            all[Utf8(root) + "\\" + name] = bytes;
    return all;
}

} // namespace

TEST(SetupProgram, ExitCodesFollowTheCommandLineAndTheEnterpriseFramework) {
    const std::wstring wow = L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\Kestra";
    const std::wstring native = L"HKLM\\SOFTWARE\\QUARION\\Vireo5.0\\Composites\\Framework";
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        std::wstring key; // a framework key to seed, empty for none
        bool withValue;   // with its "InstallPath"
        int code;
        bool installs;
    } cases[] = {
        {"three items", {kPayload, L"2.0.0.1"}, L"", false, -1, false},
        {"framework under WOW6432Node", {kPayload, L"2.0.0.1", L"silent"}, wow, true, 2, false},
        {"framework only under the native key", {kPayload, L"2.0.0.1", L"silent"}, native, true, 1, true},
        {"framework key without InstallPath", {kPayload, L"2.0.0.1", L"silent"}, wow, false, 1, true},
        {"silent", {kPayload, L"2.0.0.1", L"silent"}, L"", false, 1, true},
    };
    for (const auto& c : cases) {
        auto builder = SetupMachine();
        if (!c.key.empty()) {
            if (c.withValue)
                builder.RegString(c.key, L"InstallPath", L"C:\\Program Files\\Vireo");
            else
                builder.RegString(c.key, L"Version", L"5.0");
        }
        ScopedMachine m(builder);
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        EXPECT_EQ(RunSetup(c.args), c.code) << c.what;
        EXPECT_EQ(std::filesystem::exists(m.Map(kProductFolder)), c.installs) << c.what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath") != L"<none>", c.installs) << c.what;
    }
}

TEST(SetupProgram, ASilentFreshInstallCopiesThePayloadAndRegistersTheProduct) {
    ScopedMachine m(SetupMachine());
    InstallSetupProgram(m);
    WritePayload(m, StandardPayload());
    // Leftovers of an earlier installation are cleared first.
    WriteFile(m, std::wstring(kProductFolder) + L"\\stale.dll", "old");
    WriteFile(m, L"C:\\ProgramData\\Vaved\\Relocra\\cache.bin", "old");

    ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1);

    EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload)));
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\ProgramData\\Vaved\\Relocra")));
    const std::wstring exe = std::wstring(kProductFolder) + L"\\Relocra.exe";
    struct Value {
        const wchar_t *key, *name;
        std::wstring data;
    } values[] = {
        {kUninstallKey, L"DisplayName", L"Tessary Desk"},
        {kUninstallKey, L"UninstallString", L"\"" + std::wstring(kProductFolder) + L"\\Uninstall.exe\""},
        {kUninstallKey, L"DisplayIcon", std::wstring(kProductFolder) + L"\\res\\drawable\\Relocra.ico"},
        {kUninstallKey, L"DisplayVersion", L"2.0.0.1"},
        {kUninstallKey, L"Publisher", L"Quarion Co., Ltd."},
        {L"SOFTWARE\\Relocra", L"AppPath", kProductFolder},
        {L"SOFTWARE\\Relocra", L"ProductVersion", L"2.0.0.1"},
        {L"SOFTWARE\\Relocra", L"InstallBy", L"2"}};
    for (const auto& v : values)
        EXPECT_EQ(RegText(v.key, v.name), v.data) << Utf8(v.name);

    for (const std::wstring& folder : {std::wstring(kDesktop), SpecialFolder(CSIDL_PROGRAMS)}) {
        auto link = platform::ReadShellLink(folder + L"\\Tessary Desk.lnk");
        ASSERT_TRUE(link.has_value()) << Utf8(folder);
        EXPECT_EQ(link->target, exe);
        EXPECT_EQ(link->workingDirectory, kProductFolder);
        EXPECT_EQ(link->arguments, L"");
        EXPECT_EQ(link->iconLocation, L"");
    }
    EXPECT_TRUE(LaunchesOf(L"Relocra.exe").empty()); // no mode: the product is not started
}

TEST(SetupProgram, TheUserLanguageNamesTheLinksAndTheProduct) {
    const std::wstring chineseLink = L"\u6cf0\u8428 \u745e.lnk";
    struct Case {
        const char* language;
        bool chinese;
    } cases[] = {{"ZH-CN", true}, {"zh_CN", true}, {"zh-TW", false}, {"zh-Hans-CN", false}};
    for (const auto& c : cases) {
        ScopedMachine m(SetupMachine().Fact("/locale/userLanguage", c.language));
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1) << c.language;
        std::wstring name = c.chinese ? chineseLink : L"Tessary Desk.lnk";
        std::wstring other = c.chinese ? L"Tessary Desk.lnk" : chineseLink;
        EXPECT_TRUE(platform::ReadShellLink(std::wstring(kDesktop) + L"\\" + name)) << c.language;
        EXPECT_TRUE(platform::ReadShellLink(SpecialFolder(CSIDL_PROGRAMS) + L"\\" + name)) << c.language;
        EXPECT_FALSE(platform::ReadShellLink(std::wstring(kDesktop) + L"\\" + other)) << c.language;
        EXPECT_EQ(RegText(kUninstallKey, L"DisplayName"), c.chinese ? L"\u6cf0\u8428\u745e" : L"Tessary Desk")
            << c.language;
    }
}

TEST(SetupProgram, ModesDecideTheDesktopLinkAndTheStartOfTheProduct) {
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        bool elevated;
        bool desktopLink;
        const wchar_t* startArguments; // null: the product is not started
    } cases[] = {
        {"image install", {kPayload, L"2", L"silent", L"2"}, false, false, nullptr},
        {"start after, not elevated", {kPayload, L"2", L"silent", L"1"}, false, true, L"Silent -Admin"},
        {"start after, elevated", {kPayload, L"2", L"silent", L"1"}, true, true, L"Silent"},
        {"mode ignored with six items", {kPayload, L"2", L"silent", L"1", L"x"}, false, true, nullptr},
        {"mode 01 is neither", {kPayload, L"2", L"silent", L"01"}, false, true, nullptr},
        {"mode with a blank is neither", {kPayload, L"2", L"silent", L" 2"}, false, true, nullptr},
    };
    for (const auto& c : cases) {
        ScopedMachine m(SetupMachine().Fact("/elevated", c.elevated));
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        ASSERT_EQ(RunSetup(c.args), 1) << c.what;
        EXPECT_EQ(platform::ReadShellLink(std::wstring(kDesktop) + L"\\Tessary Desk.lnk").has_value(),
                  c.desktopLink)
            << c.what;
        EXPECT_TRUE(platform::ReadShellLink(SpecialFolder(CSIDL_PROGRAMS) + L"\\Tessary Desk.lnk")) << c.what;
        auto starts = LaunchesOf(L"Relocra.exe");
        if (!c.startArguments) {
            EXPECT_TRUE(starts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(starts.size(), 1u) << c.what;
        EXPECT_EQ(starts[0].application, std::wstring(kProductFolder) + L"\\Relocra.exe");
        EXPECT_EQ(starts[0].verb, L"runas");
        EXPECT_TRUE(starts[0].elevated);
        EXPECT_EQ(starts[0].commandLine, c.startArguments) << c.what;
        // Not the product folder: the program would hold it against the next upgrade.
        EXPECT_EQ(starts[0].workingDirectory, FolderOutsideProduct());
        EXPECT_EQ(starts[0].showWindow, SW_HIDE);
    }
}

TEST(SetupProgram, AnUpgradeRunsTheOldUninstallerAndReplacesTheOldFiles) {
    struct Case {
        const char* what;
        std::wstring appPath;
        const wchar_t* expectedSwitches;
        bool hadDesktopLink;
    } cases[] = {
        {"usual product folder, with a desktop link", kProductFolder,
         L"\\S uninstallBeforeInstall deleteRootPath", true},
        {"usual product folder, links deleted", kProductFolder, L"\\S uninstallBeforeInstall deleteRootPath",
         false},
    };
    for (const auto& c : cases) {
        auto builder = SetupMachine()
                           .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", c.appPath)
                           .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1");
        ScopedMachine m(builder);
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        WriteFile(m, c.appPath + L"\\Relocra.exe", "MZ old");
        WriteFile(m, c.appPath + L"\\obsolete.dll", "old");
        WriteFile(m, c.appPath + L"\\Uninstall.exe", kUninstallScript, true);
        if (c.hadDesktopLink)
            WriteFile(m, std::wstring(kDesktop) + L"\\Relocra.lnk", "old link");

        ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1) << c.what;

        auto runs = LaunchesOf(L"Uninstall.exe");
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_EQ(runs[0].commandLine, L"\"" + c.appPath + L"\\Uninstall.exe\" " + c.expectedSwitches);
        EXPECT_EQ(runs[0].creationFlags & CREATE_NO_WINDOW, static_cast<DWORD>(CREATE_NO_WINDOW));
        // It was waited for: its mark is there when the installer has ended.
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\uninstall-ran.txt")),
                  "\\S uninstallBeforeInstall deleteRootPath\n");
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload))) << c.what;
        EXPECT_EQ(platform::ReadShellLink(std::wstring(kDesktop) + L"\\Tessary Desk.lnk").has_value(),
                  c.hadDesktopLink)
            << c.what;
        EXPECT_TRUE(platform::ReadShellLink(SpecialFolder(CSIDL_PROGRAMS) + L"\\Tessary Desk.lnk")) << c.what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"2.0.0.1");
    }
}

TEST(SetupProgram, AnUpgradeOverTheInstallRootCopiesThereAndDeletesNothing) {
    const std::wstring root = L"C:\\Program Files\\Quarion";
    ScopedMachine m(SetupMachine()
                        .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", root)
                        .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1"));
    InstallSetupProgram(m);
    WritePayload(m, StandardPayload());
    WriteFile(m, root + L"\\Relocra.exe", "MZ old");
    WriteFile(m, root + L"\\Keelhouse\\Faultnote.exe", "another product of the maker");
    WriteFile(m, root + L"\\Uninstall.exe", kUninstallScript, true);

    ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1);

    auto runs = LaunchesOf(L"Uninstall.exe");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].commandLine, L"\"" + root + L"\\Uninstall.exe\" \\S uninstallBeforeInstall");
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(root + L"\\Keelhouse\\Faultnote.exe")),
              "another product of the maker");
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(root + L"\\Relocra.exe")), "MZ relocra main program");
    EXPECT_FALSE(std::filesystem::exists(m.Map(kProductFolder)));
    EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), root);
}

TEST(SetupProgram, DeepDeletesSpareRootsSystemFoldersAndForeignFolders) {
    struct Case {
        const char* what;
        std::wstring appPath;
        std::wstring keptFile;
        bool holdsProgram; // the folder holds a "Relocra.exe", so only the guard on places spares it
    } cases[] = {
        {"drive root", L"C:\\", L"C:\\keep.txt", true},
        {"Program Files", L"C:\\Program Files", L"C:\\Program Files\\Other\\keep.txt", true},
        {"a profile", L"C:\\Users\\Alice", L"C:\\Users\\Alice\\Documents\\keep.txt", true},
        {"a folder without the product", L"C:\\Data", L"C:\\Data\\keep.txt", false},
    };
    for (const auto& c : cases) {
        ScopedMachine m(SetupMachine().RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", c.appPath));
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        WriteFile(m, c.keptFile, "keep");
        if (c.holdsProgram)
            WriteFile(m, (c.appPath.back() == L'\\' ? c.appPath : c.appPath + L"\\") + L"Relocra.exe", "MZ");
        ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1) << c.what;
        EXPECT_EQ(platform::testing::ReadBytes(m.Map(c.keptFile)), "keep") << c.what;
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload))) << c.what;
    }
}

// An old AppPath spelled with a trailing dot or blank, or as an 8.3 alias, names the folder Windows
// reaches: the install root, Program Files, the system folder. None of them is deleted.
TEST(SetupProgram, AnUpgradeJudgesTheOldFolderOnTheFolderItReallyNames) {
    ScopedMachine m(SetupMachine());
    InstallSetupProgram(m);
    WritePayload(m, StandardPayload());
    const std::vector<std::wstring> kept = {L"C:\\Program Files\\Quarion\\Keelhouse\\Faultnote.exe",
                                            L"C:\\Program Files\\Other\\other.exe",
                                            L"C:\\Windows\\System32\\kernel32.dll"};
    for (const auto& file : kept)
        WriteFile(m, file, "keep");
    // Each folder holds a main program, so only the guard on places spares it.
    for (const wchar_t* folder : {L"C:\\Program Files\\Quarion", L"C:\\Program Files", L"C:\\Windows"})
        WriteFile(m, std::wstring(folder) + L"\\Relocra.exe", "MZ");
    for (const wchar_t* appPath : {L"C:\\Program Files\\Quarion.", L"C:\\PROGRA~1 .", L"C:\\WINDOWS."}) {
        std::string what = Utf8(appPath);
        ASSERT_TRUE(DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", L"AppPath", appPath,
                                           KEY_ALL_ACCESS));
        ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1) << what;
        for (const auto& file : kept)
            EXPECT_EQ(platform::testing::ReadBytes(m.Map(file)), "keep") << what;
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload))) << what;
    }
}

// A payload folder that is missing, empty or without the main program would leave the machine with
// no product at all: nothing is removed or registered, the old uninstaller is not run, and the exit
// code says the installation did not run.
TEST(SetupProgram, AnUpgradeWithoutAPayloadKeepsTheInstalledProduct) {
    ScopedMachine m(SetupMachine()
                        .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", kProductFolder)
                        .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1"));
    InstallSetupProgram(m);
    WriteFile(m, std::wstring(kProductFolder) + L"\\Relocra.exe", "MZ old");
    WriteFile(m, std::wstring(kProductFolder) + L"\\Uninstall.exe", kUninstallScript, true);
    std::filesystem::create_directories(m.Map(L"C:\\EmptyPayload"));
    WriteFile(m, L"C:\\PartialPayload\\config\\commoncfg.xml", "<cfg/>");
    auto before = Tree(m.Map(kProductFolder));
    for (const wchar_t* payload : {L"C:\\NoSuchPayload", L"C:\\EmptyPayload", L"C:\\PartialPayload"}) {
        for (const wchar_t* mode : {L"silent", L"window"}) {
            std::string what = Utf8(payload) + " " + Utf8(mode);
            EXPECT_EQ(RunSetup({payload, L"1.2.3", mode}), -1) << what;
            EXPECT_EQ(Tree(m.Map(kProductFolder)), before) << what;
            EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"), L"1.0.0.1") << what;
            EXPECT_EQ(RegText(kUninstallKey, L"DisplayVersion"), L"<none>") << what;
            EXPECT_TRUE(LaunchesOf(L"Uninstall.exe").empty()) << what;
        }
    }
}

TEST(SetupProgram, AFileNamedOutsideTheAnsiCodePageIsInstalledAndKeptInThePayload) {
    ScopedMachine m(SetupMachine().CodePage(1252));
    InstallSetupProgram(m);
    auto payload = StandardPayload();
    payload[L"\u041f\u0440\u0438\u0432\u0435\u0442.txt"] = "hello";
    WritePayload(m, payload);
    ASSERT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1);
    auto installed = Tree(m.Map(kProductFolder));
    EXPECT_EQ(installed, Tree(m.Map(kPayload)));
    EXPECT_EQ(installed.size(), payload.size());
}

// A payload at or under a folder the installation clears before it copies (the old product folder on an
// upgrade; the product folder and the common-data folder on a fresh install), in any spelling that
// reaches it, or one that holds such a folder: the installation is refused before anything is removed.
TEST(SetupProgram, APayloadInAFolderTheInstallationClearsIsRefused) {
    const std::wstring data = L"C:\\ProgramData\\Vaved\\Relocra";
    struct Case {
        const char* what;
        std::wstring appPath;  // empty: a fresh install
        std::wstring payload;  // where the payload's files are
        std::wstring argument; // how the command line names it; empty: as it is
        const wchar_t* mode;
    } cases[] = {
        {"fresh, the product folder", L"", kProductFolder, L"", L"silent"},
        {"fresh, under the product folder", L"", std::wstring(kProductFolder) + L"\\setup", L"", L"silent"},
        {"fresh, under the common data", L"", data + L"\\pkg", L"", L"silent"},
        {"fresh, under the common data, window", L"", data + L"\\pkg", L"", L"window"},
        {"fresh, other case and a trailing dot", L"", data + L"\\pkg",
         L"c:\\PROGRAMDATA\\vaved\\relocra\\PKG.", L"silent"},
        {"fresh, with the \\\\?\\ prefix", L"", data + L"\\pkg", L"\\\\?\\" + data + L"\\pkg", L"silent"},
        {"fresh, through a link", L"", data + L"\\pkg", L"C:\\Linked", L"silent"},
        {"fresh, the install root holding the product folder", L"", L"C:\\Program Files\\Quarion", L"",
         L"silent"},
        {"upgrade, under the old folder", kProductFolder, std::wstring(kProductFolder) + L"\\update", L"",
         L"silent"},
        {"upgrade, an old folder elsewhere", L"C:\\Apps\\Relocra", L"C:\\Apps\\Relocra\\new", L"", L"silent"},
        {"upgrade, the old folder, window", L"C:\\Apps\\Relocra", L"C:\\Apps\\Relocra", L"", L"window"},
    };
    for (const auto& c : cases) {
        auto builder = SetupMachine();
        if (!c.appPath.empty())
            builder.RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", c.appPath)
                .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1");
        ScopedMachine m(builder);
        InstallSetupProgram(m);
        if (!c.appPath.empty()) {
            WriteFile(m, c.appPath + L"\\Relocra.exe", "MZ old");
            WriteFile(m, c.appPath + L"\\Uninstall.exe", kUninstallScript, true);
        } else {
            WriteFile(m, std::wstring(kProductFolder) + L"\\stale.dll", "left over");
            WriteFile(m, data + L"\\cache.bin", "left over");
        }
        for (const auto& [name, bytes] : StandardPayload())
            WriteFile(m, c.payload + L"\\" + name, bytes);
        if (c.argument == L"C:\\Linked")
            std::filesystem::create_directory_symlink(m.Map(c.payload), m.Map(c.argument));
        auto before = Drive(m);
        std::wstring argument = c.argument.empty() ? c.payload : c.argument;

        EXPECT_EQ(RunSetup({argument, L"2.0.0.1", c.mode}), -1) << c.what;

        EXPECT_EQ(Drive(m), before) << c.what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), c.appPath.empty() ? L"<none>" : c.appPath)
            << c.what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"ProductVersion"),
                  c.appPath.empty() ? L"<none>" : L"1.0.0.1")
            << c.what;
        EXPECT_EQ(RegText(kUninstallKey, L"DisplayVersion"), L"<none>") << c.what;
        EXPECT_TRUE(LaunchesOf(L"Uninstall.exe").empty()) << c.what;
    }
}

// Folders that only begin like the cleared ones are no part of them: the payload there is installed.
TEST(SetupProgram, APayloadBesideTheClearedFoldersIsInstalled) {
    for (const wchar_t* payload :
         {L"C:\\ProgramData\\Vaved\\RelocraSetup", L"C:\\Program Files\\Quarion\\Relocra2",
          L"C:\\ProgramData\\Vaved\\Relocra.pkg"}) {
        std::string what = Utf8(payload);
        ScopedMachine m(SetupMachine());
        InstallSetupProgram(m);
        for (const auto& [name, bytes] : StandardPayload())
            WriteFile(m, std::wstring(payload) + L"\\" + name, bytes);
        EXPECT_EQ(RunSetup({payload, L"2.0.0.1", L"silent"}), 1) << what;
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(payload))) << what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kProductFolder) << what;
    }
}

// AppPath names another product's folder, which holds that product's program and an uninstaller under the
// name many products give theirs (in any letter case): it is not taken for the old version. Its uninstaller
// is not run and nothing in it is touched; the new version is installed in the product folder.
TEST(SetupProgram, AnUpgradeLeavesAnotherProductsFolderThatAppPathNamesAlone) {
    const std::wstring notation = L"C:\\Program Files\\Notation";
    for (const wchar_t* uninstaller : {L"Uninstall.exe", L"uninstall.exe"}) {
        std::string what = Utf8(uninstaller);
        ScopedMachine m(SetupMachine()
                            .RegString(L"HKLM\\SOFTWARE\\Relocra", L"AppPath", notation)
                            .RegString(L"HKLM\\SOFTWARE\\Relocra", L"ProductVersion", L"1.0.0.1"));
        InstallSetupProgram(m);
        WritePayload(m, StandardPayload());
        WriteFile(m, notation + L"\\notation.exe", "MZ notation");
        WriteFile(m, notation + L"\\" + uninstaller, kUninstallScript, true);
        WriteFile(m, notation + L"\\data\\user-notes.txt", "the user's notes");
        auto before = Tree(m.Map(notation));

        EXPECT_EQ(RunSetup({kPayload, L"2.0.0.1", L"silent"}), 1) << what;

        EXPECT_EQ(Tree(m.Map(notation)), before) << what;
        EXPECT_TRUE(LaunchesOf(uninstaller).empty()) << what;
        EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\uninstall-ran.txt"))) << what;
        EXPECT_EQ(Tree(m.Map(kProductFolder)), Tree(m.Map(kPayload))) << what;
        EXPECT_EQ(RegText(L"SOFTWARE\\Relocra", L"AppPath"), kProductFolder) << what;
    }
}

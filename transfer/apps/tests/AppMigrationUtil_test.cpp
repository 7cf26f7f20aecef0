#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "AppMigrationUtil.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "platform/launcher.h"
#include "winerror.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder Pc(bool elevated) {
    return MachineBuilder().Fact("/elevated", elevated);
}

void Install(const ScopedMachine& m, const std::wstring& path, const std::string& bytes, bool executable) {
    platform::testing::WriteBytes(m.Map(path), bytes);
    if (executable)
        std::filesystem::permissions(m.Map(path), std::filesystem::perms::owner_all);
}

// A stand-in installer that waits for the test's gate, then writes its arguments and folder.
const char* kGatedInstaller = "#!/bin/sh\n"
                              "while [ ! -f \"$RELOCRA_MACHINE/gate\" ]; do sleep 0.02; done\n"
                              "echo \"$@\" > \"$RELOCRA_MACHINE/args.txt.part\"\n"
                              "pwd -P >> \"$RELOCRA_MACHINE/args.txt.part\"\n"
                              "mv \"$RELOCRA_MACHINE/args.txt.part\" \"$RELOCRA_MACHINE/args.txt\"\n";

} // namespace

TEST(AppMigrationUtil, UrlEncodeKeepsTheUnreservedCharactersAndEncodesEveryOtherByte) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"WeChat", "WeChat"},
        {"Tencent QQ", "Tencent%20QQ"},
        {"Caf\xc3\xa9", "Caf%C3%A9"},
        {"-._~", "-._~"},
        {"a+b", "a%2Bb"},
        {"AZaz09", "AZaz09"},
        {"/?&=%", "%2F%3F%26%3D%25"},
        {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppMigrationUtil::UrlEncode(c.in), c.out) << c.in;
}

TEST(AppMigrationUtil, RandomStringsAreDecimalDigitsOfTheAskedLength) {
    ScopedMachine m;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string s = AppMigrationUtil::GenerateRandomString(4);
        ASSERT_EQ(s.size(), 4u);
        for (char c : s)
            EXPECT_TRUE(c >= '0' && c <= '9') << s;
        seen.insert(s);
    }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(AppMigrationUtil::GenerateRandomString(0), "");
}

TEST(AppMigrationUtil, NoRandomNumbersGiveNoRandomString) {
    ScopedMachine m;
    platform::testing::ClearCaptured("logger");
    platform::testing::FailNext("CryptGenRandom", static_cast<DWORD>(NTE_FAIL));
    EXPECT_EQ(AppMigrationUtil::GenerateRandomString(4), "");
    EXPECT_TRUE(apps_test::Logged(L"GenerateRandomString, no random numbers", 4));
    // The next draw has its numbers again.
    EXPECT_EQ(AppMigrationUtil::GenerateRandomString(4).size(), 4u);
}

TEST(AppMigrationUtil, OnlyAnElevatedAdministratorPassesTheCheck) {
    {
        ScopedMachine m(Pc(true));
        EXPECT_TRUE(AppMigrationUtil::PsVerifyAdminPrivilege());
    }
    {
        ScopedMachine m(Pc(false));
        EXPECT_FALSE(AppMigrationUtil::PsVerifyAdminPrivilege());
    }
}

TEST(AppMigrationUtil, TheInstallerStartsHiddenInItsFolderWithAdminUnlessElevated) {
    const std::wstring installer = L"C:\\ProgramData\\Vaved\\Relocra\\WeChat Setup.exe";
    const std::wstring folder = L"C:\\ProgramData\\Vaved\\Relocra";
    struct Case {
        bool elevated;
        std::wstring parameters;
        bool started;
        std::wstring recorded;
    } cases[] = {
        {false, L"/S", true, L"/S -Admin"},
        {true, L"/S", true, L"/S"},
        {false, L"", true, L" -Admin"},
        {true, std::wstring(259, L'p'), true, std::wstring(259, L'p')},
        {true, std::wstring(260, L'p'), false, L""},
        {false, std::wstring(252, L'p'), true, std::wstring(252, L'p') + L" -Admin"},
        {false, std::wstring(253, L'p'), false, L""}, // with " -Admin" it no longer fits
    };
    for (const auto& c : cases) {
        ScopedMachine m(Pc(c.elevated));
        Install(m, installer, "MZ", false);
        EXPECT_EQ(AppMigrationUtil::RunInstaller(installer.c_str(), c.parameters.c_str(), false), c.started)
            << c.parameters.size();
        auto launches = platform::RecordedLaunches();
        if (!c.started) {
            EXPECT_TRUE(launches.empty());
            continue;
        }
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].api, "ShellExecuteExW");
        EXPECT_EQ(launches[0].application, installer);
        EXPECT_EQ(launches[0].verb, L"");
        EXPECT_EQ(launches[0].commandLine, c.recorded);
        EXPECT_EQ(launches[0].workingDirectory, folder);
        EXPECT_EQ(launches[0].showWindow, 0); // SW_HIDE
    }
    ScopedMachine m(Pc(true));
    EXPECT_FALSE(AppMigrationUtil::RunInstaller(L"C:\\Nowhere\\setup.exe", L"/S", false));
    EXPECT_FALSE(AppMigrationUtil::RunInstaller(installer.c_str(), nullptr, false)); // not installed here
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST(AppMigrationUtil, TheInstallerIsWaitedForOnlyWhenAsked) {
    ScopedMachine m(Pc(false));
    const std::wstring installer = L"C:\\ProgramData\\Vaved\\Relocra\\setup.exe";
    Install(m, installer, kGatedInstaller, true);
    // Not waited for: the call returns while the installer still waits for the gate.
    ASSERT_TRUE(AppMigrationUtil::RunInstaller(installer.c_str(), L"/S", false));
    EXPECT_FALSE(std::filesystem::exists(m.Root() / "args.txt"));
    platform::testing::WriteBytes(m.Root() / "gate", "");
    for (int i = 0; i < 3000 && !std::filesystem::exists(m.Root() / "args.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string expected =
        "/S -Admin\n" + std::filesystem::canonical(m.Map(L"C:\\ProgramData\\Vaved\\Relocra")).string() + "\n";
    EXPECT_EQ(platform::testing::ReadBytes(m.Root() / "args.txt"), expected);
    EXPECT_TRUE(platform::RecordedLaunches().at(0).real);

    // Waited for: when the call returns, the installer has finished.
    std::filesystem::remove(m.Root() / "args.txt");
    ASSERT_TRUE(AppMigrationUtil::RunInstaller(installer.c_str(), L"/S", true));
    EXPECT_EQ(platform::testing::ReadBytes(m.Root() / "args.txt"), expected);
}

// The stand-in installer, saved as a download saves it (no execute bit) under the application's name,
// really runs and installs that application on the machine.
TEST(AppMigrationUtil, TheStandInInstallerInstallsTheApplicationNamedAfterItsFile) {
    ScopedMachine m(Pc(false));
    const std::wstring installer = L"C:\\ProgramData\\Vaved\\Relocra\\Example App.exe";
    const std::string bytes = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(bytes.empty());
    Install(m, installer, bytes, false);
    EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(L"Example App"));
    ASSERT_TRUE(AppMigrationUtil::RunInstaller(installer.c_str(), L"/S", true));
    EXPECT_TRUE(AppQueryMgr::GetInstance().SearchInstallApp(L"Example App"));
    EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(L"Example"));
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(launches[0].real);
}

#include <string>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"
#include "windows.h"

using identity_test::HasDebugLine;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kUserLoginGuide = L"HKCU\\SOFTWARE\\Orvane\\QRLoginGuide";
const wchar_t* kCurrentVersion = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(SystemEnvironmentBios, VersionsArePaddedToTwoDigitParts) {
    struct Case {
        const wchar_t* bios;
        const char* padded;
        const char* cut;
    } cases[] = {
        {L"1.05", "01.05", "1.05"}, {L"1.5", "01.05", "1.5"},
        {L"10.5", "10.05", "10.5"}, {L"1.05.3", "01.05", "1.05"},
        {L"1.5a", "01.5a", "1.5a"}, {L"105", "105", "105"},
        {L"1.", "01.", "1."},       {L"", "", ""},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().SmBios("biosVersion", c.bios));
        EXPECT_EQ(SystemEnvironment::GetBIOSVersion(true), c.padded) << std::wstring(c.bios);
        EXPECT_EQ(SystemEnvironment::GetBIOSVersion(false), c.cut) << std::wstring(c.bios);
    }
    // A text that does not fit the 128-character buffer is dropped.
    ScopedMachine m(MachineBuilder().SmBios("biosVersion", std::wstring(128, L'7')));
    EXPECT_EQ(SystemEnvironment::GetBIOSVersion(false), "");
    EXPECT_TRUE(HasDebugLine(L"strcpy_s byteArray fail(SystemEnvironment::GetBIOSVersion)\n"));
}

TEST(SystemEnvironmentBios, TheFirmwareTablesGiveTheRawVersion) {
    std::string out = "stale";
    {
        ScopedMachine m(MachineBuilder().SmBios("biosVersion", L"2.31.7"));
        EXPECT_TRUE(SystemEnvironment::GetBIOSVersion(out));
        EXPECT_EQ(out, "2.31.7");
    }
    ScopedMachine none(MachineBuilder().WithoutSmBios());
    EXPECT_FALSE(SystemEnvironment::GetBIOSVersion(out));
    EXPECT_EQ(out, "");
}

TEST(SystemEnvironmentLoginGuide, TheProtocolNeedsVersionNine) {
    struct Case {
        const wchar_t* version; // null: absent
        bool ok;
    } cases[] = {{L"9", true},     {L"12", true},   {L" 10abc", true}, {L"8", false},
                 {nullptr, false}, {L"abc", false}, {L"", false},      {L"4294967296", false}};
    for (const Case& c : cases) {
        MachineBuilder builder;
        builder.RegString(kUserLoginGuide, L"Protocol", L"tms2");
        if (c.version)
            builder.RegString(kUserLoginGuide, L"ProtocolVer", c.version);
        ScopedMachine m(builder);
        EXPECT_EQ(SystemEnvironment::ProtocolVerIsOK(), c.ok) << (c.version ? c.version : L"(absent)");
        EXPECT_EQ(SystemEnvironment::JudgeWithOutTms(), c.ok ? "tms2" : "0");
    }
    // Another user's values are not the console user's.
    ScopedMachine other(MachineBuilder().RegString(
        L"HKU\\S-1-5-21-1-2-3-1002\\SOFTWARE\\Orvane\\QRLoginGuide", L"ProtocolVer", L"12"));
    EXPECT_FALSE(SystemEnvironment::ProtocolVerIsOK());
}

TEST(SystemEnvironmentSwitches, DefaultsAndValues) {
    {
        ScopedMachine m;
        EXPECT_EQ(SystemEnvironment::GetIntelegentMode(), "1");
        EXPECT_EQ(SystemEnvironment::GetUserJoinPlan(), L"0");
        EXPECT_EQ(SystemEnvironment::GetUserFireWallPlan(), "0");
        EXPECT_EQ(SystemEnvironment::JudgeWithOutTms(), "0");
        EXPECT_EQ(SystemEnvironment::GetOSReleaseId(), "2009");
    }
    ScopedMachine m(
        MachineBuilder()
            .RegString(L"HKLM\\Software\\Orvane\\KVAPowerManager", L"PowerManagerIntellMode", L"3")
            .RegString(kUserLoginGuide, L"Capture", L"1")
            .RegString(L"HKLM\\SOFTWARE\\Orvane\\QRLoginGuide", L"Fireware", L"2"));
    EXPECT_EQ(SystemEnvironment::GetIntelegentMode(), "3");
    EXPECT_EQ(SystemEnvironment::GetUserJoinPlan(), L"1");
    EXPECT_EQ(SystemEnvironment::GetUserFireWallPlan(), "2");
    for (bool on : {true, false}) {
        EXPECT_TRUE(SystemEnvironment::SetUserJoinPlanSwitch(on));
        std::wstring value;
        EXPECT_TRUE(DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvane\\QRLoginGuide",
                                           L"LogSwitch", value, KEY_ALL_ACCESS));
        EXPECT_EQ(value, on ? L"1" : L"0");
    }
}

TEST(SystemEnvironmentSwitches, PowerValuesAndTheCrashDumpType) {
    const wchar_t* power = L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Power";
    const wchar_t* crash = L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\CrashControl";
    ScopedMachine m(MachineBuilder()
                        .RegDword(power, L"HiberbootEnabled", 1)
                        .RegString(power, L"Text", L"1")
                        .RegDword(crash, L"CrashDumpEnabled", 3));
    EXPECT_EQ(SystemEnvironment::GetPerfRegisterIntValue(L"HiberbootEnabled"), 1u);
    EXPECT_EQ(SystemEnvironment::GetPerfRegisterIntValue(L"Text"), 0xFFFFFFFFu);
    EXPECT_EQ(SystemEnvironment::GetPerfRegisterIntValue(L"Missing"), 0xFFFFFFFFu);

    DWORD type = 0;
    SystemEnvironment::SetKernelDumpType();
    ASSERT_TRUE(DE::Registry::GetValue(HKEY_LOCAL_MACHINE,
                                       L"SYSTEM\\CurrentControlSet\\Control\\CrashControl",
                                       L"CrashDumpEnabled", type, KEY_ALL_ACCESS));
    EXPECT_EQ(type, 2u);
    DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\CrashControl",
                           L"CrashDumpEnabled", 7, KEY_ALL_ACCESS);
    SystemEnvironment::SetKernelDumpType();
    ASSERT_TRUE(DE::Registry::GetValue(HKEY_LOCAL_MACHINE,
                                       L"SYSTEM\\CurrentControlSet\\Control\\CrashControl",
                                       L"CrashDumpEnabled", type, KEY_ALL_ACCESS));
    EXPECT_EQ(type, 7u);
}

TEST(SystemEnvironmentWindows11, TheBuildBoundary) {
    struct Case {
        const wchar_t* build;
        bool windows11;
    } cases[] = {
        {L"19045", false},
        {L"21999", false},
        {L"0", false},
        {L"22000", true},
        {L"22631", true},
        // What cannot be read counts as Windows 11.
        {L"", true},
        {L"abc", true},
        {L"-1", true},
        {L"99999999999999999999", true},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().RegString(kCurrentVersion, L"CurrentBuildNumber", c.build));
        EXPECT_EQ(SystemEnvironment::IsWindows11System(), c.windows11) << std::wstring(c.build);
        EXPECT_EQ(SystemEnvironment::GetWindowsVersion(),
                  c.windows11 ? WINDOWS_VERSION_11 : WINDOWS_VERSION_BEFORE_11);
    }
}

TEST(SystemEnvironmentForwards, TheOSFactsComeFromTheMachine) {
    ScopedMachine m(MachineBuilder().OsBuild(22631, 2861, L"ni_release"));
    ReloadIdentity();
    EXPECT_EQ(SystemEnvironment::GetOSBuildVersion(), "22631.2861");
    EXPECT_EQ(SystemEnvironment::GetOSBuildBranch(), "ni_release");
    EXPECT_EQ(SystemEnvironment::GetOSVersion(), "Windows 10 Pro");
}

} // namespace

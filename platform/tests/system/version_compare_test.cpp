#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// Whether the system is at least major.minor with service pack sp, as callers ask it.
bool AtLeast(DWORD major, DWORD minor, WORD sp) {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = sp;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

} // namespace

TEST(VersionCompare, MajorMinorAndServicePackCompareAsOneVersion) {
    struct Case {
        DWORD systemMajor, systemMinor;
        DWORD major, minor;
        WORD sp;
        bool holds;
    } cases[] = {
        {10, 0, 6, 0, 0, true},   {10, 0, 10, 0, 0, true}, {10, 0, 10, 1, 0, false},
        {10, 0, 11, 0, 0, false}, {6, 1, 6, 0, 5, true}, // a higher minor outweighs the service pack
        {6, 0, 6, 0, 1, false},   {5, 1, 6, 0, 0, false},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().Fact("/os/major", c.systemMajor).Fact("/os/minor", c.systemMinor));
        EXPECT_EQ(AtLeast(c.major, c.minor, c.sp), c.holds)
            << c.systemMajor << "." << c.systemMinor << " vs " << c.major << "." << c.minor << " sp" << c.sp;
        if (!c.holds) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        }
    }
}

// Token sessions and privileges: only a process running as SYSTEM moves a token to another session;
// the debug privilege is an elevated token's.
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"
#include "winnt_exceptions.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(PrivilegesTest, ChangingATokensSessionTakesSystem) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "SYSTEM" : "user");
        ScopedMachine machine(MachineBuilder().Fact("/isService", system).Fact("/consoleSessionId", 2));
        HANDLE token = nullptr, copy = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), 0xF00FF, &token));
        ASSERT_TRUE(
            DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy));
        DWORD session = 5;
        BOOL changed = SetTokenInformation(copy, TokenSessionId, &session, sizeof(session));
        EXPECT_EQ(changed != FALSE, system);
        if (!system) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
        }
        DWORD now = 0, size = 0;
        ASSERT_TRUE(GetTokenInformation(copy, TokenSessionId, &now, sizeof(now), &size));
        EXPECT_EQ(now, system ? 5u : 2u);
        CloseHandle(copy);
        CloseHandle(token);
    }
}

TEST(PrivilegesTest, TheDebugPrivilegeIsAnElevatedTokens) {
    for (bool elevated : {false, true}) {
        SCOPED_TRACE(elevated ? "elevated" : "filtered");
        ScopedMachine machine(MachineBuilder().Fact("/elevated", elevated));
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid));
        EXPECT_EQ(privileges.Privileges[0].Luid.LowPart, 20u);
        EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr));
        EXPECT_EQ(GetLastError(),
                  elevated ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
        CloseHandle(token);
        LUID luid{};
        EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &luid));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    }
}

} // namespace

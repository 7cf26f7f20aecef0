#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace tokens_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kUserSid = L"S-1-5-21-7-8-9-1001";

MachineBuilder Machine(bool elevated, bool service) {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .User(L"Alice", kUserSid)
        .Fact("/elevated", elevated)
        .Fact("/isService", service)
        .Fact("/consoleSessionId", 2);
}

// The Administrators alias as callers build it.
struct AdminsSid {
    AdminsSid() {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                             0, 0, 0, 0, 0, &sid));
    }
    ~AdminsSid() { FreeSid(sid); }
    PSID sid = nullptr;
};

DWORD DwordInfo(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD value = 0xFFFF;
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token, what, &value, sizeof(value), &size)) << what;
    EXPECT_EQ(size, sizeof(DWORD));
    return value;
}

} // namespace

TEST(Tokens, AdministratorsFollowTheProcesssElevation) {
    struct Case {
        bool elevated, service;
        BOOL admin;
        DWORD session;
    } cases[] = {{false, false, FALSE, 2}, {true, false, TRUE, 2}, {false, true, TRUE, 0}};
    for (const auto& c : cases) {
        ScopedMachine m(Machine(c.elevated, c.service));
        AdminsSid admins;
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(admins.sid, &text));
        EXPECT_EQ(std::wstring(text), L"S-1-5-32-544");
        LocalFree(text);

        BOOL member = 7;
        ASSERT_TRUE(CheckTokenMembership(nullptr, admins.sid, &member));
        EXPECT_EQ(member, c.admin) << c.elevated << c.service;

        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
        EXPECT_EQ(DwordInfo(token, TokenElevation), c.admin ? 1u : 0u);
        EXPECT_EQ(DwordInfo(token, TokenType), static_cast<DWORD>(TokenPrimary));
        EXPECT_EQ(DwordInfo(token, TokenSessionId), c.session);

        // A primary token is not asked directly; its impersonation copy answers the same.
        EXPECT_FALSE(CheckTokenMembership(token, admins.sid, &member));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
        HANDLE copy = nullptr;
        ASSERT_TRUE(
            DuplicateTokenEx(token, TOKEN_QUERY, nullptr, SecurityIdentification, TokenImpersonation, &copy));
        ASSERT_TRUE(CheckTokenMembership(copy, admins.sid, &member));
        EXPECT_EQ(member, c.admin);
        EXPECT_EQ(DwordInfo(copy, TokenImpersonationLevel), static_cast<DWORD>(SecurityIdentification));
        // An identification-level token cannot become a primary token.
        HANDLE primary = nullptr;
        HANDLE dupable = nullptr;
        ASSERT_TRUE(DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityIdentification,
                                     TokenImpersonation, &dupable));
        EXPECT_FALSE(DuplicateTokenEx(dupable, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                                      &primary));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_IMPERSONATION_LEVEL));
        CloseHandle(dupable);
        CloseHandle(copy);
        CloseHandle(token);
    }
}

TEST(Tokens, EveryTokenHoldsItsUserAndTheEveryoneGroup) {
    ScopedMachine m(Machine(false, false));
    PSID user = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(kUserSid, &user));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    PSID other = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-7-8-9-1002", &other));
    BOOL member = FALSE;
    for (auto [sid, expected] : {std::pair{user, TRUE}, {everyone, TRUE}, {other, FALSE}}) {
        ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
        EXPECT_EQ(member, expected);
    }
    EXPECT_FALSE(EqualSid(user, other));
    LocalFree(user);
    LocalFree(other);
    FreeSid(everyone);
}

TEST(Tokens, TheTokenUserFollowsTheSizeProtocol) {
    ScopedMachine m(Machine(false, false));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(needed, sizeof(TOKEN_USER));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text));
    EXPECT_EQ(std::wstring(text), kUserSid);
    LocalFree(text);

    // A handle opened without the duplicate right cannot be duplicated.
    HANDLE copy = nullptr;
    EXPECT_FALSE(
        DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

TEST(Tokens, TheEnvironmentBlockNamesTheTokensUser) {
    ScopedMachine m(Machine(false, false));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, FALSE));
    std::vector<std::wstring> vars;
    for (auto* p = static_cast<const WCHAR*>(block); *p; p += wcslen(p) + 1)
        vars.emplace_back(p);
    EXPECT_NE(std::find(vars.begin(), vars.end(), L"USERNAME=Alice"), vars.end());
    EXPECT_NE(std::find(vars.begin(), vars.end(), L"USERPROFILE=C:\\Users\\Alice"), vars.end());
    EXPECT_NE(std::find(vars.begin(), vars.end(), L"COMPUTERNAME=PC1"), vars.end());
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
    CloseHandle(token);
}

} // namespace tokens_test

#include <filesystem>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kAliceSid = L"S-1-5-21-1-2-3-1001";
const wchar_t* kBobSid = L"S-1-5-21-1-2-3-1002";

MachineBuilder TwoUsers(bool service) {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .User(L"Alice", kAliceSid)
        .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-1-2-3-1002"}}}))
        .Fact("/consoleUser", "Bob")
        .Fact("/consoleSessionId", 3)
        .Fact("/isService", service);
}

std::wstring SamName() {
    WCHAR name[MAX_PATH] = {};
    ULONG size = MAX_PATH;
    return GetUserNameExW(NameSamCompatible, name, &size) ? std::wstring(name) : L"<failed>";
}

std::wstring SidOf(const std::wstring& account) {
    BYTE sid[MAX_PATH] = {};
    DWORD sidSize = sizeof(sid);
    WCHAR domain[MAX_PATH] = {};
    DWORD domainSize = MAX_PATH;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use))
        return L"<failed " + std::to_wstring(GetLastError()) + L">";
    EXPECT_EQ(std::wstring(domain), L"PC1");
    EXPECT_EQ(use, SidTypeUser);
    EXPECT_EQ(GetLengthSid(sid), sidSize);
    LPWSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidW(sid, &text));
    std::wstring result = text;
    LocalFree(text);
    return result;
}

} // namespace

TEST(Accounts, OnlyAServiceTakesTheConsoleUsersToken) {
    ScopedMachine m(TwoUsers(false));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 3u);
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(WTSQueryUserToken(3, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(SamName(), L"PC1\\Alice");
}

TEST(Accounts, ImpersonationChangesTheThreadsUserAndFolders) {
    ScopedMachine m(TwoUsers(true));
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(7, &token));
    ASSERT_TRUE(WTSQueryUserToken(3, &token));
    WCHAR folder[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, token, 0, folder), S_OK);
    EXPECT_EQ(std::wstring(folder), L"C:\\Users\\Bob\\AppData\\Roaming");
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    EXPECT_EQ(SamName(), L"PC1\\Bob");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, folder), S_OK);
    EXPECT_EQ(std::wstring(folder), L"C:\\Users\\Bob\\Documents");
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(SamName(), L"PC1\\Alice");
    CloseHandle(token);
    EXPECT_FALSE(ImpersonateLoggedOnUser(token));

    WCHAR tiny[4];
    ULONG size = 4;
    EXPECT_FALSE(GetUserNameExW(NameSamCompatible, tiny, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 10u);
}

TEST(Accounts, SessionsAndSids) {
    ScopedMachine m(TwoUsers(false));
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(sessions[1].SessionId, 3u);
    EXPECT_EQ(sessions[1].State, WTSActive);
    EXPECT_EQ(std::wstring(sessions[1].pWinStationName), L"Console");
    WTSFreeMemory(sessions);

    EXPECT_EQ(SidOf(L"PC1\\Alice"), kAliceSid);
    EXPECT_EQ(SidOf(L"bob"), kBobSid);
    EXPECT_EQ(SidOf(L"OTHERPC\\Alice"), L"<failed 1332>");
    EXPECT_EQ(SidOf(L"Carol"), L"<failed 1332>");

    BYTE sid[8];
    DWORD sidSize = sizeof(sid);
    WCHAR domain[MAX_PATH];
    DWORD domainSize = MAX_PATH;
    SID_NAME_USE use{};
    EXPECT_FALSE(LookupAccountNameW(nullptr, L"Alice", sid, &sidSize, domain, &domainSize, &use));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(sidSize, 28u);

    PSID binary = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &binary));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(binary, &text));
    EXPECT_EQ(std::wstring(text), L"S-1-5-32-544");
    LocalFree(text);
    LocalFree(binary);
    EXPECT_FALSE(ConvertStringSidToSidW(L"S-2-x", &binary));
}

TEST(Accounts, KnownFolders) {
    ScopedMachine m(MachineBuilder().User(L"Alice").CodePage(1252));
    struct Case {
        int csidl;
        const wchar_t* path;
    } cases[] = {
        {CSIDL_APPDATA, L"C:\\Users\\Alice\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, L"C:\\Users\\Alice\\AppData\\Local"},
        {CSIDL_COMMON_APPDATA, L"C:\\ProgramData"},
        {CSIDL_DESKTOPDIRECTORY, L"C:\\Users\\Alice\\Desktop"},
        {CSIDL_PROFILE, L"C:\\Users\\Alice"},
        {CSIDL_COMMON_DESKTOPDIRECTORY, L"C:\\Users\\Public\\Desktop"},
        {CSIDL_PROGRAM_FILESX86, L"C:\\Program Files (x86)"},
        {CSIDL_SYSTEM, L"C:\\Windows\\system32"},
    };
    for (const auto& c : cases) {
        WCHAR wide[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, wide), S_OK);
        EXPECT_EQ(std::wstring(wide), c.path);
        char narrow[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathA(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, narrow), S_OK);
        EXPECT_EQ(std::string(narrow), std::string(c.path, c.path + wcslen(c.path)));
    }
    WCHAR wide[MAX_PATH] = L"stale";
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7E, nullptr, 0, wide), E_INVALIDARG);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\Users\\Alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu")));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_STARTMENU | CSIDL_FLAG_CREATE, nullptr, 0, wide), S_OK);
    EXPECT_TRUE(
        fs::is_directory(m.Map(L"C:\\Users\\Alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu")));
    platform::testing::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, wide),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

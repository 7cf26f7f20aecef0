#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace impersonation_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kBobSid = L"S-1-5-21-1-2-3-1002";

MachineBuilder ServiceWithConsoleUser(const char* consoleUser) {
    return MachineBuilder()
        .User(L"Alice", L"S-1-5-21-1-2-3-1001")
        .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-1-2-3-1002"}}}))
        .Fact("/consoleUser", consoleUser)
        .Fact("/isService", true)
        .RegString(L"HKCU\\Software\\Relocra", L"Who", L"Alice")
        .RegString(std::wstring(L"HKU\\") + kBobSid + L"\\Software\\Relocra", L"Who", L"Bob");
}

std::wstring UserName() {
    WCHAR name[260] = {};
    DWORD size = 260;
    return GetUserNameW(name, &size) ? std::wstring(name) : L"<failed>";
}

std::wstring WhoInCurrentUser() {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Relocra", 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return L"<" + std::to_wstring(rc) + L">";
    WCHAR value[64] = {};
    DWORD size = sizeof(value) - sizeof(WCHAR);
    rc = RegQueryValueExW(key, L"Who", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::wstring(value) : L"<" + std::to_wstring(rc) + L">";
}

} // namespace

TEST(Impersonation, AServiceIsSystemUntilItActsAsTheConsoleUser) {
    ScopedMachine m(ServiceWithConsoleUser("Bob"));
    EXPECT_EQ(UserName(), L"SYSTEM");
    EXPECT_EQ(WhoInCurrentUser(), L"Alice");
    HANDLE token = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    EXPECT_EQ(UserName(), L"Bob");
    EXPECT_EQ(WhoInCurrentUser(), L"Bob");
    // Impersonation is the calling thread's own.
    std::wstring other;
    std::thread([&] { other = UserName() + L"/" + WhoInCurrentUser(); }).join();
    EXPECT_EQ(other, L"SYSTEM/Alice");
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(UserName(), L"SYSTEM");
    EXPECT_EQ(WhoInCurrentUser(), L"Alice");
    CloseHandle(token);
}

TEST(Impersonation, NobodyAtTheConsoleGivesNoToken) {
    ScopedMachine m(ServiceWithConsoleUser(""));
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    EXPECT_EQ(token, nullptr);
}

TEST(Impersonation, AUserProcessReadsItsOwnName) {
    ScopedMachine m(MachineBuilder().User(L"Alice"));
    EXPECT_EQ(UserName(), L"Alice");
    WCHAR tiny[3];
    DWORD size = 3;
    EXPECT_FALSE(GetUserNameW(tiny, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 6u);
}

} // namespace impersonation_test

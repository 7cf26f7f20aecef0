// The user's environment from the machine's facts, and long path names over mapped paths.
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

// The variable's value, or "<unset>" with ERROR_ENVVAR_NOT_FOUND.
std::wstring Env(const wchar_t* name) {
    WCHAR buffer[260] = {};
    DWORD n = GetEnvironmentVariableW(name, buffer, 260);
    if (n == 0) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND)) << name;
        return L"<unset>";
    }
    EXPECT_EQ(n, std::wstring(buffer).size());
    return buffer;
}

TEST(Environment, TheSessionsVariablesFromTheFacts) {
    ScopedMachine machine(MachineBuilder()
                              .WithoutConfig()
                              .User(L"Ada")
                              .Environment(L"ProgramFiles(x86)", std::nullopt)
                              .Environment(L"PROGRAMFILES(ARM)", L"C:\\Program Files (Arm)"));
    struct Case {
        const wchar_t* name;
        std::wstring value;
    } cases[] = {
        {L"PROGRAMFILES", L"C:\\Program Files"},
        {L"programfiles", L"C:\\Program Files"},
        {L"PROGRAMFILES(X86)", L"<unset>"},
        {L"PROGRAMFILES(ARM)", L"C:\\Program Files (Arm)"},
        {L"WINDIR", L"C:\\Windows"},
        {L"PROGRAMDATA", L"C:\\ProgramData"},
        {L"USERPROFILE", L"C:\\Users\\Ada"},
        {L"HOMEDRIVE", L"C:"},
        {L"NO_SUCH_VARIABLE", L"<unset>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Env(c.name), c.value) << c.name;
}

TEST(Environment, TooSmallABufferGetsTheSizeNeeded) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    WCHAR small[4] = {};
    EXPECT_EQ(GetEnvironmentVariableW(L"WINDIR", small, 4), 11u); // "C:\Windows" and its terminator
    EXPECT_EQ(GetEnvironmentVariableW(L"WINDIR", nullptr, 0), 11u);
    char narrow[32] = {};
    EXPECT_EQ(GetEnvironmentVariableA("WINDIR", narrow, 32), 10u);
    EXPECT_STREQ(narrow, "C:\\Windows");
}

TEST(LongPathName, ExpandsAliasesAndKeepsLongNames) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    CreateDirectoryW(L"C:\\Program Files\\Long Folder Name", nullptr);
    struct Case {
        std::wstring given;
        std::wstring expected; // empty: fails
        DWORD error;
    } cases[] = {
        {L"C:\\Program Files", L"C:\\Program Files", ERROR_SUCCESS},
        {L"c:\\windows", L"c:\\windows", ERROR_SUCCESS}, // a long name keeps the case it was given in
        {L"C:\\PROGRA~1", L"C:\\Program Files", ERROR_SUCCESS},
        {L"C:\\PROGRA~2", L"C:\\Program Files (x86)", ERROR_SUCCESS},
        {L"C:\\PROGRA~1\\LONGFO~1\\", L"C:\\Program Files\\Long Folder Name\\", ERROR_SUCCESS},
        {L"C:\\PROGRA~9", L"", ERROR_FILE_NOT_FOUND},
        {L"C:\\Missing\\x", L"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH] = {};
        DWORD n = GetLongPathNameW(c.given.c_str(), buffer, MAX_PATH);
        std::string label(c.given.begin(), c.given.end());
        if (c.expected.empty()) {
            EXPECT_EQ(n, 0u) << label;
            EXPECT_EQ(GetLastError(), c.error) << label;
        } else {
            EXPECT_EQ(std::wstring(buffer), c.expected) << label;
            EXPECT_EQ(n, c.expected.size()) << label;
        }
    }
    WCHAR small[4] = {};
    EXPECT_EQ(GetLongPathNameW(L"C:\\PROGRA~1", small, 4), 17u);
}

} // namespace

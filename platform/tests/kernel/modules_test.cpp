#include <gtest/gtest.h>

#include <cerrno>

#include "QrLogger.h"
#include "machine_builder.h"
#include "windows.h"

namespace {

TEST(Modules, PathsOfTheHostProgramAndTheLibraries) {
    platform::testing::ScopedMachine machine(
        platform::testing::MachineBuilder().HostProgram(L"C:\\Program Files\\Quarion\\Relocra\\Relocra.exe"));
    WCHAR path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(std::wstring(path, n), L"C:\\Program Files\\Quarion\\Relocra\\Relocra.exe");

    // Too small a buffer: truncated, terminated, the buffer's size, ERROR_INSUFFICIENT_BUFFER.
    WCHAR small[8];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), L"C:\\Prog");

    // A library's own module, found from an address inside it.
    HMODULE scribe = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&QrLogger::GetInstance), &scribe));
    ASSERT_NE(scribe, nullptr);
    n = GetModuleFileNameW(scribe, path, MAX_PATH);
    EXPECT_EQ(std::wstring(path, n), L"C:\\Program Files\\Quarion\\Relocra\\Scribe.dll");
    EXPECT_EQ(GetModuleHandleW(L"Scribe.dll"), scribe);

    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    n = GetModuleFileNameW(kernel, path, MAX_PATH);
    EXPECT_EQ(std::wstring(path, n), L"C:\\Windows\\System32\\kernel32.dll");

    EXPECT_EQ(GetModuleHandleW(L"NotLoaded.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, CommandLineStartsWithTheQuotedHostProgram) {
    std::wstring line = GetCommandLineW();
    EXPECT_EQ(line.rfind(L"\"C:\\Program Files\\Quarion\\Relocra\\Relocra.exe\"", 0), 0u) << line;
}

TEST(Modules, WideCrtOpensMappedPaths) {
    platform::testing::ScopedMachine machine;
    FILE* f = _wfopen(L"c:\\users\\user\\documents\\note.txt", L"wt, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(machine.Root() / "drives/C/Users/User/Documents/note.txt"));
    FILE* missing = nullptr;
    EXPECT_NE(_wfopen_s(&missing, L"C:\\nowhere\\x.txt", L"rb"), 0);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(_wfopen_s(&missing, L"C:\\Users", L"rb"), EACCES); // a folder is no file
    EXPECT_EQ(missing, nullptr);
}

} // namespace

#include <fstream>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "windows.h"

using platform::testing::ScopedMachine;

namespace {

class PathMapping : public ::testing::Test {
  protected:
    PathMapping() : machine_(platform::testing::MachineBuilder().Drive('D')) {}
    void SetUp() override {
        std::filesystem::create_directories(machine_.Root() / "drives/C/Users/Alice/Documents");
        std::ofstream(machine_.Root() / "drives/C/Users/Alice/Documents/Report.TXT") << "x";
        ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Users\\Alice"));
    }
    ScopedMachine machine_;
};

TEST_F(PathMapping, WindowsPathsLandInTheMachinesDrives) {
    struct Case {
        const wchar_t* windows;
        const char* linux; // relative to the machine root
    } cases[] = {
        {L"C:\\Users\\Alice\\Documents\\Report.TXT", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"c:/users/ALICE/documents/report.txt", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"\\\\?\\C:\\Users\\Alice\\Documents", "drives/C/Users/Alice/Documents"},
        {L"C:\\\\Users\\\\\\Alice//Documents\\", "drives/C/Users/Alice/Documents"},
        {L"C:\\Users\\.\\Alice\\..\\Alice\\Documents", "drives/C/Users/Alice/Documents"},
        {L"C:\\..\\..\\Users", "drives/C/Users"},
        {L"Documents\\report.txt", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"..\\alice\\DOCUMENTS", "drives/C/Users/Alice/Documents"},
        {L"\\Windows\\System32", "drives/C/Windows/System32"},
        {L"C:\\Users\\Alice\\New Folder\\Sub", "drives/C/Users/Alice/New Folder/Sub"},
        {L"d:\\Data\\x.bin", "drives/D/Data/x.bin"},
        {L"C:\\Users\\\u4e2d\u6587\\\xD83D\xDE00.txt",
         "drives/C/Users/\xe4\xb8\xad\xe6\x96\x87/\xf0\x9f\x98\x80.txt"},
    };
    for (const auto& c : cases) {
        auto mapped = platform::MapPath(c.windows);
        ASSERT_TRUE(mapped.has_value()) << c.windows;
        EXPECT_EQ(*mapped, machine_.Root() / c.linux) << c.windows;
    }
}

TEST_F(PathMapping, BadPathsAreRefusedWithWindowsErrors) {
    struct Case {
        std::wstring path;
        DWORD error;
        bool limit;
    } cases[] = {
        {L"", ERROR_PATH_NOT_FOUND, false},
        {L"C:\\a<b", ERROR_INVALID_NAME, false},
        {L"C:\\a\\b?", ERROR_INVALID_NAME, false},
        {L"\\\\server\\share\\x", ERROR_BAD_NETPATH, false},
        {L"C:\\" + std::wstring(MAX_PATH, L'a'), ERROR_FILENAME_EXCED_RANGE, true},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_FALSE(platform::MapPath(c.path, &error, {c.limit}).has_value()) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The long-path prefix lifts the limit.
    EXPECT_TRUE(
        platform::MapPath(L"\\\\?\\C:\\" + std::wstring(MAX_PATH, L'a'), nullptr, {true}).has_value());
}

TEST_F(PathMapping, FullPathAndReverseMapping) {
    EXPECT_EQ(platform::FullWindowsPath(L"c:/a//b/./c/..").value(), L"C:\\a\\b");
    EXPECT_EQ(platform::FullWindowsPath(L"x.txt").value(), L"C:\\Users\\Alice\\x.txt");
    auto linux = machine_.Root() / "drives/C/Users/Alice/Documents/Report.TXT";
    EXPECT_EQ(platform::UnmapPath(linux).value(), L"C:\\Users\\Alice\\Documents\\Report.TXT");
    EXPECT_FALSE(platform::UnmapPath("/etc/passwd").has_value());
}

TEST_F(PathMapping, CurrentDirectory) {
    WCHAR buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    EXPECT_EQ(std::wstring(buffer, n), L"C:\\Users\\Alice");
    EXPECT_EQ(GetCurrentDirectoryW(3, buffer), n + 1); // too small: the size needed
    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Nowhere"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace

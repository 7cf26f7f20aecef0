#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "shlobj.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

TEST(PendingRenames, ScheduledOperationsRunAtRestartInOrder) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    WriteBytes(m.Map(L"C:\\Work\\gone.txt"), "a");
    WriteBytes(m.Map(L"C:\\Work\\from.txt"), "b");
    WriteBytes(m.Map(L"C:\\Work\\to.txt"), "old");
    std::filesystem::create_directories(m.Map(L"C:\\Work\\Empty"));
    EXPECT_TRUE(MoveFileExW(L"C:\\Work\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(L"C:\\Work\\from.txt", L"C:\\Work\\to.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(L"C:\\Work\\Empty", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // Nothing happens before the restart.
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Work\\gone.txt")));
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Work\\to.txt")), "old");
    platform::testing::RestartMachine();
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Work\\gone.txt")));
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Work\\from.txt")));
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Work\\to.txt")), "b");
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Work\\Empty")));
    // The list is spent.
    WriteBytes(m.Map(L"C:\\Work\\gone.txt"), "again");
    platform::testing::RestartMachine();
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Work\\gone.txt")));
}

TEST(PendingRenames, OnlyAnAdministratorMaySchedule) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", false));
    WriteBytes(m.Map(L"C:\\Work\\a.txt"), "a");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(L"C:\\Work\\a.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    platform::testing::RestartMachine();
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Work\\a.txt")));
}

TEST(ShellIdLists, AFolderLocationAndItsPath) {
    ScopedMachine m;
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, &list), S_OK);
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_EQ(std::wstring(path), L"C:\\Users\\Public\\Desktop");
    CoTaskMemFree(list);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7E, &list), E_INVALIDARG);
    EXPECT_EQ(list, nullptr);
}

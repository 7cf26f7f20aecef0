// The machine's drives as the file stand-in shows them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "files_kit.h"
#include "platform/text.h"
#include "platform/testing.h"
#include "windows.h"

namespace files_test {

TEST(FilesDrives, AreTheMachinesDrives) {
    ScopedMachine m(MachineBuilder().Drive('E', "removable").Drive('D').Drive('Z', "remote"));
    WCHAR buffer[64] = {};
    EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 17u);
    EXPECT_EQ(GetLogicalDriveStringsW(64, buffer), 16u);
    EXPECT_EQ(std::wstring(buffer, 17), std::wstring(L"C:\\\0D:\\\0E:\\\0Z:\\\0\0", 17));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
    struct Case {
        const wchar_t* root;
        UINT type;
    } cases[] = {{L"C:\\", DRIVE_FIXED},  {L"d:", DRIVE_FIXED},         {L"E:\\", DRIVE_REMOVABLE},
                 {L"Z:\\", DRIVE_REMOTE}, {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\Windows", DRIVE_NO_ROOT_DIR}};
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveTypeW(c.root), c.type) << c.root;
}

TEST(FilesDrives, FreeSpaceComesFromTheDrivesFactsOrTheVolume) {
    {
        ScopedMachine m(MachineBuilder().DriveFreeBytes('C', 450ull << 20).DriveFreeSpaceFails('D'));
        std::filesystem::create_directories(m.Map(L"C:\\Data"));
        ULARGE_INTEGER available{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\Data", &available, &total, &free));
        EXPECT_EQ(available.QuadPart, 450ull << 20);
        EXPECT_EQ(free.QuadPart, 450ull << 20);
        EXPECT_GE(total.QuadPart, free.QuadPart);
        SetLastError(0);
        EXPECT_FALSE(GetDiskFreeSpaceExW(L"D:\\", &available, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), 21u);
        EXPECT_FALSE(GetDiskFreeSpaceExW(L"C:\\Missing", &available, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    }
    // Without facts the real volume answers.
    ScopedMachine m;
    ULARGE_INTEGER available{}, total{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(available.QuadPart, total.QuadPart);
}

} // namespace files_test

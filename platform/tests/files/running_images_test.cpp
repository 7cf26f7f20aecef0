// A running program's file: renamed freely, read and copied, but neither deleted, written nor replaced
// until the program has ended; the mark follows the file across renames.
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kProgram = L"C:\\Apps\\waiter.exe";
const wchar_t* kRenamed = L"C:\\Apps\\waiter.exe.old";

// Says it has started (the shell has read it by its name by then), then runs until <machine>/release
// exists (a minute at most).
const char* kWaiter = "#!/bin/sh\n"
                      ": > \"$RELOCRA_MACHINE/started\"\n"
                      "i=0\n"
                      "while [ ! -e \"$RELOCRA_MACHINE/release\" ] && [ $i -lt 6000 ]; do\n"
                      "  sleep 0.01; i=$((i+1))\n"
                      "done\n";

} // namespace

TEST(RunningImages, RenamedButNotDeletedWrittenOrReplacedWhileItRuns) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    platform::testing::WriteBytes(m.Map(kProgram), kWaiter);
    chmod(m.Map(kProgram).c_str(), 0755);
    platform::testing::WriteBytes(m.Map(L"C:\\Apps\\other.txt"), "other");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    for (int i = 0; i < 6000 && !std::filesystem::exists(m.Root() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(m.Root() / "started"));

    EXPECT_FALSE(DeleteFileW(kProgram));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(MoveFileExW(kProgram, kRenamed, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
    // The mark went with the file.
    EXPECT_FALSE(DeleteFileW(kRenamed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE writer =
        CreateFileW(kRenamed, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(L"C:\\Apps\\other.txt", kRenamed, MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A copy is a file of its own.
    ASSERT_TRUE(CopyFileW(kRenamed, L"C:\\Apps\\copy.exe", FALSE));
    EXPECT_TRUE(DeleteFileW(L"C:\\Apps\\copy.exe"));
    // What cannot go now is scheduled for the restart.
    EXPECT_TRUE(MoveFileExW(kRenamed, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    platform::testing::WriteBytes(m.Root() / "release", "");
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The program has ended: its file is an ordinary file again.
    EXPECT_TRUE(CopyFileW(L"C:\\Apps\\other.txt", kRenamed, FALSE));
    platform::testing::RestartMachine();
    EXPECT_EQ(GetFileAttributesW(kRenamed), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(L"C:\\Apps\\other.txt"), INVALID_FILE_ATTRIBUTES);
}

// The hold on a program's file is the program's: the starting process keeps none of it, the programs it
// starts in turn inherit none of it, and it ends when the program is killed.
TEST(RunningImages, AKilledProgramsFileIsFreeAtOnce) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    platform::testing::WriteBytes(m.Map(kProgram), kWaiter);
    chmod(m.Map(kProgram).c_str(), 0755);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    for (int i = 0; i < 6000 && !std::filesystem::exists(m.Root() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(m.Root() / "started"));
    EXPECT_FALSE(DeleteFileW(kProgram));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
    EXPECT_TRUE(DeleteFileW(kProgram)) << GetLastError();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

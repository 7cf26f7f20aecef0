// A running program's file: renamed freely, read and copied, but neither deleted, written nor replaced
// until the program has ended; the mark follows the file across renames.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "race_kit.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

using races::InProcess;

const wchar_t* kProgram = L"C:\\Apps\\waiter.exe";
const wchar_t* kRenamed = L"C:\\Apps\\waiter.exe.old";

// Says it has started (the shell has read it by its name by then), then runs until <machine>/release
// exists (a minute at most).
const char* kWaiter = "#!/bin/sh\n"
                      ": > \"$RELOCRA_MACHINE/started\"\n"
                      "i=0\n"
                      "while [ ! -e \"$RELOCRA_MACHINE/release\" ] && [ $i -lt 6000 ]; do\n"
                      "  sleep 0.01; i=$((i+1))\n"
                      "done\n"
                      ": > \"$RELOCRA_MACHINE/ended\"\n";

bool WaitForFile(const std::filesystem::path& file) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(file);
}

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
    // Nor by a handle that would delete it at its close, though it shares what the loader holds.
    HANDLE deleter =
        CreateFileW(kRenamed, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_EQ(deleter, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (deleter != INVALID_HANDLE_VALUE)
        CloseHandle(deleter);
    EXPECT_TRUE(std::filesystem::exists(m.Map(kRenamed)));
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

// A started program's hold is the program's for as long as it runs, whoever started it: the starter ends
// first (and no process of the machine uses the share table then), and the program's file is still
// neither deleted nor replaced by the processes that come after, until the program ends.
TEST(RunningImages, AProgramKeepsItsFileAfterItsStarterEnded) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    platform::testing::WriteBytes(m.Map(kProgram), kWaiter);
    chmod(m.Map(kProgram).c_str(), 0755);
    platform::testing::WriteBytes(m.Map(L"C:\\Apps\\other.txt"), "other");
    // The starter, in a process of its own, starts the program and ends without waiting for it.
    ASSERT_EQ(
        InProcess([&] {
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            if (!CreateProcessW(kProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
                return 1;
            return WaitForFile(m.Root() / "started") ? 0 : 2;
        }),
        0);
    EXPECT_EQ(InProcess([] { return DeleteFileW(kProgram) ? 0 : static_cast<int>(GetLastError()); }),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(InProcess([] {
                  return MoveFileExW(L"C:\\Apps\\other.txt", kProgram, MOVEFILE_REPLACE_EXISTING)
                             ? 0
                             : static_cast<int>(GetLastError());
              }),
              ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::exists(m.Map(kProgram)));

    platform::testing::WriteBytes(m.Root() / "release", "");
    ASSERT_TRUE(WaitForFile(m.Root() / "ended"));
    // The program has ended (its shell a moment after it said so): its file is an ordinary file again.
    EXPECT_EQ(InProcess([] {
                  for (int tries = 0; tries < 1000; ++tries) {
                      if (DeleteFileW(kProgram))
                          return 0;
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  }
                  return static_cast<int>(GetLastError());
              }),
              0);
}

// A program started while a handle holds its file open runs from a private copy; the copy is gone once the
// program has started, and nothing of the ended programs stays in the machine's objects folder.
TEST(RunningImages, HeldProgramsLeaveNoCopiesBehind) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    const wchar_t* program = L"C:\\Apps\\counter.exe";
    // Its arguments reach it; it counts its runs.
    platform::testing::WriteBytes(m.Map(program), "#!/bin/sh\necho \"$1\" >> \"$RELOCRA_MACHINE/runs\"\n");
    chmod(m.Map(program).c_str(), 0755);
    HANDLE hold = CreateFileW(program, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    for (int run = 0; run < 3; ++run) {
        std::wstring line = L"counter.exe run" + std::to_wstring(run);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(
            CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            << GetLastError();
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(hold);
    EXPECT_EQ(platform::testing::ReadBytes(m.Root() / "runs"), "run0\nrun1\nrun2\n");
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m.Root() / "objects" / "images", ec))
        left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " copies left, the first " << left.front();
}

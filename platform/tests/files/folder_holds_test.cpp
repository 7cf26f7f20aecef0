// A folder is held by what lies below it: while a file below is open without sharing its deletion, or runs
// as a program, the folder and every folder above it can be neither renamed nor moved, in this process and
// in any other of the machine. A file shared for deletion holds nothing, and a released hold lets go.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "child_process.h"
#include "platform/testing.h"
#include "race_kit.h"
#include "windows.h"

namespace folder_holds_test {
namespace {

using races::InProcess;
using races::RaceMachine;

DWORD MoveError(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, 0) ? ERROR_SUCCESS : GetLastError();
}

class FolderHolds : public RaceMachine {};

TEST_P(FolderHolds, AFileOpenWithoutDeleteSharingHoldsEveryFolderAboveIt) {
    platform::testing::WriteBytes(m_.Map(L"C:\\race\\Outer\\Inner\\held.txt"), "held");
    platform::testing::WriteBytes(m_.Map(L"C:\\race\\Outer\\Inner\\free.txt"), "free");
    platform::testing::WriteBytes(m_.Map(L"C:\\race\\Other\\file.txt"), "other");
    // Shared for deletion: the folders may go.
    HANDLE shared = CreateFileW(L"C:\\race\\Outer\\Inner\\free.txt", GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    ASSERT_EQ(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved"), ERROR_SUCCESS);
    ASSERT_EQ(MoveError(L"C:\\race\\Moved", L"C:\\race\\Outer"), ERROR_SUCCESS);

    HANDLE held =
        CreateFileW(L"C:\\race\\Outer\\Inner\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const wchar_t* folder :
         {L"C:\\race\\Outer\\Inner", L"C:\\race\\Outer", L"C:\\RACE\\outer\\INNER\\."}) {
        std::string label(folder, folder + wcslen(folder));
        EXPECT_EQ(MoveError(folder, L"C:\\race\\Moved"), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << label;
        EXPECT_EQ(MoveFileExW(folder, L"C:\\race\\Moved", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING),
                  FALSE)
            << label;
    }
    // Another process of the machine meets the same hold.
    EXPECT_EQ(InProcess([] { return static_cast<int>(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved")); }),
              ERROR_ACCESS_DENIED);
    // The folders beside it and the files beside the held one are free.
    EXPECT_EQ(MoveError(L"C:\\race\\Other", L"C:\\race\\Other2"), ERROR_SUCCESS);
    CloseHandle(shared);
    EXPECT_EQ(MoveError(L"C:\\race\\Outer\\Inner\\free.txt", L"C:\\race\\Outer\\Inner\\free2.txt"),
              ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(m_.Map(L"C:\\race\\Outer\\Inner\\held.txt")));

    CloseHandle(held);
    EXPECT_EQ(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(m_.Map(L"C:\\race\\Moved\\Inner\\held.txt")));
}

TEST_P(FolderHolds, AHoldInAnotherProcessHoldsTheFoldersHere) {
    platform::testing::WriteBytes(m_.Map(L"C:\\race\\Outer\\held.txt"), "held");
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        HANDLE held = CreateFileW(L"C:\\race\\Outer\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        char byte = held == INVALID_HANDLE_VALUE ? 'n' : 'y';
        if (::write(ready[1], &byte, 1) != 1)
            _exit(1);
        pollfd wait{release[0], POLLIN, 0};
        ::poll(&wait, 1, 60000);
        CloseHandle(held);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&wait, 1, 60000) == 1) {
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    }
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(::write(release[1], "x", 1), 1);
    int status = -1;
    for (int waited = 0; waited < 60000 && ::waitpid(pid, &status, WNOHANG) != pid; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved"), ERROR_SUCCESS);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST_P(FolderHolds, ARunningProgramHoldsItsFolders) {
    const wchar_t* program = L"C:\\race\\App\\bin\\waiter.exe";
    platform::testing::WriteBytes(m_.Map(program), "#!/bin/sh\n"
                                                   ": > \"$RELOCRA_MACHINE/started\"\n"
                                                   "i=0\n"
                                                   "while [ ! -e \"$RELOCRA_MACHINE/release\" ] && "
                                                   "[ $i -lt 6000 ]; do\n"
                                                   "  sleep 0.01; i=$((i+1))\n"
                                                   "done\n");
    chmod(m_.Map(program).c_str(), 0755);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    for (int i = 0; i < 6000 && !std::filesystem::exists(m_.Root() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(m_.Root() / "started"));
    EXPECT_EQ(MoveError(L"C:\\race\\App\\bin", L"C:\\race\\App\\bin2"),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(MoveError(L"C:\\race\\App", L"C:\\race\\App2"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The program's file itself may be renamed, as Windows lets a running program's file be renamed.
    EXPECT_EQ(MoveError(program, L"C:\\race\\App\\bin\\waiter.old"), ERROR_SUCCESS);

    platform::testing::WriteBytes(m_.Root() / "release", "");
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Its shell may end a moment after the process was seen to end.
    DWORD error = ERROR_ACCESS_DENIED;
    for (int tries = 0; tries < 1000 && error == ERROR_ACCESS_DENIED; ++tries) {
        error = MoveError(L"C:\\race\\App", L"C:\\race\\App2");
        if (error == ERROR_ACCESS_DENIED)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, ERROR_SUCCESS);
}

// A running program's current folder is held as Windows holds it, by a handle that does not share deletion:
// it is neither removed nor renamed, here or in another process, and the folders above it stay; once the
// program has ended it goes.
TEST_P(FolderHolds, ARunningProgramsCurrentFolderIsNotRemoved) {
    const wchar_t* program = L"C:\\race\\App\\waiter.exe";
    const wchar_t* work = L"C:\\race\\Outer\\Work";
    platform::testing::WriteBytes(m_.Map(program), "#!/bin/sh\n"
                                                   ": > \"$RELOCRA_MACHINE/started\"\n"
                                                   "i=0\n"
                                                   "while [ ! -e \"$RELOCRA_MACHINE/release\" ] && "
                                                   "[ $i -lt 6000 ]; do\n"
                                                   "  sleep 0.01; i=$((i+1))\n"
                                                   "done\n");
    chmod(m_.Map(program).c_str(), 0755);
    std::filesystem::create_directories(m_.Map(work));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, work, &si, &pi));
    for (int i = 0; i < 6000 && !std::filesystem::exists(m_.Root() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(m_.Root() / "started"));

    EXPECT_FALSE(RemoveDirectoryW(work));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(InProcess([&] { return RemoveDirectoryW(work) ? 0 : static_cast<int>(GetLastError()); }),
              ERROR_SHARING_VIOLATION);
    EXPECT_EQ(MoveError(work, L"C:\\race\\Outer\\Moved"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(MoveError(L"C:\\race\\Outer", L"C:\\race\\Moved"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(m_.Map(work)));

    platform::testing::WriteBytes(m_.Root() / "release", "");
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Its shell may end a moment after the process was seen to end.
    DWORD error = ERROR_SHARING_VIOLATION;
    for (int tries = 0; tries < 1000 && error == ERROR_SHARING_VIOLATION; ++tries) {
        error = RemoveDirectoryW(work) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_SHARING_VIOLATION)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(m_.Map(work)));
}

// A started program that changes its current folder lets the one it was started in go, and holds the new
// one. The program is this test program, started as a program of the machine with the other half's filter.
TEST_P(FolderHolds, AProgramThatChangesItsCurrentFolderLetsTheOldOneGo) {
    const wchar_t* program = L"C:\\race\\App\\tests.exe";
    const wchar_t* work = L"C:\\race\\Work";
    const wchar_t* other = L"C:\\race\\Other";
    std::filesystem::create_directories(m_.Map(L"C:\\race\\App"));
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), m_.Map(program));
    std::filesystem::create_directories(m_.Map(work));
    std::filesystem::create_directories(m_.Map(other));
    std::wstring line = std::wstring(L"\"") + program +
                        L"\" --gtest_brief=1 --gtest_filter=FolderHoldsOtherProcess.ChangesItsCurrentFolder";
    // The program is a child half, and runs its whole filter whatever shard of a run this one is.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name :
         {"RELOCRA_TEST_CHILD", "GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("RELOCRA_TEST_CHILD", "1", 1);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, work, &si, &pi);
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ASSERT_TRUE(started) << GetLastError();
    for (int i = 0; i < 6000 && !std::filesystem::exists(m_.Root() / "moved"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(m_.Root() / "moved"));

    EXPECT_TRUE(RemoveDirectoryW(work)) << GetLastError();
    EXPECT_FALSE(RemoveDirectoryW(other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    platform::testing::WriteBytes(m_.Root() / "release", "");
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

RACES_ON_BOTH_PLACES(FolderHolds);

// The other half: started in C:\race\Work, it moves to C:\race\Other, says so and waits to be let go.
TEST(FolderHoldsOtherProcess, ChangesItsCurrentFolder) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the program of another test";
    WCHAR before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    EXPECT_STREQ(before, L"C:\\race\\Work");
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\race\\Other"));
    std::filesystem::path root = std::getenv("RELOCRA_MACHINE");
    platform::testing::WriteBytes(root / "moved", "");
    for (int i = 0; i < 6000 && !std::filesystem::exists(root / "release"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace
} // namespace folder_holds_test

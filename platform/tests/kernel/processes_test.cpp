#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine_builder.h"
#include "open_descriptors.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder WithProcesses(bool elevated) {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-7-8-9-1002"}}}))
        .Fact("/elevated", elevated)
        .Fact("/processes",
              nlohmann::json::array({{{"pid", 700},
                                      {"name", "svchost.exe"},
                                      {"sid", "S-1-5-18"},
                                      {"session", 0},
                                      {"elevated", true}},
                                     {{"pid", 1200},
                                      {"path", "C:\\Windows\\explorer.exe"},
                                      {"user", "Alice"},
                                      {"windows", {"Progman", "Shell_TrayWnd"}}},
                                     {{"pid", 1300}, {"name", "Notes.exe"}, {"user", "Bob"}},
                                     {{"pid", 1304}, {"name", "Notes.exe"}, {"user", "Alice"}}}));
}

std::vector<std::pair<DWORD, std::wstring>> Walk() {
    std::vector<std::pair<DWORD, std::wstring>> seen;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        seen.emplace_back(entry.th32ProcessID, entry.szExeFile);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    return seen;
}

} // namespace

TEST(Processes, TheSnapshotListsTheSystemThisProcessAndTheMachinesProcesses) {
    ScopedMachine m(WithProcesses(false));
    auto seen = Walk();
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen[0], (std::pair<DWORD, std::wstring>{0, L"[System Process]"}));
    EXPECT_EQ(seen[1], (std::pair<DWORD, std::wstring>{4, L"System"}));
    auto has = [&](DWORD pid, const std::wstring& name) {
        return std::find(seen.begin(), seen.end(), std::pair<DWORD, std::wstring>{pid, name}) != seen.end();
    };
    EXPECT_TRUE(has(1200, L"explorer.exe"));
    EXPECT_TRUE(has(1300, L"Notes.exe"));
    EXPECT_TRUE(has(GetCurrentProcessId(), L"Relocra.exe"));
}

TEST(Processes, TheTraysOwnerIsFoundAndItsTokenOpensForItsOwnUser) {
    ScopedMachine m(WithProcesses(false));
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(tray, &pid), 0u);
    EXPECT_EQ(pid, 1200u);
    EXPECT_EQ(FindWindowW(L"NoSuchClass", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(process, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token));
    HANDLE primary = nullptr;
    ASSERT_TRUE(
        DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary));
    BYTE buffer[128];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(primary, TokenUser, buffer, sizeof(buffer), &size));
    LPWSTR sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
    EXPECT_EQ(std::wstring(sid), L"S-1-5-21-7-8-9-1001");
    LocalFree(sid);
    for (HANDLE h : {primary, token, process})
        CloseHandle(h);
}

TEST(Processes, OtherUsersProcessesOpenOnlyToAnElevatedCaller) {
    struct Case {
        bool elevated;
        DWORD pid;
        bool opens;
    } cases[] = {{false, 1300, false}, {false, 700, false}, {true, 1300, true},
                 {true, 700, true},    {true, 4, false},    {false, 9999, false}};
    for (const auto& c : cases) {
        ScopedMachine m(WithProcesses(c.elevated));
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, c.pid);
        EXPECT_EQ(process != nullptr, c.opens) << c.elevated << " " << c.pid;
        if (process)
            CloseHandle(process);
    }
}

TEST(Processes, ATerminatedProcessLeavesTheTableWithItsExitCode) {
    ScopedMachine m(WithProcesses(false));
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, 1304);
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    ASSERT_TRUE(TerminateProcess(process, 7));
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 7u);
    for (auto& [pid, name] : Walk())
        EXPECT_NE(pid, 1304u);
    EXPECT_FALSE(TerminateProcess(process, 1));
    CloseHandle(process);
}

TEST(Processes, AProcessMarkedToRestartComesBackUnderANewPidAfterEachTermination) {
    ScopedMachine m(
        MachineBuilder()
            .User(L"Alice", L"S-1-5-21-7-8-9-1001")
            .Fact("/processes",
                  nlohmann::json::array({{{"pid", 1500},
                                          {"name", "Watched.exe"},
                                          {"user", "Alice"},
                                          {"restartOnTerminate", true}},
                                         {{"pid", 1504}, {"name", "Plain.exe"}, {"user", "Alice"}}})));
    auto pidsOf = [](const std::wstring& name) {
        std::vector<DWORD> pids;
        for (auto& [pid, exe] : Walk())
            if (exe == name)
                pids.push_back(pid);
        return pids;
    };
    std::vector<DWORD> seen{1500};
    for (int round = 0; round < 3; ++round) {
        auto now = pidsOf(L"Watched.exe");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), now[0]), round == 0 ? 1 : 0);
        seen.push_back(now[0]);
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, now[0]);
        ASSERT_NE(process, nullptr);
        EXPECT_TRUE(TerminateProcess(process, 0));
        CloseHandle(process);
    }
    HANDLE plain = OpenProcess(PROCESS_TERMINATE, FALSE, 1504);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(TerminateProcess(plain, 0));
    CloseHandle(plain);
    EXPECT_TRUE(pidsOf(L"Plain.exe").empty());
}

// A process waited on is watched by one thread of the process. A child forked without a new program has
// no such thread: the watch's descriptors it was handed are closed at the fork, not kept until its first
// wait, and it still waits on processes with a watch of its own.
TEST(Processes, AForkedChildHoldsNoneOfItsParentsEndWatchDescriptors) {
    ScopedMachine m(WithProcesses(false));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, 1304);
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(WaitForSingleObject(process, 1), static_cast<DWORD>(WAIT_TIMEOUT)); // the watch is set
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string open = platform::testing::OpenDescriptors();
        const bool kept =
            open.find("inotify") != std::string::npos || open.find("eventpoll") != std::string::npos;
        _exit(kept ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept its parent's watch";
    ASSERT_TRUE(TerminateProcess(process, 3));
    EXPECT_EQ(WaitForSingleObject(process, 1000), WAIT_OBJECT_0);
    CloseHandle(process);
}

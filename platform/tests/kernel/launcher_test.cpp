#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "open_descriptors.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder Machine(bool service, bool elevated) {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-7-8-9-1002"}}}))
        .Fact("/consoleUser", "Bob")
        .Fact("/consoleSessionId", 2)
        .Fact("/isService", service)
        .Fact("/elevated", elevated);
}

void Install(const ScopedMachine& m, const std::wstring& path, const std::string& bytes, bool executable) {
    platform::testing::WriteBytes(m.Map(path), bytes);
    if (executable)
        chmod(m.Map(path).c_str(), 0755);
}

} // namespace

TEST(Launcher, AProgramThatIsNotOursIsRecordedAndRuns) {
    ScopedMachine m(Machine(false, false));
    Install(m, L"C:\\Apps\\Viewer.exe", "MZ", false);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    si.lpDesktop = const_cast<LPWSTR>(L"winsta0\\default");
    PROCESS_INFORMATION pi{};
    wchar_t line[] = L"--page 3";
    ASSERT_TRUE(CreateProcessW(L"C:\\Apps\\Viewer.exe", line, nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, nullptr, L"C:\\Apps", &si, &pi));
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    const auto& r = launches[0];
    EXPECT_EQ(r.api, "CreateProcessW");
    EXPECT_EQ(r.application, L"C:\\Apps\\Viewer.exe");
    EXPECT_EQ(r.commandLine, L"--page 3");
    EXPECT_EQ(r.user, L"Alice");
    EXPECT_EQ(r.workingDirectory, L"C:\\Apps");
    EXPECT_EQ(r.desktop, L"winsta0\\default");
    EXPECT_EQ(r.showWindow, SW_SHOWNORMAL);
    EXPECT_EQ(r.creationFlags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
    EXPECT_FALSE(r.real);
    EXPECT_EQ(r.pid, pi.dwProcessId);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // A missing program starts nothing.
    EXPECT_FALSE(CreateProcessW(L"C:\\Apps\\Missing.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::RecordedLaunches().size(), 1u);
}

TEST(Launcher, OurOwnProgramRunsForRealOnTheSameMachine) {
    // A program file written without the execute bit (as a download writes it) runs all the same.
    for (bool executable : {true, false}) {
        ScopedMachine m(Machine(false, false));
        Install(m, L"C:\\Tools\\helper.exe",
                "#!/bin/sh\necho \"$1\" > \"$RELOCRA_MACHINE/out.txt\"\nexit 3\n", executable);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        wchar_t line[] = L"helper.exe \"two words\"";
        ASSERT_TRUE(CreateProcessW(L"C:\\Tools\\helper.exe", line, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 3u) << executable;
        EXPECT_EQ(platform::testing::ReadBytes(m.Root() / "out.txt"), "two words\n") << executable;
        EXPECT_TRUE(platform::RecordedLaunches().at(0).real) << executable;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

TEST(Launcher, AnotherUsersTokenNeedsAServiceAndTokenStartsNeedElevation) {
    // token: "own" (the caller's), "bob" (the console user's, from his shell or his session).
    struct Case {
        bool service, elevated;
        const char* token;
        DWORD asUser, withToken; // 0: started
        const wchar_t* user;
    } cases[] = {{false, false, "own", 0, ERROR_PRIVILEGE_NOT_HELD, L"Alice"},
                 {false, true, "own", 0, 0, L"Alice"},
                 {false, true, "bob", ERROR_PRIVILEGE_NOT_HELD, 0, L"Bob"},
                 {true, false, "bob", 0, 0, L"Bob"}};
    for (const auto& c : cases) {
        auto builder = Machine(c.service, c.elevated);
        builder.Fact("/processes", nlohmann::json::array({{{"pid", 1200},
                                                           {"name", "explorer.exe"},
                                                           {"user", "Bob"},
                                                           {"windows", {"Shell_TrayWnd"}}}}));
        ScopedMachine m(builder);
        Install(m, L"C:\\Apps\\Viewer.exe", "MZ", false);
        HANDLE token = nullptr;
        if (std::string(c.token) == "own") {
            ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
        } else if (c.service) {
            ASSERT_TRUE(WTSQueryUserToken(2, &token));
        } else {
            HANDLE shell = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 1200);
            ASSERT_NE(shell, nullptr);
            ASSERT_TRUE(OpenProcessToken(shell, TOKEN_ALL_ACCESS, &token));
            CloseHandle(shell);
        }
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        BOOL asUser = CreateProcessAsUserW(token, L"C:\\Apps\\Viewer.exe", nullptr, nullptr, nullptr, FALSE,
                                           0, nullptr, nullptr, &si, &pi);
        EXPECT_EQ(asUser ? 0u : GetLastError(), c.asUser) << c.service << c.elevated << c.token;
        BOOL withToken = CreateProcessWithTokenW(token, LOGON_WITH_PROFILE, L"C:\\Apps\\Viewer.exe", nullptr,
                                                 NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
        EXPECT_EQ(withToken ? 0u : GetLastError(), c.withToken) << c.service << c.elevated << c.token;
        for (auto& r : platform::RecordedLaunches())
            EXPECT_EQ(r.user, c.user);
        CloseHandle(token);
    }
}

TEST(Launcher, TheShellRecordsItsVerbAndParameters) {
    ScopedMachine m(Machine(false, false));
    Install(m, L"C:\\Apps\\Viewer.exe", "MZ", false);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", L"C:\\Apps\\Viewer.exe", L"a b", nullptr, SW_SHOWNORMAL);
    EXPECT_GT(reinterpret_cast<intptr_t>(result), 32);
    auto r = platform::RecordedLaunches().at(0);
    EXPECT_EQ(r.api, "ShellExecuteW");
    EXPECT_EQ(r.verb, L"open");
    EXPECT_EQ(r.commandLine, L"a b");
    EXPECT_EQ(r.showWindow, SW_SHOWNORMAL);
    EXPECT_EQ(reinterpret_cast<intptr_t>(
                  ShellExecuteW(nullptr, L"open", L"C:\\Apps\\None.exe", nullptr, nullptr, 1)),
              SE_ERR_FNF);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = L"C:\\Apps\\Viewer.exe";
    info.nShow = SW_SHOWNORMAL;
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_TRUE(platform::RecordedLaunches().at(1).elevated);
    CloseHandle(info.hProcess);

    platform::testing::FailNext("ShellExecuteW", SE_ERR_ACCESSDENIED);
    EXPECT_EQ(reinterpret_cast<intptr_t>(
                  ShellExecuteW(nullptr, L"open", L"C:\\Apps\\Viewer.exe", nullptr, nullptr, 1)),
              SE_ERR_ACCESSDENIED);
}

TEST(Launcher, TheAnsiFormRecordsItsProgramCommandLineAndShowState) {
    ScopedMachine m(Machine(false, false).CodePage(1252));
    Install(m, L"C:\\Program Files\\Caf\u00e9\\setup.exe", "MZ", false);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    char line[] = "\"C:\\Program Files\\Caf\xe9\\setup.exe\" -ParaStart=1";
    ASSERT_TRUE(CreateProcessA("C:\\Program Files\\Caf\xe9\\setup.exe", line, nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &si, &pi));
    auto r = platform::RecordedLaunches().at(0);
    EXPECT_EQ(r.api, "CreateProcessA");
    EXPECT_EQ(r.application, L"C:\\Program Files\\Caf\u00e9\\setup.exe");
    EXPECT_EQ(r.commandLine, L"\"C:\\Program Files\\Caf\u00e9\\setup.exe\" -ParaStart=1");
    EXPECT_EQ(r.showWindow, SW_SHOW);
    EXPECT_EQ(r.pid, pi.dwProcessId);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 0));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    EXPECT_FALSE(CreateProcessA("C:\\Apps\\Missing.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A program file open in a handle that only reads it and shares reading starts, as on Windows; one open
// in a handle that may write it does not (the loader's read would break that handle's sharing), and
// nothing runs.
TEST(Launcher, AProgramHeldOpenStartsUnlessAHandleMayWriteIt) {
    ScopedMachine m(Machine(false, false));
    Install(m, L"C:\\Tools\\helper.exe", "#!/bin/sh\necho ran > \"$RELOCRA_MACHINE/out.txt\"\nexit 3\n",
            true);
    struct Case {
        DWORD access;
        DWORD share;
        bool starts;
    };
    const Case cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts ? "read-only handle" : "handle with write access");
        std::filesystem::remove(m.Root() / "out.txt");
        HANDLE held = CreateFileW(L"C:\\Tools\\helper.exe", c.access, c.share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        wchar_t line[] = L"helper.exe";
        BOOL started = CreateProcessW(L"C:\\Tools\\helper.exe", line, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &si, &pi);
        DWORD error = GetLastError();
        EXPECT_EQ(started != FALSE, c.starts);
        if (started) {
            EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
            DWORD code = 0;
            ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
            EXPECT_EQ(code, 3u);
            EXPECT_EQ(platform::testing::ReadBytes(m.Root() / "out.txt"), "ran\n");
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            EXPECT_FALSE(std::filesystem::exists(m.Root() / "out.txt"));
        }
        CloseHandle(held);
    }
}

// The bound of the wait for a started program's end: a sanitized program that starts on a machine takes its
// time on a busy two-core runner.
constexpr DWORD kProgramEnds = 5 * 60 * 1000;

// A started program holds the standard descriptors and nothing else of its starter, whether it inherits
// handles or not and whichever call starts it: not a pipe, not a socket asio opened (asio marks none),
// not a file. A program that outlives its starter would otherwise keep its ports and connections open.
TEST(Launcher, AStartedProgramHoldsOnlyTheStandardDescriptors) {
    ScopedMachine m(Machine(false, false));
    const auto program = m.Map(L"C:\\Apps\\Setup.exe");
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(platform::testing::BinDir() / "FakeInstaller", program);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    asio::io_context io;
    asio::ip::tcp::acceptor listening(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    HANDLE file = CreateFileW(L"C:\\Apps\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::filesystem::path listing = m.Root() / "descriptors.txt";
    setenv("RELOCRA_FAKE_INSTALLER_DESCRIPTORS", listing.c_str(), 1);
    for (const char* way : {"CreateProcessW", "CreateProcessW inheriting", "ShellExecuteExW",
                            "CreateProcessW, the program held"}) {
        std::filesystem::remove(listing);
        HANDLE process = nullptr;
        // A scanner reads the program: it starts from a private copy of its file.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (std::string(way) == "CreateProcessW, the program held") {
            held = CreateFileW(L"C:\\Apps\\Setup.exe", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        if (std::string(way) == "ShellExecuteExW") {
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof(info);
            info.fMask = SEE_MASK_NOCLOSEPROCESS;
            info.lpFile = L"C:\\Apps\\Setup.exe";
            info.lpParameters = L"/S";
            ASSERT_TRUE(ShellExecuteExW(&info)) << way;
            process = info.hProcess;
        } else {
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            wchar_t line[] = L"Setup.exe /S";
            BOOL inherit = std::string(way) == "CreateProcessW inheriting";
            ASSERT_TRUE(CreateProcessW(L"C:\\Apps\\Setup.exe", line, nullptr, nullptr, inherit, 0, nullptr,
                                       nullptr, &si, &pi))
                << way;
            CloseHandle(pi.hThread);
            process = pi.hProcess;
        }
        EXPECT_EQ(WaitForSingleObject(process, kProgramEnds), WAIT_OBJECT_0) << way;
        CloseHandle(process);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        const std::string received = platform::testing::ReadBytes(listing);
        EXPECT_EQ(platform::testing::DescriptorNumbers(received), "0 1 2") << way << ":\n" << received;
    }
    unsetenv("RELOCRA_FAKE_INSTALLER_DESCRIPTORS");
    CloseHandle(file);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A started program ended by a signal tells it by its exit code, as Windows tells a crash or a kill: never
// a code the program itself could have chosen to say how it went (an installer's 1 means "installed").
TEST(Launcher, AProgramEndedByASignalHasAnExitCodeOfItsEnd) {
    const struct {
        const char* signal;
        DWORD code;
    } cases[] = {{"KILL", ERROR_PROCESS_ABORTED}, {"SEGV", 0xC0000005u}, {"ABRT", 3u}};
    for (const auto& c : cases) {
        ScopedMachine m(Machine(false, false));
        Install(m, L"C:\\Tools\\helper.exe", std::string("#!/bin/sh\nkill -") + c.signal + " $$\nexit 1\n",
                true);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        wchar_t line[] = L"helper.exe";
        ASSERT_TRUE(CreateProcessW(L"C:\\Tools\\helper.exe", line, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, kProgramEnds), WAIT_OBJECT_0) << c.signal;
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, c.code) << c.signal;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

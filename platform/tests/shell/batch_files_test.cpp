// Batch files started through the shell run in the machine's command interpreter (the cmd stand-in
// installed as C:\Windows\System32\cmd.exe): the commands it knows, and a run that stops at the first
// command it does not know.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "shellapi.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const std::wstring kFolder = L"C:\\Program Files\\Work";
const std::wstring kBatch = kFolder + L"\\job.bat";

void InstallInterpreter(const ScopedMachine& m) {
    auto target = m.Map(L"C:\\Windows\\System32\\cmd.exe");
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(platform::testing::BinDir() / "cmd", target);
}

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Starts the batch file as the uninstaller does (elevated, hidden, from its folder) and waits for it;
// its exit code, or -1 when it was not started for real.
long RunBatch(const std::wstring& parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = kBatch.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = kFolder.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess)
        return -2;
    bool real = platform::RecordedLaunches().back().real;
    DWORD code = 0;
    if (real) {
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
        GetExitCodeProcess(info.hProcess, &code);
    } else {
        TerminateProcess(info.hProcess, 0);
    }
    CloseHandle(info.hProcess);
    return real ? static_cast<long>(code) : -1;
}

bool Exists(const ScopedMachine& m, const std::wstring& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(m.Map(path)));
}

} // namespace

TEST(BatchFiles, TheInterpreterRunsTheCommandsItKnows) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    InstallInterpreter(m);
    for (const wchar_t* f : {L"\\sub\\three.txt", L"\\sub\\notmissing.txt", L"\\sub\\keep.txt",
                             L"\\sub\\tree\\a.txt", L"\\sub\\tree\\deeper\\b.txt"})
        WriteBytes(m.Map(kFolder + f), "x");
    WriteBytes(m.Map(kBatch),
               Crlf("@echo off\n"
                    "rem the first parameter names a folder beside this file\n"
                    "set \"DIR=%~dp0%1\"\n"
                    "set /a N=0\n"
                    ":loop\n"
                    "set /a N+=1\n"
                    "if %N% lss 3 goto loop\n"
                    "if %N% equ 3 del /f /q \"%DIR%\\three.txt\"\n"
                    "if not exist \"%DIR%\\missing.txt\" del /q \"%DIR%\\notmissing.txt\" 2>nul\n"
                    "if exist \"%DIR%\\missing.txt\" del /q \"%DIR%\\keep.txt\"\n"
                    "IF %N% GEQ 4 del /q \"%DIR%\\keep.txt\"\n"
                    "timeout /t 0 /nobreak > nul\n"
                    "rd /s /q \"%DIR%\\tree\"\n"
                    "goto :eof\n"
                    "del /q \"%DIR%\\keep.txt\"\n"));
    EXPECT_EQ(RunBatch(L"sub Silent"), 0);
    EXPECT_FALSE(Exists(m, kFolder + L"\\sub\\three.txt"));
    EXPECT_FALSE(Exists(m, kFolder + L"\\sub\\notmissing.txt"));
    EXPECT_FALSE(Exists(m, kFolder + L"\\sub\\tree"));
    EXPECT_TRUE(Exists(m, kFolder + L"\\sub\\keep.txt"));
    auto launch = platform::RecordedLaunches().back();
    EXPECT_EQ(launch.application, kBatch);
    EXPECT_TRUE(launch.elevated);

    // A batch file may delete itself: it was read whole before its first command.
    WriteBytes(m.Map(kBatch), "@echo off\r\ndel /f /q \"%~f0\"\r\n");
    EXPECT_EQ(RunBatch(L""), 0);
    EXPECT_FALSE(Exists(m, kBatch));
}

// As on Windows, rd /s takes a linked folder away as the link it is, inside the tree and as the tree
// named: what the link points at stays.
TEST(BatchFiles, RemovingATreeLeavesWhatItsLinksPointAt) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    InstallInterpreter(m);
    WriteBytes(m.Map(L"C:\\Users\\Alice\\Documents\\report.docx"), "mine");
    WriteBytes(m.Map(kFolder + L"\\tree\\a.txt"), "x");
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Users\\Alice\\Documents"),
                                              m.Map(kFolder + L"\\tree\\cache"));
    std::filesystem::create_directory_symlink(m.Map(L"C:\\Users\\Alice"), m.Map(kFolder + L"\\profile"));
    WriteBytes(m.Map(kBatch), Crlf("@echo off\n"
                                   "rd /s /q \"%~dp0tree\"\n"
                                   "rd /s /q \"%~dp0profile\"\n"));
    EXPECT_EQ(RunBatch(L""), 0);
    EXPECT_FALSE(Exists(m, kFolder + L"\\tree"));
    EXPECT_FALSE(Exists(m, kFolder + L"\\profile"));
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\Users\\Alice\\Documents\\report.docx")), "mine");
}

TEST(BatchFiles, AnUnknownCommandOrLabelEndsTheRun) {
    // The interpreter's 9009, as the parent sees a Linux program's exit code: its low byte.
    constexpr long kUnknown = 9009 & 0xFF;
    struct Case {
        const char* what;
        std::string line;
        long code;
        bool logged;
    } cases[] = {
        {"a command it does not know", "copy a.txt b.txt", kUnknown, true},
        {"output into a file", "echo hello > out.txt", kUnknown, true},
        {"a label that is not there", "goto nowhere", 1, false},
        {"if without a command", "if exist \"%~f0\"", kUnknown, true},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().Fact("/elevated", true));
        InstallInterpreter(m);
        WriteBytes(m.Map(kFolder + L"\\marker.txt"), "x");
        WriteBytes(m.Map(kBatch), Crlf("@echo off\n" + c.line + "\ndel /q \"%~dp0marker.txt\"\n"));
        EXPECT_EQ(RunBatch(L""), c.code) << c.what;
        EXPECT_TRUE(Exists(m, kFolder + L"\\marker.txt")) << c.what;
        std::string log = ReadBytes(m.Root() / "logs" / "debug.log");
        EXPECT_EQ(log.find("is not recognized") != std::string::npos, c.logged) << c.what << log;
    }
}

TEST(BatchFiles, WithoutAnInterpreterTheStartIsOnlyRecorded) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    WriteBytes(m.Map(kFolder + L"\\marker.txt"), "x");
    WriteBytes(m.Map(kBatch), "del /q \"%~dp0marker.txt\"\r\n");
    EXPECT_EQ(RunBatch(L""), -1);
    EXPECT_TRUE(Exists(m, kFolder + L"\\marker.txt"));
    EXPECT_EQ(platform::RecordedLaunches().back().application, kBatch);
}

TEST(BatchFiles, TheInterpreterCannotBeDeletedWhileItRuns) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    InstallInterpreter(m);
    // Waits until a file named go appears beside it, then deletes it.
    WriteBytes(m.Map(kBatch), Crlf("@echo off\n"
                                   "set /a TRIES=0\n"
                                   ":wait\n"
                                   "if exist \"%~dp0go\" goto done\n"
                                   "set /a TRIES+=1\n"
                                   "if %TRIES% geq 60000 goto done\n"
                                   "timeout /t 0\n"
                                   "goto wait\n"
                                   ":done\n"
                                   "del /q \"%~dp0go\"\n"));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = kBatch.c_str();
    info.nShow = SW_HIDE;
    ASSERT_TRUE(ShellExecuteExW(&info));
    EXPECT_FALSE(DeleteFileW(L"C:\\Windows\\System32\\cmd.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WriteBytes(m.Map(kFolder + L"\\go"), "");
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    EXPECT_FALSE(Exists(m, kFolder + L"\\go"));
    EXPECT_TRUE(DeleteFileW(L"C:\\Windows\\System32\\cmd.exe"));
}
